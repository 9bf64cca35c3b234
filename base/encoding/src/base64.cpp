/*
 * Converts between bytes and base64 text, three bytes to four characters at a time. The encoders
 * share one routine that takes the alphabet and padding as arguments, while decoding reads only
 * the standard alphabet and insists on padding. A bad group discards what was decoded before it,
 * so callers get the whole value or nothing.
 */
#include "base_encoding/base64.hpp"

namespace base_encoding::base64 {

namespace {

constexpr char kStandard[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kUrl[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// -1 marks a character outside the standard alphabet, '=' included, so decode must recognise
// padding before it asks here.
int value_of(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

std::string encode_with(std::span<const std::uint8_t> bytes, const char* alphabet, bool pad) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t v =
        (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    out += alphabet[v >> 18];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    out += alphabet[v & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest == 0) return out;
  // One or two bytes remain, and the missing ones count as zero bits. For "f" the digits are 25
  // and 32, giving "Zg" and then two '='.
  std::uint32_t v = std::uint32_t{bytes[i]} << 16;
  if (rest == 2) v |= std::uint32_t{bytes[i + 1]} << 8;
  out += alphabet[v >> 18];
  out += alphabet[(v >> 12) & 63];
  if (rest == 2) out += alphabet[(v >> 6) & 63];
  if (pad) out.append(3 - rest, '=');
  return out;
}

}  // namespace

std::string encode(std::span<const std::uint8_t> bytes) {
  return encode_with(bytes, kStandard, true);
}

std::string encode(std::string_view bytes) {
  return encode(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::string encode_url_unpadded(std::span<const std::uint8_t> bytes) {
  return encode_with(bytes, kUrl, false);
}

std::optional<std::vector<std::uint8_t>> decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    const int a = value_of(text[i]);
    const int b = value_of(text[i + 1]);
    // -2 stands for legal padding, apart from the -1 of a bad character. It needs the last group,
    // and here also a second '=' after it, so "Zg=a" is refused.
    const int c = text[i + 2] == '=' && last && text[i + 3] == '=' ? -2 : value_of(text[i + 2]);
    const int d = text[i + 3] == '=' && last ? -2 : value_of(text[i + 3]);
    if (a < 0 || b < 0 || c == -1 || d == -1) return std::nullopt;
    out.push_back(static_cast<std::uint8_t>((a << 2) | (b >> 4)));
    if (c == -2) {
      // The low four bits of b lie past the last byte and must be zero: 'g' is 32 and passes, 'h'
      // is 33 and fails.
      if (b & 15) return std::nullopt;  // not canonical
      break;
    }
    out.push_back(static_cast<std::uint8_t>(((b & 15) << 4) | (c >> 2)));
    if (d == -2) {
      if (c & 3) return std::nullopt;
      break;
    }
    out.push_back(static_cast<std::uint8_t>(((c & 3) << 6) | d));
  }
  return out;
}

}  // namespace base_encoding::base64
