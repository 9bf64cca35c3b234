/*
 * Validates and repairs UTF-8 through platform_utf8, and turns a failed check into an error value
 * with two text forms. The error holds the length of the valid prefix and, unless the sequence is
 * merely incomplete, the length of the bad sequence.
 */
#include "jov_os_shim/utf8.hpp"

#include <fmt/format.h>

#include "platform_utf8/utf8.hpp"

namespace jov_os_shim::utf8 {

std::string Utf8Error::display() const {
  if (error_len_) {
    return fmt::format("invalid utf-8 sequence of {} bytes from index {}", *error_len_,
                       valid_up_to_);
  }
  return fmt::format("incomplete utf-8 byte sequence from index {}", valid_up_to_);
}

std::string Utf8Error::debug() const {
  if (error_len_) {
    return fmt::format("Utf8Error {{ valid_up_to: {}, error_len: Some({}) }}", valid_up_to_,
                       *error_len_);
  }
  return fmt::format("Utf8Error {{ valid_up_to: {}, error_len: None }}", valid_up_to_);
}

size_t sequence_length(std::string_view text, size_t i) {
  return platform_utf8::sequence_length(text, i);
}

std::optional<Utf8Error> validate(std::string_view bytes) {
  const auto prefix = platform_utf8::valid_prefix(bytes);
  if (prefix.valid_up_to == bytes.size()) return std::nullopt;
  // Zero must become nullopt here: display() and debug() choose their wording by whether a length
  // is present.
  if (prefix.error_len == 0) return Utf8Error(prefix.valid_up_to, std::nullopt);
  return Utf8Error(prefix.valid_up_to, static_cast<uint8_t>(prefix.error_len));
}

std::string from_utf8_lossy(std::string_view bytes) { return platform_utf8::lossy(bytes); }

}  // namespace jov_os_shim::utf8
