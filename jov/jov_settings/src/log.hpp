// The store's few log events go through this one function, so that the library depends on
// the logging framework in a single place.
#pragma once

#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace jov_settings::detail {

enum class LogLevel { Trace, Debug, Info, Warn, Error };

struct LogField {
  std::string_view name;
  std::string value;
};

struct LogRecord {
  LogLevel level;
  std::string target;
  std::string message;
  std::vector<std::pair<std::string, std::string>> fields;
};

void log_event(LogLevel level, std::string_view target, std::string_view message,
               std::initializer_list<LogField> fields = {});

// Tests see every event through this observer instead of the default output.
void set_log_observer(std::function<void(const LogRecord&)> callback);

}  // namespace jov_settings::detail
