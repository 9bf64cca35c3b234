/*
 * Wraps base_encoding::hex for tests: spaces are dropped before decoding, and the other two
 * formatting functions hand their bytes to the span overload.
 */
#include "test_support/hex.hpp"

#include <stdexcept>

#include "base_encoding/hex.hpp"

namespace test_support {

std::vector<std::uint8_t> from_hex(std::string_view spaced) {
  std::string digits;
  digits.reserve(spaced.size());
  for (char c : spaced) {
    // Only the space character is dropped; tabs and line breaks go on to the decoder.
    if (c != ' ') digits += c;
  }
  auto bytes = base_encoding::hex::decode(digits);
  if (!bytes)
    throw std::invalid_argument("not spaced hexadecimal: \"" + std::string(spaced) + "\"");
  return std::move(*bytes);
}

std::string to_hex(std::span<const std::uint8_t> bytes) {
  std::string out;
  // Two digits and a separator per byte, one character more than non-empty input needs.
  out.reserve(bytes.size() * 3);
  for (std::uint8_t byte : bytes) {
    if (!out.empty()) out += ' ';
    base_encoding::hex::append_byte(out, byte, base_encoding::hex::Case::Upper);
  }
  return out;
}

std::string to_hex(std::initializer_list<std::uint8_t> bytes) {
  return to_hex(std::span(bytes.begin(), bytes.size()));
}

std::string text_hex(std::string_view text) {
  return to_hex(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

}  // namespace test_support
