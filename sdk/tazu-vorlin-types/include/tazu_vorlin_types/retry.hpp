#pragma once

// Retry settings: the retry mode parsed from setting texts, the connection-reuse policy,
// the error class that retry classifiers and connector errors assign, and the record the
// retry strategies read from the bag.

#include <base_error/result.hpp>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "debug_render/debug_render.hpp"
#include "tazu_vorlin_types/config_bag.hpp"
#include "tazu_vorlin_types/error/error_object.hpp"

namespace tazu_vorlin_types::retry {

enum class RetryMode : std::uint8_t { Standard, Adaptive };
bool debug_fmt(debug_render::Formatter& f, RetryMode m);

// The rejected setting text, trimmed.
class RetryModeParseError final : public error::ErrorObject {
 public:
  explicit RetryModeParseError(std::string message) : message_(std::move(message)) {}
  const std::string& message() const { return message_; }
  // "error parsing string '<text>' as RetryMode, valid options are: [\n    Standard,\n]"
  bool fmt_display(debug_render::Formatter& f) const override;
  bool fmt_debug(debug_render::Formatter& f) const override;

 private:
  std::string message_;
};

// "standard" or "adaptive", ignoring ASCII case and surrounding white space.
[[nodiscard]] base_error::Result<RetryMode, RetryModeParseError> parse_retry_mode(
    std::string_view text);

enum class ReconnectMode : std::uint8_t { ReconnectOnTransientError, ReuseAllConnections };
bool debug_fmt(debug_render::Formatter& f, ReconnectMode m);

// The class of a retryable error.
enum class ErrorKind : std::uint8_t { TransientError, ThrottlingError, ServerError, ClientError };
bool debug_fmt(debug_render::Formatter& f, ErrorKind k);
// "transient error", "throttling error", "server error" or "client error".
std::string_view display_text(ErrorKind k);

struct RetryConfig {
  using Storable = config_bag::storable::ReplaceMode<RetryConfig>;

  RetryMode mode = RetryMode::Standard;
  std::uint32_t max_attempts = 3;
  std::chrono::nanoseconds initial_backoff = std::chrono::seconds(1);
  std::chrono::nanoseconds max_backoff = std::chrono::seconds(20);
  ReconnectMode reconnect_mode = ReconnectMode::ReconnectOnTransientError;
  bool use_static_exponential_base = false;

  // Three attempts with exponential backoff from one second up to twenty.
  static RetryConfig standard() { return RetryConfig{}; }
  // One attempt: no retries.
  static RetryConfig disabled() {
    RetryConfig c;
    c.max_attempts = 1;
    return c;
  }

  friend bool operator==(const RetryConfig&, const RetryConfig&) = default;
};
bool debug_fmt(debug_render::Formatter& f, const RetryConfig& c);

// Removes Unicode white space from both ends of UTF-8 text.
std::string_view trim_unicode_whitespace(std::string_view text);

}  // namespace tazu_vorlin_types::retry
