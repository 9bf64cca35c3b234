/*
 * Passes each event to the installed observer or, when there is none, prints events at Error level
 * to stderr as a single line and drops the rest.
 */
#include "log.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <mutex>

namespace jov_settings::detail {

namespace {
std::mutex observer_mutex;
std::function<void(const LogRecord&)> observer;
}  // namespace

void set_log_observer(std::function<void(const LogRecord&)> callback) {
  std::lock_guard lock(observer_mutex);
  observer = std::move(callback);
}

void log_event(LogLevel level, std::string_view target, std::string_view message,
               std::initializer_list<LogField> fields) {
  LogRecord record{level, std::string(target), std::string(message), {}};
  for (const auto& field : fields) record.fields.emplace_back(field.name, field.value);
  // The lock is held through the callback, so an observer must not log or call set_log_observer
  // itself: the mutex is not recursive.
  std::lock_guard lock(observer_mutex);
  if (observer) {
    observer(record);
    return;
  }
  if (level < LogLevel::Error) return;
  std::string line = fmt::format("ERROR {}: {}", record.target, record.message);
  for (const auto& [name, value] : record.fields) line += fmt::format(" {}={}", name, value);
  std::fprintf(stderr, "%s\n", line.c_str());
}

}  // namespace jov_settings::detail
