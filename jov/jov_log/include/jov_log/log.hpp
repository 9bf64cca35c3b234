// Structured logging: leveled events with a target and named fields, kept or dropped by a
// filter of directives that can be replaced while the process runs.
//
//   JOV_LOG_ERROR("jov_desktop::install", "Failed to migrate user data dir",
//                 jov_log::field("err", error));
//   JOV_LOG_DEBUG("jov_util::manifest", fmt::format("Reading metadata at path: {}", p));
//
// Log sites use the macros: they check the level and target first and build the message and
// fields only for an event that is kept. The functions `trace` ... `error` evaluate their
// arguments before that check (they are for tests and for messages that cost nothing).
//
// The target names the module an event comes from ("jov_desktop::install"); filter
// directives match targets by prefix. Fields are rendered to text when the event is made:
// `field` uses the value's display form, `debug_field` the quoted debug form, and `secret`
// never shows the value. Events go to the outputs that `start_logging` installs (see
// logging.hpp) and to every active `jov_log::testing::Capture`.
//
// Everything here may be called from any thread.
#pragma once

#include <fmt/format.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "jov_os_shim/error.hpp"

namespace jov_log {

// Event levels, from the most to the least verbose.
enum class Level { Trace, Debug, Info, Warn, Error };

// What a filter lets through: events at this level or less verbose. Off keeps nothing.
enum class LevelFilter { Trace, Debug, Info, Warn, Error, Off };

// "TRACE", "DEBUG", "INFO", "WARN", "ERROR".
std::string_view level_name(Level level);
// "trace", ..., "error", "off".
std::string_view level_filter_name(LevelFilter filter);
// Case-insensitive names, or the digits 0 (off) to 5 (trace).
std::optional<LevelFilter> parse_level_filter(std::string_view text);
// Whether `filter` lets an event of `level` through.
constexpr bool admits(LevelFilter filter, Level level) {
  return filter != LevelFilter::Off && static_cast<int>(level) >= static_cast<int>(filter);
}

struct Field {
  std::string name;
  std::string value;
  bool operator==(const Field&) const = default;
};

// A value that must never reach a log: it prints as "** redacted **".
template <typename T>
struct Sensitive {
  const T& value;
};

inline constexpr std::string_view kRedacted = "** redacted **";

// A field with the value's display form ("{}" of fmt; product errors print their text).
template <typename T>
Field field(std::string name, const T& value) {
  if constexpr (std::is_base_of_v<jov_os_shim::StdError, T>) {
    return Field{std::move(name), value.display()};
  } else {
    return Field{std::move(name), fmt::format("{}", value)};
  }
}

// The debug form of a number: shortest round-trip digits, "1.0", "1e16", "NaN" (the layout of
// every debug rendering); `single` for a float, whose digits are fewer.
std::string debug_number(double value, bool single);

// A field with the value's debug form: texts in double quotes, product errors as their debug
// rendering, numbers with a fraction as "1.0".
template <typename T>
Field debug_field(std::string name, const T& value) {
  if constexpr (std::is_base_of_v<jov_os_shim::StdError, T>) {
    return Field{std::move(name), value.debug()};
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    return Field{std::move(name), jov_os_shim::debug_quoted(std::string_view(value))};
  } else if constexpr (std::is_floating_point_v<T>) {
    return Field{std::move(name),
                 debug_number(static_cast<double>(value), std::is_same_v<T, float>)};
  } else {
    return Field{std::move(name), fmt::format("{}", value)};
  }
}

// A field whose value is a secret: only its presence is logged.
inline Field secret(std::string name) { return Field{std::move(name), std::string(kRedacted)}; }

struct SpanRecord {
  std::string name;
  std::vector<Field> fields;
  bool operator==(const SpanRecord&) const = default;
};

struct Event {
  Level level = Level::Info;
  std::string target;
  std::string message;
  std::vector<Field> fields;
  // The spans the emitting thread was inside, outermost first.
  std::vector<SpanRecord> spans;
  std::chrono::system_clock::time_point time;

  // The value of the first field with this name.
  std::optional<std::string> field(std::string_view name) const;
};

// Whether an event of this level and target would reach any output or capture. Cheap when
// nothing would: callers with costly fields check it first (the JOV_LOG macros do).
bool enabled(Level level, std::string_view target);

// Hands the event to the installed outputs (when their filter admits it) and to every capture.
void dispatch(Event event);

// Builds and dispatches an event unless no output or capture wants it.
void log(Level level, std::string_view target, std::string_view message,
         std::vector<Field> fields = {});

template <typename... F>
void trace(std::string_view target, std::string_view message, F&&... fields) {
  if (enabled(Level::Trace, target))
    log(Level::Trace, target, message, {std::forward<F>(fields)...});
}
template <typename... F>
void debug(std::string_view target, std::string_view message, F&&... fields) {
  if (enabled(Level::Debug, target))
    log(Level::Debug, target, message, {std::forward<F>(fields)...});
}
template <typename... F>
void info(std::string_view target, std::string_view message, F&&... fields) {
  if (enabled(Level::Info, target)) log(Level::Info, target, message, {std::forward<F>(fields)...});
}
template <typename... F>
void warn(std::string_view target, std::string_view message, F&&... fields) {
  if (enabled(Level::Warn, target)) log(Level::Warn, target, message, {std::forward<F>(fields)...});
}
template <typename... F>
void error(std::string_view target, std::string_view message, F&&... fields) {
  if (enabled(Level::Error, target))
    log(Level::Error, target, message, {std::forward<F>(fields)...});
}

// Enters a span on this thread for its lifetime: events emitted meanwhile carry it, and
// directives such as "target[name]=debug" or "[name{key=value}]=trace" can select them.
class Span {
 public:
  explicit Span(std::string name, std::vector<Field> fields = {});
  ~Span();
  Span(const Span&) = delete;
  Span& operator=(const Span&) = delete;
};

}  // namespace jov_log

template <typename T>
struct fmt::formatter<jov_log::Sensitive<T>> : fmt::formatter<std::string_view> {
  auto format(const jov_log::Sensitive<T>&, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(jov_log::kRedacted, ctx);
  }
};

// The macros evaluate the message and fields only when the event is wanted.
#define JOV_LOG(level, target, ...)                                                    \
  do {                                                                                 \
    if (::jov_log::enabled(level, target)) ::jov_log::log(level, target, __VA_ARGS__); \
  } while (0)
#define JOV_LOG_TRACE(target, message, ...) \
  JOV_LOG(::jov_log::Level::Trace, target, message, {__VA_ARGS__})
#define JOV_LOG_DEBUG(target, message, ...) \
  JOV_LOG(::jov_log::Level::Debug, target, message, {__VA_ARGS__})
#define JOV_LOG_INFO(target, message, ...) \
  JOV_LOG(::jov_log::Level::Info, target, message, {__VA_ARGS__})
#define JOV_LOG_WARN(target, message, ...) \
  JOV_LOG(::jov_log::Level::Warn, target, message, {__VA_ARGS__})
#define JOV_LOG_ERROR(target, message, ...) \
  JOV_LOG(::jov_log::Level::Error, target, message, {__VA_ARGS__})
