// Strict UTF-8: no overlong forms, no surrogates (U+D800 to U+DFFF), nothing above U+10FFFF.
// Texts from the network, the file system and the environment are bytes; these tell valid
// text from other bytes, say where it stops being valid, and mend it for display.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace platform_utf8 {

// U+FFFD, which stands in for each invalid sequence in lossy conversions.
inline constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

namespace detail {

// Length of the valid sequence at p[i] (i < n); otherwise 0, with `bad` set to the number
// of bytes that form the invalid sequence, or 0 when the bytes end inside a sequence that
// more bytes could still complete. Inline because the JSON tokenizer checks every string
// with it.
inline std::size_t scan(const unsigned char* p, std::size_t n, std::size_t i, std::size_t& bad) {
  const unsigned char b0 = p[i];
  if (b0 < 0x80) return 1;
  std::size_t length;
  // The second byte's range is what excludes overlong forms, surrogates and code points
  // above U+10FFFF; later bytes are plain continuation bytes.
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
  if (b0 < 0xC2) {
    bad = 1;
    return 0;
  } else if (b0 <= 0xDF) {
    length = 2;
  } else if (b0 <= 0xEF) {
    length = 3;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 <= 0xF4) {
    length = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    bad = 1;
    return 0;
  }
  for (std::size_t k = 1; k < length; ++k) {
    if (i + k >= n) {
      bad = 0;
      return 0;
    }
    const unsigned char b = p[i + k];
    if (b < lo || b > hi) {
      bad = k;
      return 0;
    }
    lo = 0x80;
    hi = 0xBF;
  }
  return length;
}

inline bool ascii_word_at(const unsigned char* p, std::size_t i) {
  std::uint64_t word;
  std::memcpy(&word, p + i, 8);
  return (word & 0x8080808080808080ull) == 0;
}

}  // namespace detail

// Length of the valid sequence that starts at text[i], or 0 when the bytes there are not
// one (including a sequence cut short by the end of the text). i must be inside the text.
inline std::size_t sequence_length(std::string_view text, std::size_t i) {
  std::size_t bad = 0;
  return detail::scan(reinterpret_cast<const unsigned char*>(text.data()), text.size(), i, bad);
}

// Where a text stops being valid: the length of its valid prefix (the whole size when it is
// all valid) and the length of the invalid sequence there, 0 when the text is valid or ends
// inside a sequence that more bytes could still complete.
struct Prefix {
  std::size_t valid_up_to = 0;
  std::size_t error_len = 0;
  bool operator==(const Prefix&) const = default;
};

// Runs of ASCII, the common case, go eight bytes a step.
inline Prefix valid_prefix(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    if (i + 8 <= n && detail::ascii_word_at(p, i)) {
      i += 8;
      continue;
    }
    std::size_t bad = 0;
    const std::size_t length = detail::scan(p, n, i, bad);
    if (length == 0) return Prefix{i, bad};
    i += length;
  }
  return Prefix{n, 0};
}

// Whether all of the text is valid.
inline bool is_valid(std::string_view text) {
  return valid_prefix(text).valid_up_to == text.size();
}

// The code point at text[i] and the length of its sequence; length 0 when the bytes there
// are not a valid sequence.
struct Decoded {
  char32_t code_point = 0;
  std::size_t length = 0;
};
Decoded decode(std::string_view text, std::size_t i);

// Appends the encoding of a code point (at most U+10FFFF; callers pass no surrogates).
inline void append(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// The bytes as text, each maximal invalid sequence (and a sequence cut short by the end)
// replaced by one U+FFFD.
std::string lossy(std::string_view bytes);

}  // namespace platform_utf8
