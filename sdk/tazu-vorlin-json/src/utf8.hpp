/*
 * Checks, writes and repairs UTF-8 text with stateless inline functions. The validator and the
 * lossy decoder accept the same byte sequences, one with explicit comparisons and the other with a
 * range for the second byte, so a change to the accepted ranges has to be made in both.
 */
#pragma once

// UTF-8 helpers shared by the tokenizer and the escaping code.

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace tazu_vorlin_json::detail {

// Strict UTF-8 validation: no overlong forms, no surrogates, nothing above U+10FFFF.
inline bool is_valid_utf8(const unsigned char* p, std::size_t n) {
  std::size_t i = 0;
  while (i < n) {
    // Eight ASCII bytes at a time.
    if (i + 8 <= n) {
      // The word is only tested for high bits, so byte order does not matter, and memcpy permits
      // any alignment of p + i. One non-ASCII byte among the eight sends the character at i
      // through the branches below.
      std::uint64_t w;
      std::memcpy(&w, p + i, 8);
      if ((w & 0x8080808080808080ull) == 0) {
        i += 8;
        continue;
      }
    }
    unsigned char c = p[i];
    if (c < 0x80) {
      ++i;
    } else if (c >= 0xC2 && c <= 0xDF) {
      if (i + 1 >= n || (p[i + 1] & 0xC0) != 0x80) return false;
      i += 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      if (i + 2 >= n) return false;
      unsigned char c1 = p[i + 1];
      if ((c1 & 0xC0) != 0x80 || (p[i + 2] & 0xC0) != 0x80) return false;
      if (c == 0xE0 && c1 < 0xA0) return false;   // overlong
      if (c == 0xED && c1 >= 0xA0) return false;  // surrogate
      i += 3;
    } else if (c >= 0xF0 && c <= 0xF4) {
      if (i + 3 >= n) return false;
      unsigned char c1 = p[i + 1];
      if ((c1 & 0xC0) != 0x80 || (p[i + 2] & 0xC0) != 0x80 || (p[i + 3] & 0xC0) != 0x80) return false;
      if (c == 0xF0 && c1 < 0x90) return false;  // overlong
      if (c == 0xF4 && c1 >= 0x90) return false;  // above U+10FFFF
      i += 4;
    } else {
      // Reached by stray continuation bytes 0x80 to 0xBF, by 0xC0 and 0xC1, which could only start
      // overlong forms, and by 0xF5 and above.
      return false;
    }
  }
  return true;
}

// The value is not checked: callers must pass a code point up to U+10FFFF that is no surrogate.
// U+20AC takes the three-byte branch and gives E2 82 AC.
inline void append_utf8(std::string& out, char32_t cp) {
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

// Decodes bytes as UTF-8, replacing each maximal invalid subpart by U+FFFD.
inline std::string from_utf8_lossy(std::string_view s) {
  std::string out;
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  std::size_t i = 0;
  while (i < n) {
    unsigned char c = p[i];
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    std::size_t need = 0;
    // These bounds apply to the second byte only, because that is where overlong, surrogate and
    // too large forms show.
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      need = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      need = 2;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      need = 3;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    }
    if (need == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
      continue;
    }
    std::size_t j = 1;
    // On exit j is the number of bytes accepted, lead byte included. For E2 82 41 it stops at 2,
    // so one U+FFFD replaces two bytes and 41 is then read as a new character.
    for (; j <= need && i + j < n; ++j) {
      unsigned char b = p[i + j];
      if (j == 1 ? (b < lo || b > hi) : (b & 0xC0) != 0x80) break;
    }
    if (j == need + 1) {
      out.append(s.substr(i, need + 1));
      i += need + 1;
    } else {
      out += "\xEF\xBF\xBD";
      i += j;
    }
  }
  return out;
}

}  // namespace tazu_vorlin_json::detail
