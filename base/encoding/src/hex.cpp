/*
 * Turns bytes into hex digits and back. Both encoders end in append_byte, which writes one byte's
 * two digits, and decode reverses this pair by pair, giving up at the first bad pair.
 */
#include "base_encoding/hex.hpp"

namespace base_encoding::hex {

namespace {

constexpr char kLower[] = "0123456789abcdef";
constexpr char kUpper[] = "0123456789ABCDEF";

// -1 for a non-digit. Letters of either case give the same value, so decode accepts mixed text
// such as "A5fF".
int value_of(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

void append_byte(std::string& out, std::uint8_t byte, Case letters) {
  const char* digits = letters == Case::Upper ? kUpper : kLower;
  out += digits[byte >> 4];
  out += digits[byte & 15];
}

std::string encode(std::span<const std::uint8_t> bytes, Case letters) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t byte : bytes) append_byte(out, byte, letters);
  return out;
}

std::string encode(std::string_view bytes, Case letters) {
  return encode(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()),
                letters);
}

std::optional<std::vector<std::uint8_t>> decode(std::string_view digits) {
  // An even length also keeps the read of digits[i + 1] below in range.
  if (digits.size() % 2 != 0) return std::nullopt;
  std::vector<std::uint8_t> out;
  out.reserve(digits.size() / 2);
  for (std::size_t i = 0; i < digits.size(); i += 2) {
    const int high = value_of(digits[i]);
    const int low = value_of(digits[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    out.push_back(static_cast<std::uint8_t>((high << 4) | low));
  }
  return out;
}

}  // namespace base_encoding::hex
