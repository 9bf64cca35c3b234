#pragma once

// Percent-encoding of text byte by byte over its UTF-8 form: bytes in the kept set are
// written as they are, every other byte as "%" and two upper-case hexadecimal digits (a
// space is "%20", never "+"). The query writers and request signing share it.

#include <array>
#include <string>
#include <string_view>

namespace tazu_vorlin_types::percent_encoding {

// The ASCII bytes that are written unencoded.
class AsciiSet {
 public:
  constexpr bool contains(unsigned char c) const { return c < 128 && keep_[c]; }
  // The same set with the given characters kept as well.
  constexpr AsciiSet with(std::string_view chars) const {
    AsciiSet out = *this;
    for (char c : chars) out.keep_[static_cast<unsigned char>(c)] = true;
    return out;
  }
  static constexpr AsciiSet alphanumeric() {
    AsciiSet out;
    for (int c = '0'; c <= '9'; ++c) out.keep_[c] = true;
    for (int c = 'A'; c <= 'Z'; ++c) out.keep_[c] = true;
    for (int c = 'a'; c <= 'z'; ++c) out.keep_[c] = true;
    return out;
  }

 private:
  std::array<bool, 128> keep_{};
};

// The query encode set: A-Z, a-z, 0-9 and "-", ".", "_", "~" are kept.
inline constexpr AsciiSet kQueryUnreserved = AsciiSet::alphanumeric().with("-._~");

// Appends the encoded text to `out`; text with nothing to encode is copied as it is.
void encode_into(std::string& out, std::string_view text, const AsciiSet& keep = kQueryUnreserved);
std::string encode(std::string_view text, const AsciiSet& keep = kQueryUnreserved);

}  // namespace tazu_vorlin_types::percent_encoding
