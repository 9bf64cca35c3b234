// Hexadecimal: two digits a byte, high nibble first.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace base_encoding::hex {

enum class Case { Lower, Upper };

// Appends the two digits of `byte` to `out` (for escapes such as "%2F" written in place).
void append_byte(std::string& out, std::uint8_t byte, Case letters = Case::Lower);

std::string encode(std::span<const std::uint8_t> bytes, Case letters = Case::Lower);
std::string encode(std::string_view bytes, Case letters = Case::Lower);
// None for an odd number of digits or anything that is not a digit; either case is read.
std::optional<std::vector<std::uint8_t>> decode(std::string_view digits);

}  // namespace base_encoding::hex
