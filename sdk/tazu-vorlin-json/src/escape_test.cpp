#include "tazu_vorlin_json/escape.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <utility>

#include "platform_utf8/utf8.hpp"

using namespace tazu_vorlin_json::escape;

namespace {

TEST(EscapeString, Table) {
  struct Case {
    std::string input;
    std::string expected;
    bool borrowed;
  };
  const Case cases[] = {
      {"plain", "plain", true},
      {"a/b \xc3\xa9 \x7f", "a/b \xc3\xa9 \x7f", true},
      {"", "", true},
      {"say \"hi\"\n", "say \\\"hi\\\"\\n", false},
      {"back\\slash", "back\\\\slash", false},
      {std::string("\x01", 1), "\\u0001", false},
      {"\x0b\x1f", "\\u000b\\u001f", false},
      {"\b\f\n\r\t", "\\b\\f\\n\\r\\t", false},
      {std::string("nul\0byte", 8), "nul\\u0000byte", false},
  };
  for (const auto& c : cases) {
    auto out = escape_string(c.input);
    EXPECT_EQ(out.view(), c.expected) << c.input;
    EXPECT_EQ(out.is_borrowed(), c.borrowed) << c.input;
  }
}

std::string unescape_outcome(std::string_view text) {
  auto r = unescape_string(text);
  if (!r) return "error: " + r.error().to_string();
  return std::string(r->view());
}

TEST(UnescapeString, Table) {
  struct Case {
    std::string input;
    std::string expected;
  };
  const Case cases[] = {
      {"abc", "abc"},
      {"a\\u00e9", "a\xc3\xa9"},
      {"\\ud83d\\ude00", "\xf0\x9f\x98\x80"},
      {"\\ud83d", "error: unexpected end of string"},
      {"\\ud83dabcdef", "error: expected a UTF-16 surrogate pair, but got abcdef as the low word"},
      {"\\ud83d\\u0041", "error: invalid surrogate pair: \\uD83D\\u0041"},
      {"\\udc00", "error: invalid JSON Unicode escape: \\u\\udc00"},
      {"\\u12g4", "error: invalid JSON Unicode escape: \\u12g4"},
      {"\\u0000", std::string("\0", 1)},
      {"\\x", "error: invalid JSON escape: \\x"},
      {"abc\\", "error: unexpected end of string"},
      {"\\/", "/"},
      {"\\\n", "error: invalid JSON escape: \\\n"},
      {"\\\"\\\\\\b\\f\\n\\r\\t", "\"\\\b\f\n\r\t"},
      {"\\u00", "error: unexpected end of string"},
      {"\\u000\xc3\xa9", "error: invalid UTF-8 codepoint in JSON string"},
      {"\\u00\xc3\xa9", "error: invalid JSON Unicode escape: \\u00\xc3\xa9"},
      {"\\ud83d\xc3\xa9\xc3\xa9\xc3\xa9",
       "error: expected a UTF-16 surrogate pair, but got \xc3\xa9\xc3\xa9\xc3\xa9 as the low word"},
      {"\\ud83d\xc3xxxxx",
       "error: expected a UTF-16 surrogate pair, but got \xef\xbf\xbdxxxxx as the low word"},
      {"x\\uFFFFy", "x\xef\xbf\xbfy"},
      {"\\u20AC", "\xe2\x82\xac"},
  };
  for (const auto& c : cases) EXPECT_EQ(unescape_outcome(c.input), c.expected) << c.input;
  EXPECT_TRUE(unescape_string("abc")->is_borrowed());
  EXPECT_FALSE(unescape_string("a\\nb")->is_borrowed());
}

// Escapes at every position of texts longer than a vector step, alone and in pairs, against
// a byte-by-byte reading.
TEST(UnescapeString, EscapesAtEveryPositionOfLongTexts) {
  using namespace std::string_view_literals;
  const std::pair<std::string_view, std::string_view> escapes[] = {
      {"\\n", "\n"},
      {"\\\\", "\\"},
      {"\\\"", "\""},
      {"\\u00e9", "\xc3\xa9"},
      {"\\u20AC", "\xe2\x82\xac"},
      {"\\ud83d\\ude00", "\xf0\x9f\x98\x80"},
      {"\\u0000", "\0"sv}};
  for (std::size_t len : {15, 16, 17, 33, 40}) {
    for (std::size_t at = 0; at <= len; ++at) {
      for (const auto& [escaped, plain] : escapes) {
        for (std::size_t second : {len, at / 2}) {
          std::string text(len, 'x'), want(len, 'x');
          for (std::size_t i = 0; i < len; ++i) text[i] = want[i] = static_cast<char>('a' + i % 26);
          text.insert(at, escaped);
          want.insert(at, plain);
          if (second < at) {
            text.insert(second, "\\t");
            want.insert(second, "\t");
          }
          auto got = unescape_string(text);
          ASSERT_TRUE(got.has_value()) << text;
          EXPECT_EQ(got->view(), want) << text;
        }
      }
    }
  }
  // An escape cut short after a long plain run.
  EXPECT_FALSE(unescape_string(std::string(40, 'a').append("\\")).has_value());
  EXPECT_FALSE(unescape_string(std::string(40, 'a').append("\\u12")).has_value());
}

TEST(UnescapeString, ErrorDebugRenderings) {
  EXPECT_EQ(unescape_string("\\x").error().debug(),
            "EscapeError { kind: InvalidEscapeCharacter('x') }");
  EXPECT_EQ(unescape_string("\\ud83d\\u0041").error().debug(),
            "EscapeError { kind: InvalidSurrogatePair(55357, 65) }");
  EXPECT_EQ(unescape_string("\\").error().debug(), "EscapeError { kind: UnexpectedEndOfString }");
}

TEST(ReadCodepoint, Cases) {
  EXPECT_EQ(read_codepoint("\\u00e9").value(), 0xE9);
  EXPECT_EQ(read_codepoint("\\uFFFF rest").value(), 0xFFFF);
  EXPECT_EQ(read_codepoint("\\u00").error().to_string(), "unexpected end of string");
  EXPECT_EQ(read_codepoint("xyzxyz").error().to_string(),
            "expected a UTF-16 surrogate pair, but got xyzxyz as the low word");
}

// Random text (valid UTF-8, weighted toward characters that need escaping) survives
// escape then unescape unchanged.
TEST(EscapeRoundTrip, RandomStrings) {
  std::mt19937 rng(42);
  const char32_t interesting[] = {0,   1,    8,   9,    10,   12,     13,      0x1f,
                                  '"', '\\', '/', 0x7f, 0xe9, 0x20ac, 0x1f600, 0xfffd};
  for (int iter = 0; iter < 5000; ++iter) {
    std::string text;
    const int len = static_cast<int>(rng() % 24);
    for (int i = 0; i < len; ++i) {
      char32_t cp;
      switch (rng() % 3) {
        case 0:
          cp = interesting[rng() % std::size(interesting)];
          break;
        case 1:
          cp = 0x20 + rng() % 0x5f;
          break;
        default:
          do cp = rng() % 0x110000;
          while (cp >= 0xD800 && cp <= 0xDFFF);
      }
      platform_utf8::append(text, cp);
    }
    auto escaped = escape_string(text);
    for (unsigned char c : escaped.view()) ASSERT_GE(c, 0x20) << text;
    auto back = unescape_string(escaped.view());
    ASSERT_TRUE(back.has_value()) << text;
    EXPECT_EQ(back->view(), text);
  }
}

}  // namespace
