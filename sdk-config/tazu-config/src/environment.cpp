#include "tazu_config/environment.hpp"

#include <base_error/result.hpp>
#include <limits>

#include "platform_url/url.hpp"

namespace tazu_config::environment {

bool InvalidValue::fmt_display(debug_render::Formatter& f) const {
  return f.write(value_) && f.write(" is not a valid ") && f.write(what_);
}

bool InvalidValue::fmt_debug(debug_render::Formatter& f) const {
  return f.debug_struct(type_name_).field("value", std::string_view(value_)).finish();
}

namespace {
bool equals_ignore_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (x != b[i]) return false;
  }
  return true;
}
}  // namespace

base_error::Result<bool, InvalidBooleanValue> parse_bool(std::string_view text) {
  if (equals_ignore_ascii_case(text, "true")) return true;
  if (equals_ignore_ascii_case(text, "false")) return false;
  return std::unexpected(InvalidBooleanValue(std::string(text)));
}

base_error::Result<std::uint32_t, InvalidUintValue> parse_uint(std::string_view text) {
  std::string_view digits = text;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return std::unexpected(InvalidUintValue(std::string(text)));
  std::uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::unexpected(InvalidUintValue(std::string(text)));
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > std::numeric_limits<std::uint32_t>::max())
      return std::unexpected(InvalidUintValue(std::string(text)));
  }
  return static_cast<std::uint32_t>(value);
}

// Parsed as browsers parse URLs (the WHATWG URL Standard, no base URL); the text itself,
// not the parsed form, is the value.
base_error::Result<std::string, InvalidUrlValue> parse_url(std::string_view text) {
  if (!platform_url::Url::parse(text)) return std::unexpected(InvalidUrlValue(std::string(text)));
  return std::string(text);
}

}  // namespace tazu_config::environment
