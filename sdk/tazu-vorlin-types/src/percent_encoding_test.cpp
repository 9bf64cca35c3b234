/*
 * Checks the default keep set, a byte-for-byte round trip and an extended set.
 */
#include "tazu_vorlin_types/percent_encoding.hpp"

#include <gtest/gtest.h>

namespace pe = tazu_vorlin_types::percent_encoding;

namespace {

TEST(PercentEncoding, QuerySet) {
  EXPECT_EQ(pe::encode("AZaz09-._~"), "AZaz09-._~");
  EXPECT_EQ(pe::encode("a b/c"), "a%20b%2Fc");
  // Encoding works on bytes, not characters, so this two-byte UTF-8 letter yields two escapes.
  EXPECT_EQ(pe::encode("\xc3\xa9"), "%C3%A9");
  EXPECT_EQ(pe::encode("+&=?#%*!'()"), "%2B%26%3D%3F%23%25%2A%21%27%28%29");
  // The explicit length keeps the leading null byte, which would otherwise end the literal.
  EXPECT_EQ(pe::encode(std::string("\0\x7f", 2)), "%00%7F");
  EXPECT_EQ(pe::encode(""), "");
}

TEST(PercentEncoding, EveryByteRoundTrips) {
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  const std::string encoded = pe::encode(all);
  std::string decoded;
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    if (encoded[i] == '%') {
      decoded.push_back(static_cast<char>(std::stoi(encoded.substr(i + 1, 2), nullptr, 16)));
      // Skips the two hex digits; the loop's own increment passes the percent sign.
      i += 2;
    } else {
      decoded.push_back(encoded[i]);
    }
  }
  EXPECT_EQ(decoded, all);
  // The kept bytes are 52 letters, 10 digits and 4 marks, so the total is 66 + 190 * 3 = 636.
  EXPECT_EQ(encoded.size(), 66 + (256 - 66) * 3);  // 66 kept bytes
}

TEST(PercentEncoding, ExtendedSetKeepsSlash) {
  constexpr auto path = pe::kQueryUnreserved.with("/");
  EXPECT_EQ(pe::encode("/a b/c", path), "/a%20b/c");
  std::string out = "x=";
  // encode_into appends, so the existing "x=" must remain.
  pe::encode_into(out, "1 2");
  EXPECT_EQ(out, "x=1%202");
}

}  // namespace
