/*
 * Builds strings that hold valid UTF-8 in two ways: from a std::string, repairing bad input, or
 * from bytes, refusing it with the index of the first bad byte.
 */
#include "tazu_vorlin_types/str_bytes.hpp"

#include "platform_utf8/utf8.hpp"

namespace tazu_vorlin_types::str_bytes {

bool Utf8Error::fmt_display(debug_render::Formatter& f) const {
  return f.write("invalid utf-8 sequence from index " + std::to_string(valid_up_to_));
}

bool Utf8Error::fmt_debug(debug_render::Formatter& f) const {
  return f.debug_struct("Utf8Error").field("valid_up_to", valid_up_to_).finish();
}

StrBytes::StrBytes(std::string text)
    : bytes_(platform_utf8::is_valid(text) ? std::move(text) : platform_utf8::lossy(text)) {}

base_error::Result<StrBytes, Utf8Error> StrBytes::try_from(body::Bytes bytes) {
  const auto prefix = platform_utf8::valid_prefix(bytes.view());
  // For the bytes 'a', 'b', 0xff the valid prefix is 2 of 3, so the error carries index 2.
  if (prefix.valid_up_to != bytes.size()) return std::unexpected(Utf8Error(prefix.valid_up_to));
  return StrBytes(Checked{}, std::move(bytes));
}

}  // namespace tazu_vorlin_types::str_bytes
