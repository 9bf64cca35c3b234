/*
 * Decodes, mends and trims text on top of the header's scanner, which decides what is valid.
 * Decoding and trimming ask sequence_length first, so the bit arithmetic after it needs no checks
 * of its own, while lossy moves from one invalid sequence to the next with valid_prefix.
 */
#include "platform_utf8/utf8.hpp"

#include "platform_utf8/white_space.hpp"

namespace platform_utf8 {

Decoded decode(std::string_view text, std::size_t i) {
  const std::size_t length = sequence_length(text, i);
  if (length == 0) return Decoded{};
  const auto* p = reinterpret_cast<const unsigned char*>(text.data()) + i;
  // Payload bits of the lead byte, indexed by sequence length. For E2 82 AC the steps give 0x2,
  // 0x82 and 0x20AC.
  static constexpr unsigned char kLeadBits[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
  char32_t cp = p[0] & kLeadBits[length];
  for (std::size_t k = 1; k < length; ++k) cp = (cp << 6) | (p[k] & 0x3F);
  return Decoded{cp, length};
}

std::string lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    const Prefix prefix = valid_prefix(bytes);
    out.append(bytes.substr(0, prefix.valid_up_to));
    if (prefix.valid_up_to == bytes.size()) break;
    out.append(kReplacement);
    // Valid text has left the loop by now, so error_len 0 means a sequence cut short by the end,
    // and the whole rest becomes one replacement. The skip is at least 1, so the loop advances.
    const std::size_t skip =
        prefix.error_len == 0 ? bytes.size() - prefix.valid_up_to : prefix.error_len;
    bytes.remove_prefix(prefix.valid_up_to + skip);
  }
  return out;
}

namespace {

// The code point of the valid sequence `s` (one whole sequence).
char32_t decode_one(std::string_view s) {
  // Going through unsigned char keeps a byte such as 0xE2 from being sign-extended where char is
  // signed.
  const auto b = [&](std::size_t i) {
    return static_cast<char32_t>(static_cast<unsigned char>(s[i]));
  };
  switch (s.size()) {
    case 1:
      return b(0);
    case 2:
      return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
    case 3:
      return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    default:
      return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
  }
}

}  // namespace

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string_view trim_white_space(std::string_view text) {
  while (!text.empty()) {
    const std::size_t len = sequence_length(text, 0);
    if (len == 0 || !is_white_space(decode_one(text.substr(0, len)))) break;
    text.remove_prefix(len);
  }
  while (!text.empty()) {
    // The start of the last sequence: at most three continuation bytes back.
    std::size_t start = text.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80 &&
           text.size() - start < 4)
      --start;
    const std::size_t len = sequence_length(text, start);
    // The sequence must reach exactly to the end. With "z" E3 80, start lands on E3 and len is 0
    // while two bytes remain, so trimming stops and the cut sequence stays.
    if (len != text.size() - start || !is_white_space(decode_one(text.substr(start)))) break;
    text.remove_suffix(len);
  }
  return text;
}

}  // namespace platform_utf8
