// UTF-8 checks for texts that come from outside: environment values, file contents and paths
// are bytes, and several callers must tell valid text from other bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "jov_os_shim/error.hpp"
#include "platform_utf8/utf8.hpp"

namespace jov_os_shim::utf8 {

// Where a byte string stops being UTF-8: the length of its valid prefix and, for an invalid
// sequence, its length in bytes (none when the input ends in the middle of a sequence).
class Utf8Error : public StdError {
 public:
  Utf8Error(size_t valid_up_to, std::optional<uint8_t> error_len)
      : valid_up_to_(valid_up_to), error_len_(error_len) {}
  size_t valid_up_to() const { return valid_up_to_; }
  std::optional<uint8_t> error_len() const { return error_len_; }
  // "invalid utf-8 sequence of 1 bytes from index 3" or
  // "incomplete utf-8 byte sequence from index 3".
  std::string display() const override;
  std::string debug() const override;

 private:
  size_t valid_up_to_;
  std::optional<uint8_t> error_len_;
};

// Length of the valid UTF-8 sequence that starts at text[i], or 0 when the bytes there are
// not one (including a sequence cut short by the end of the text).
size_t sequence_length(std::string_view text, size_t i);

// None when the bytes are valid UTF-8.
std::optional<Utf8Error> validate(std::string_view bytes);
inline bool is_valid(std::string_view bytes) { return platform_utf8::is_valid(bytes); }

// The bytes as text, each invalid sequence replaced by U+FFFD.
std::string from_utf8_lossy(std::string_view bytes);

}  // namespace jov_os_shim::utf8
