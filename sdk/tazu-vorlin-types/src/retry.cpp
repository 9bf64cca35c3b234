/*
 * Turns text into a RetryMode and renders the retry types for debug and display output. Parsing
 * trims Unicode white space, compares the rest without regard to ASCII case, and on failure puts
 * the trimmed text into a RetryModeParseError, which later quotes it. The formatting functions
 * pass on the bool of the formatter, so a refused write reaches the caller.
 */
#include "tazu_vorlin_types/retry.hpp"

#include <array>
#include <base_error/result.hpp>

namespace tazu_vorlin_types::retry {

namespace {

// Only A to Z are folded, independent of the locale; other bytes must match exactly. The size
// check comes first so that b[i] stays in range.
bool equals_ignore_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) {
      return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The code points with the Unicode White_Space property. The zero width space U+200B is not one of
// them, so the range ends at 0x200a.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f ||
         c == 0x3000;
}

// Length of the UTF-8 sequence starting with `lead`, 0 for a continuation byte.
std::size_t sequence_length(unsigned char lead) {
  // A byte of 0xf8 or above matches none of these masks and gives 0 as well.
  if (lead < 0x80) return 1;
  if ((lead & 0xe0) == 0xc0) return 2;
  if ((lead & 0xf0) == 0xe0) return 3;
  if ((lead & 0xf8) == 0xf0) return 4;
  return 0;
}

// Expects exactly one sequence whose size agrees with its lead byte, and so never an empty view.
// For e2 80 83 the lead gives 2, then 2 << 6 | 0 = 0x80, then 0x80 << 6 | 3 = 0x2003.
char32_t decode(std::string_view s) {
  const auto lead = static_cast<unsigned char>(s[0]);
  const auto len = s.size();
  char32_t c = len == 1   ? lead
               : len == 2 ? (lead & 0x1f)
               : len == 3 ? (lead & 0x0f)
                          : (lead & 0x07);
  for (std::size_t i = 1; i < len; ++i) c = (c << 6) | (static_cast<unsigned char>(s[i]) & 0x3f);
  return c;
}

}  // namespace

// Returns a view into the caller's text, so it must not outlive that text. Text made only of white
// space becomes empty.
std::string_view trim_unicode_whitespace(std::string_view text) {
  while (!text.empty()) {
    const auto len = sequence_length(static_cast<unsigned char>(text.front()));
    // A stray continuation byte or a sequence cut off by the end of the text counts as content and
    // stops the trimming.
    if (len == 0 || len > text.size() || !is_white_space(decode(text.substr(0, len)))) break;
    text.remove_prefix(len);
  }
  while (!text.empty()) {
    std::size_t start = text.size() - 1;
    // Walks back over continuation bytes to the lead byte, at most four bytes in all. For a text
    // ending in c2 a0 it moves from a0 to c2, and the two bytes decode to 0xa0.
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xc0) == 0x80 &&
           text.size() - start < 4)
      --start;
    const auto len = sequence_length(static_cast<unsigned char>(text[start]));
    // The length announced by the lead byte must cover exactly the bytes up to the end; otherwise
    // the tail is malformed and stays.
    if (len != text.size() - start || !is_white_space(decode(text.substr(start)))) break;
    text.remove_suffix(len);
  }
  return text;
}

bool debug_fmt(debug_render::Formatter& f, RetryMode m) {
  return f.write(m == RetryMode::Standard ? "Standard" : "Adaptive");
}

bool RetryModeParseError::fmt_display(debug_render::Formatter& f) const {
  // Adaptive is accepted but deliberately not advertised.
  const std::array<RetryMode, 1> valid{RetryMode::Standard};
  // The list needs a formatter with its own settings, so it is rendered into a string first and
  // then written to f as plain text.
  std::string options;
  debug_render::StringSink sink(options);
  debug_render::Formatter pretty(sink, true);
  debug_render::format_debug(pretty, valid);
  return f.write("error parsing string '") && f.write(message_) &&
         f.write("' as RetryMode, valid options are: ") && f.write(options);
}

bool RetryModeParseError::fmt_debug(debug_render::Formatter& f) const {
  return f.debug_struct("RetryModeParseError").field("message", message_).finish();
}

// "  Adaptive\n" gives Adaptive. Empty or blank text is an error with an empty message. The error
// owns a copy of the trimmed text, so it may outlive the input.
base_error::Result<RetryMode, RetryModeParseError> parse_retry_mode(std::string_view text) {
  const auto trimmed = trim_unicode_whitespace(text);
  if (equals_ignore_ascii_case(trimmed, "standard")) return RetryMode::Standard;
  if (equals_ignore_ascii_case(trimmed, "adaptive")) return RetryMode::Adaptive;
  return std::unexpected(RetryModeParseError(std::string(trimmed)));
}

bool debug_fmt(debug_render::Formatter& f, ReconnectMode m) {
  return f.write(m == ReconnectMode::ReconnectOnTransientError ? "ReconnectOnTransientError"
                                                               : "ReuseAllConnections");
}

bool debug_fmt(debug_render::Formatter& f, ErrorKind k) {
  switch (k) {
    case ErrorKind::TransientError:
      return f.write("TransientError");
    case ErrorKind::ThrottlingError:
      return f.write("ThrottlingError");
    case ErrorKind::ServerError:
      return f.write("ServerError");
    // Shares the return after the switch, which also covers a value outside the enumerators.
    // Without a default label, compilers can warn when a new enumerator is not handled.
    case ErrorKind::ClientError:
      break;
  }
  return f.write("ClientError");
}

std::string_view display_text(ErrorKind k) {
  switch (k) {
    case ErrorKind::TransientError:
      return "transient error";
    case ErrorKind::ThrottlingError:
      return "throttling error";
    case ErrorKind::ServerError:
      return "server error";
    case ErrorKind::ClientError:
      break;
  }
  return "client error";
}

bool debug_fmt(debug_render::Formatter& f, const RetryConfig& c) {
  return f.debug_struct("RetryConfig")
      .field("mode", c.mode)
      .field("max_attempts", c.max_attempts)
      .field("initial_backoff", c.initial_backoff)
      .field("max_backoff", c.max_backoff)
      .field("reconnect_mode", c.reconnect_mode)
      .field("use_static_exponential_base", c.use_static_exponential_base)
      .finish();
}

}  // namespace tazu_vorlin_types::retry
