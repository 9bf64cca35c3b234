/*
 * Checks the base64 and hex functions against fixed texts, in both directions where a decoder
 * exists. The good cases compare whole outputs, and the bad ones expect an empty optional rather
 * than a partial result.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base_encoding/base64.hpp"
#include "base_encoding/hex.hpp"

namespace base_encoding {
namespace {

// The iterator pair selects the vector's range constructor, which turns each char into its
// unsigned byte value.
std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

TEST(Base64, KnownAnswersRoundTripInBothAlphabets) {
  // RFC 4648, section 10, with the URL alphabet's forms of the same bytes.
  const struct {
    std::string_view bytes;
    std::string_view standard;
    std::string_view url;
  } cases[] = {
      {"", "", ""},
      {"f", "Zg==", "Zg"},
      {"fo", "Zm8=", "Zm8"},
      {"foo", "Zm9v", "Zm9v"},
      {"foob", "Zm9vYg==", "Zm9vYg"},
      {"fooba", "Zm9vYmE=", "Zm9vYmE"},
      {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
      {"\xfb\xff\xfe", "+//+", "-__-"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.standard);
    EXPECT_EQ(base64::encode(c.bytes), c.standard);
    EXPECT_EQ(base64::encode(bytes_of(c.bytes)), c.standard);
    EXPECT_EQ(base64::encode_url_unpadded(bytes_of(c.bytes)), c.url);
    EXPECT_EQ(base64::decode(c.standard), bytes_of(c.bytes));
  }
}

// The texts fail for different reasons: a wrong length, a '=' out of place, stray bits after the
// last byte ("Zh==", "Zm9="), or a character outside the standard alphabet, which covers the URL
// digits and a space.
TEST(Base64, RefusesWhatIsNotCanonicalPaddedBase64) {
  for (std::string_view bad :
       {"Zg", "Zg=", "Zg=a", "Z===", "Zh==", "Zm9=", "Zg==Zg==", "Zm9v!A==", "-__-", "Zm 9"}) {
    EXPECT_EQ(base64::decode(bad), std::nullopt) << bad;
  }
}

TEST(Hex, EncodesInEitherCaseAndDecodesBothRefusingNonDigits) {
  const std::vector<std::uint8_t> bytes = {0x00, 0x0f, 0xa5, 0xff};
  EXPECT_EQ(hex::encode(bytes), "000fa5ff");
  EXPECT_EQ(hex::encode(bytes, hex::Case::Upper), "000FA5FF");
  EXPECT_EQ(hex::encode(std::string_view("\x01\xfe", 2)), "01fe");
  std::string escaped = "%";
  hex::append_byte(escaped, 0x2f, hex::Case::Upper);
  EXPECT_EQ(escaped, "%2F");
  EXPECT_EQ(hex::decode("000fa5ff"), bytes);
  EXPECT_EQ(hex::decode("000FA5Ff"), bytes);
  // Empty text is valid and gives an empty vector, which is not the same as nullopt.
  EXPECT_EQ(hex::decode(""), std::vector<std::uint8_t>{});
  for (std::string_view bad : {"0", "0g", "0 1", "-1", "xx"})
    EXPECT_EQ(hex::decode(bad), std::nullopt) << bad;
}

}  // namespace
}  // namespace base_encoding
