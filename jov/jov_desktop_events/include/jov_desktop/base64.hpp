// Base64 with the standard alphabet and padding, as the web pages exchange it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace jov_desktop::base64 {

std::string encode(std::span<const std::uint8_t> bytes);
// None for anything that is not canonical padded base64.
std::optional<std::vector<std::uint8_t>> decode(std::string_view text);

}  // namespace jov_desktop::base64
