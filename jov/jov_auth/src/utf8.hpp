// The sign-in error of bytes that are not UTF-8.
#pragma once

#include <optional>
#include <string_view>

#include "jov_auth/error.hpp"
#include "platform_utf8/utf8.hpp"

namespace jov_auth {

// None when `bytes` are UTF-8; else `StrFromUtf8` with where they stop being valid.
inline std::optional<error::Error> utf8_error(std::string_view bytes) {
  const auto prefix = platform_utf8::valid_prefix(bytes);
  if (prefix.valid_up_to == bytes.size()) return std::nullopt;
  return error::Error::str_from_utf8(
      prefix.valid_up_to,
      prefix.error_len ? std::optional<std::size_t>(prefix.error_len) : std::nullopt);
}

}  // namespace jov_auth
