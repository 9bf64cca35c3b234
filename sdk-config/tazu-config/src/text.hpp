#pragma once

// Small text helpers of the credential providers: UTF-8 checks with the standard error
// wording, Unicode white space, and the header-value rule of tokens sent in headers.

#include <optional>
#include <string>
#include <string_view>

#include "platform_utf8/utf8.hpp"
#include "tazu_runtime/env_config/parse.hpp"

namespace tazu_config::detail::text {

// None when `bytes` is UTF-8; otherwise "invalid utf-8 sequence of N bytes from index I"
// or "incomplete utf-8 byte sequence from index I".
inline std::optional<std::string> utf8_error(std::string_view bytes) {
  const auto prefix = platform_utf8::valid_prefix(bytes);
  if (prefix.valid_up_to == bytes.size()) return std::nullopt;
  if (prefix.error_len == 0)
    return "incomplete utf-8 byte sequence from index " + std::to_string(prefix.valid_up_to);
  return "invalid utf-8 sequence of " + std::to_string(prefix.error_len) + " bytes from index " +
         std::to_string(prefix.valid_up_to);
}

// The byte index of the first character with the Unicode White_Space property, or npos.
// Bytes that are not UTF-8 count as ordinary characters.
inline std::size_t find_unicode_whitespace(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto d = platform_utf8::decode(text, i);
    if (d.length == 0) {
      ++i;
      continue;
    }
    if (tazu_runtime::env_config::parse::is_unicode_whitespace(d.code_point)) return i;
    i += d.length;
  }
  return std::string_view::npos;
}

// True when nothing but Unicode white space is left of the text.
inline bool is_blank(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto d = platform_utf8::decode(text, i);
    if (d.length == 0 || !tazu_runtime::env_config::parse::is_unicode_whitespace(d.code_point))
      return false;
    i += d.length;
  }
  return true;
}

// An HTTP header value: tab, 0x20 to 0x7E and 0x80 to 0xFF; an empty value is valid.
inline bool is_header_value(std::string_view bytes) {
  for (unsigned char c : bytes) {
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  }
  return true;
}

}  // namespace tazu_config::detail::text
