// Base64: the standard alphabet with padding (as the web pages exchange bytes), and the URL
// alphabet without padding (as sign-in's verifiers and challenges are written).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace base_encoding::base64 {

std::string encode(std::span<const std::uint8_t> bytes);
std::string encode(std::string_view bytes);
// None for anything that is not canonical padded base64 (a wrong length, a character
// outside the alphabet, padding anywhere but at the end, or set bits after the last byte).
std::optional<std::vector<std::uint8_t>> decode(std::string_view text);

// The URL-safe alphabet ('-' and '_' for '+' and '/'), without padding.
std::string encode_url_unpadded(std::span<const std::uint8_t> bytes);

}  // namespace base_encoding::base64
