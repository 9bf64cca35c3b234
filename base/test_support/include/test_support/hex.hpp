// Bytes written as spaced hexadecimal in tests: "0A 02 C3 28", the way wire captures and
// expected encodings read best.
//
//   EXPECT_EQ(test_support::to_hex(message.encode_to_vec()), "08 96 01");
//   auto bytes = test_support::from_hex("0A 05 68 65 6C 6C 6F");
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace test_support {

// The bytes of hexadecimal digits in either case, spaces ignored. Throws
// std::invalid_argument for an odd number of digits or anything that is not a digit, so a
// typo in an expected encoding fails its test instead of shortening the bytes.
std::vector<std::uint8_t> from_hex(std::string_view spaced);
// Upper-case digit pairs separated by single spaces.
std::string to_hex(std::span<const std::uint8_t> bytes);
// The same for bytes written in place: to_hex({0x08, 0x96}).
std::string to_hex(std::initializer_list<std::uint8_t> bytes);
// The hexadecimal form of a text's bytes.
std::string text_hex(std::string_view text);

}  // namespace test_support
