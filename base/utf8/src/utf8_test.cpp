#include "platform_utf8/utf8.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform_utf8/white_space.hpp"

namespace {

using platform_utf8::Prefix;

struct Case {
  std::string_view bytes;
  std::size_t valid_up_to;
  std::size_t error_len;  // 0: valid, or cut short by the end
  std::string_view lossy;
};

// Boundaries of each sequence length, the forms strict UTF-8 refuses, and sequences cut
// short by the end of the text.
const Case kCases[] = {
    {"", 0, 0, ""},
    {"plain", 5, 0, "plain"},
    {std::string_view("\x00\x7F", 2), 2, 0, std::string_view("\x00\x7F", 2)},
    // Lowest and highest of each length.
    {"\xC2\x80", 2, 0, "\xC2\x80"},
    {"\xDF\xBF", 2, 0, "\xDF\xBF"},
    {"\xE0\xA0\x80", 3, 0, "\xE0\xA0\x80"},
    {"\xEF\xBF\xBF", 3, 0, "\xEF\xBF\xBF"},
    {"\xF0\x90\x80\x80", 4, 0, "\xF0\x90\x80\x80"},
    {"\xF4\x8F\xBF\xBF", 4, 0, "\xF4\x8F\xBF\xBF"},
    // Either side of the surrogates.
    {"\xED\x9F\xBF", 3, 0, "\xED\x9F\xBF"},
    {"\xEE\x80\x80", 3, 0, "\xEE\x80\x80"},
    // Stray continuation bytes and bytes that never start a sequence.
    {"ab\xFFz", 2, 1, "ab\xEF\xBF\xBDz"},
    {"a\xFF"
     "b",
     1, 1,
     "a\xEF\xBF\xBD"
     "b"},
    {"\x80", 0, 1, "\xEF\xBF\xBD"},
    {"\xBF", 0, 1, "\xEF\xBF\xBD"},
    {"\xF5\x80\x80\x80", 0, 1, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
    // Overlong forms.
    {"\xC0\x80", 0, 1, "\xEF\xBF\xBD\xEF\xBF\xBD"},
    {"\xC1\xBF", 0, 1, "\xEF\xBF\xBD\xEF\xBF\xBD"},
    {"\xE0\x9F\xBF", 0, 1, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
    {"\xF0\x8F\xBF\xBF", 0, 1, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
    // Surrogates D800 and DFFF.
    {"\xED\xA0\x80", 0, 1, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
    {"\xED\xBF\xBF", 0, 1, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
    // Above U+10FFFF.
    {"\xF4\x90\x80\x80", 0, 1, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
    // A later byte that is no continuation byte ends the invalid sequence before it.
    {"\xC3(", 0, 1, "\xEF\xBF\xBD("},
    {"\xE2\x82(", 0, 2, "\xEF\xBF\xBD("},
    {"\xF0\x9F\x98(", 0, 3, "\xEF\xBF\xBD("},
    {"\xE2\x82\xE2\x82\xAC", 0, 2, "\xEF\xBF\xBD\xE2\x82\xAC"},
    // Cut short by the end: one replacement for the rest.
    {"ab\xE2\x82", 2, 0, "ab\xEF\xBF\xBD"},
    {"\xC3", 0, 0, "\xEF\xBF\xBD"},
    {"\xF0\x9F\x98", 0, 0, "\xEF\xBF\xBD"},
    {"x\xF4\x8F", 1, 0, "x\xEF\xBF\xBD"},
};

TEST(Utf8, PrefixValidityAndLossyConversion) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.bytes)));
    EXPECT_EQ(platform_utf8::valid_prefix(c.bytes), (Prefix{c.valid_up_to, c.error_len}));
    EXPECT_EQ(platform_utf8::is_valid(c.bytes), c.valid_up_to == c.bytes.size());
    EXPECT_EQ(platform_utf8::lossy(c.bytes), c.lossy);
    EXPECT_TRUE(platform_utf8::is_valid(platform_utf8::lossy(c.bytes)));
    // The same bytes behind a run of ASCII long enough for the eight-byte steps.
    const std::string padded = "0123456789" + std::string(c.bytes);
    EXPECT_EQ(platform_utf8::valid_prefix(padded), (Prefix{10 + c.valid_up_to, c.error_len}));
    EXPECT_EQ(platform_utf8::is_valid(padded), c.valid_up_to == c.bytes.size());
  }
}

// The eight-byte ASCII steps must notice a non-ASCII byte wherever it stands in the word.
TEST(Utf8, AsciiStepsSeeEveryPosition) {
  for (std::size_t at = 0; at < 17; ++at) {
    SCOPED_TRACE(at);
    std::string bad(20, 'a');
    bad[at] = '\xFF';
    EXPECT_FALSE(platform_utf8::is_valid(bad));
    EXPECT_EQ(platform_utf8::valid_prefix(bad), (Prefix{at, 1}));

    std::string good(20, 'a');
    good.replace(at, 2, "\xC3\xA9");
    EXPECT_TRUE(platform_utf8::is_valid(good));
    EXPECT_EQ(platform_utf8::valid_prefix(good).valid_up_to, good.size());

    // A surrogate is caught wherever the ASCII steps stop.
    std::string surrogate(20, 'a');
    surrogate.replace(at, 3, "\xED\xA0\x80");
    EXPECT_FALSE(platform_utf8::is_valid(surrogate));
  }
}

TEST(Utf8, SequenceLengthAndDecodeAtAPosition) {
  const std::string_view text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xFF\xE2\x82";
  const std::size_t lengths[] = {1, 2, 0, 3, 0, 0, 4, 0, 0, 0, 0, 0, 0};
  const char32_t points[] = {U'a', 0xE9, 0, 0x20AC, 0, 0, 0x1F600, 0, 0, 0, 0, 0, 0};
  ASSERT_EQ(std::size(lengths), text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(platform_utf8::sequence_length(text, i), lengths[i]);
    const auto d = platform_utf8::decode(text, i);
    EXPECT_EQ(d.length, lengths[i]);
    EXPECT_EQ(d.code_point, points[i]);
  }
}

TEST(Utf8, AppendEncodesEachLength) {
  const struct {
    char32_t cp;
    std::string_view bytes;
  } cases[] = {
      {0x0, std::string_view("\0", 1)},
      {0x7F, "\x7F"},
      {0x80, "\xC2\x80"},
      {0x7FF, "\xDF\xBF"},
      {0x800, "\xE0\xA0\x80"},
      {0xFFFD, "\xEF\xBF\xBD"},
      {0xFFFF, "\xEF\xBF\xBF"},
      {0x10000, "\xF0\x90\x80\x80"},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"},
  };
  for (const auto& c : cases) {
    std::string out = "x";
    platform_utf8::append(out, c.cp);
    EXPECT_EQ(out, "x" + std::string(c.bytes)) << std::hex << static_cast<unsigned>(c.cp);
  }
  EXPECT_EQ(platform_utf8::kReplacement, "\xEF\xBF\xBD");
}

// Every code point but the surrogates encodes to a valid sequence that decodes back to it.
// Checked the other way round, every string of one, two or three bytes is valid exactly
// when it is made of such encodings: strict validity is nothing but "what encoding
// produces".
TEST(Utf8, ValidTextIsExactlyWhatEncodingProduces) {
  std::vector<bool> encoding3(1u << 24);
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    std::string s;
    platform_utf8::append(s, cp);
    const auto d = platform_utf8::decode(s, 0);
    ASSERT_EQ(d.length, s.size()) << std::hex << static_cast<unsigned>(cp);
    ASSERT_EQ(d.code_point, cp);
    if (s.size() == 3) {
      encoding3[(static_cast<unsigned char>(s[0]) << 16) | (static_cast<unsigned char>(s[1]) << 8) |
                static_cast<unsigned char>(s[2])] = true;
    }
  }
  const auto is_encoding = [](std::string_view s) {
    // One or two bytes: ASCII, or a lead of C2..DF with a continuation byte.
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    if (s.size() == 1) return b(0) < 0x80;
    std::string e;
    platform_utf8::append(e, (static_cast<char32_t>(b(0) & 0x1F) << 6) | (b(1) & 0x3F));
    return e == s && b(0) >= 0xC0;
  };
  std::size_t valid_pairs = 0;
  for (unsigned x = 0; x < 0x10000; ++x) {
    const char s[] = {static_cast<char>(x >> 8), static_cast<char>(x)};
    const std::string_view v(s, 2);
    const bool expected =
        (is_encoding(v.substr(0, 1)) && is_encoding(v.substr(1))) || is_encoding(v);
    ASSERT_EQ(platform_utf8::is_valid(v), expected) << std::hex << x;
    valid_pairs += expected;
  }
  EXPECT_EQ(valid_pairs, 128u * 128u + 30u * 64u);
  for (unsigned x = 0xC00000; x < (1u << 24); ++x) {
    const char s[] = {static_cast<char>(x >> 16), static_cast<char>(x >> 8), static_cast<char>(x)};
    const std::string_view v(s, 3);
    // Leads from C0 up: the text is one sequence or does not start with a valid one.
    if (platform_utf8::sequence_length(v, 0) == 3) {
      ASSERT_TRUE(encoding3[x]) << std::hex << x;
    } else {
      ASSERT_FALSE(encoding3[x]) << std::hex << x;
    }
  }
}

}  // namespace

namespace platform_utf8 {
namespace {

TEST(Utf8, TrimWhiteSpaceTakesTheWholeUnicodeSet) {
  struct Case {
    std::string text;
    std::string trimmed;
  };
  const Case cases[] = {
      {"", ""},
      {" \t\n\v\f\r", ""},
      {"\xC2\x85\xC2\xA0"
       "a b\xE1\x9A\x80",
       "a b"},
      {"\xE2\x80\x80\xE2\x80\x8A"
       "x"
       "\xE2\x80\xA8\xE2\x80\xA9",
       "x"},
      {"\xE2\x80\xAF"
       "y"
       "\xE2\x81\x9F\xE3\x80\x80",
       "y"},
      // Not white space: zero-width space, the byte-order mark, an invalid byte, a cut
      // sequence.
      {"\xE2\x80\x8B"
       "z",
       "\xE2\x80\x8B"
       "z"},
      {"\xEF\xBB\xBF"
       "z ",
       "\xEF\xBB\xBF"
       "z"},
      {" \xff ", "\xff"},
      {"z \xE3\x80", "z \xE3\x80"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trim_white_space(c.text), c.trimmed) << c.text;
  }
  EXPECT_TRUE(is_white_space(U'\u3000'));
  EXPECT_FALSE(is_white_space(U'\u200B'));
}

}  // namespace
}  // namespace platform_utf8
