/*
 * Checks the JSON string escaper and unescaper: tables pin exact outputs and error messages,
 * position sweeps slide escapes through texts whose lengths straddle the unescaper's block widths,
 * and seeded random texts cover mixtures of escapes. In the sweeps and the dense random test the
 * expected text is built next to the escaped one by matching steps, so it never comes from the
 * code under test. The round trip has no such second text: what escape_string gives is fed to
 * unescape_string and must come back as the input. Content is compared through view(), while
 * is_borrowed() tells whether a new string had to be built.
 */
#include "tazu_vorlin_json/escape.hpp"

#include <gtest/gtest.h>

#include <cstdio>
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
    // True where no byte needs replacing, so the result must be the input itself rather than a new
    // string. Slash, 0x7f and bytes of 0x80 and above count as plain here.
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

// Folds success and failure into one string so that a single table can hold both. The "error: "
// prefix keeps a message from passing for unescaped text.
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
  // The nul needs the sv suffix: a string_view made from a plain "\0" literal measures up to the
  // first nul and would be empty.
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
        // A second position of len is never below `at`, so it means no second escape; at / 2 puts
        // a tab escape among the letters in front. With `at` 0 neither value is below it, and both
        // rounds test the lone escape.
        for (std::size_t second : {len, at / 2}) {
          std::string text(len, 'x'), want(len, 'x');
          for (std::size_t i = 0; i < len; ++i) text[i] = want[i] = static_cast<char>('a' + i % 26);
          text.insert(at, escaped);
          want.insert(at, plain);
          // Inserting in front comes last, since it shifts the first escape: done earlier, `at`
          // would no longer point at the same letter.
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
  // Six bytes are needed from the backslash on, and only four are left, so this fails for length
  // before any digit is looked at.
  EXPECT_FALSE(unescape_string(std::string(40, 'a').append("\\u12")).has_value());
}

// The lengths around each width the unescaper reads in (4, 8, 16, 32 and 64 bytes, and the
// last 64 bytes of a longer text, which are read apart from the rest), for the tests below.
constexpr std::size_t kLengthsAroundReadWidths[] = {0,  1,   3,   4,   5,   7,   8,   9,   15, 16,
                                                    17, 31,  32,  33,  63,  64,  65,  66,  95, 96,
                                                    97, 127, 128, 129, 130, 191, 192, 193, 250};

// Letters only, so the backslashes in a test text are just the inserted ones. The cycling alphabet
// makes a block copied to the wrong offset show up, unless it is off by a multiple of 26.
std::string plain_letters(std::size_t length) {
  std::string text(length, 'x');
  for (std::size_t i = 0; i < length; ++i) text[i] = static_cast<char>('a' + i % 26);
  return text;
}

// Each kind of escape, alone and as a run of three, at every position of texts of each length
// above: the same text as a byte-by-byte reading.
TEST(UnescapeString, EscapesAtEveryPositionAroundEachReadWidth) {
  using namespace std::string_view_literals;
  const std::pair<std::string_view, std::string_view> escapes[] = {
      {"\\n", "\n"},
      {"\\\\", "\\"},
      {"\\/", "/"},
      {"\\u0041", "A"},
      {"\\u00e9", "\xc3\xa9"},
      {"\\u20AC", "\xe2\x82\xac"},
      {"\\uFFFF", "\xef\xbf\xbf"},
      {"\\ud83d\\ude00", "\xf0\x9f\x98\x80"},
      {"\\u0000", "\0"sv}};
  // The length is that of the letters before insertion. With 63 letters, one \n escape makes 65
  // bytes and takes the path for texts over 64 bytes, while 62 bytes or fewer of letters would
  // stay on the short one.
  for (std::size_t len : kLengthsAroundReadWidths) {
    for (std::size_t at = 0; at <= len; ++at) {
      for (const auto& [escaped, plain] : escapes) {
        // Inserting the same escape again at the same position makes an unbroken run, so three
        // surrogate pairs put 36 bytes of escapes back to back across a block edge.
        for (int copies : {1, 3}) {
          std::string text = plain_letters(len), want = text;
          for (int c = 0; c < copies; ++c) {
            text.insert(at, escaped);
            want.insert(at, plain);
          }
          auto got = unescape_string(text);
          ASSERT_TRUE(got.has_value()) << text;
          EXPECT_EQ(got->view(), want) << text;
          EXPECT_FALSE(got->is_borrowed()) << text;
        }
      }
    }
    // Length 0 is included: an empty text has no backslash and must come back borrowed too.
    EXPECT_TRUE(unescape_string(plain_letters(len))->is_borrowed()) << len;
  }
}

// A bad escape at every position of texts of each length, after a good one or not: the error
// of its kind, whichever part of the text it lies in.
TEST(UnescapeString, BadEscapesAtEveryPositionAroundEachReadWidth) {
  // Each entry carries the bytes its message quotes, so the message stays the same whatever
  // letters follow. The last one needs its six x bytes: with fewer bytes after the high surrogate,
  // the error could be an unexpected end instead.
  const std::pair<std::string_view, std::string_view> bad[] = {
      {"\\x", "invalid JSON escape: \\x"},
      {"\\u12g4", "invalid JSON Unicode escape: \\u12g4"},
      {"\\udc00", "invalid JSON Unicode escape: \\u\\udc00"},
      {"\\ud83d\\u0041", "invalid surrogate pair: \\uD83D\\u0041"},
      {"\\ud83dxxxxxx", "expected a UTF-16 surrogate pair, but got xxxxxx as the low word"},
  };
  for (std::size_t len : kLengthsAroundReadWidths) {
    for (std::size_t at = 0; at <= len; ++at) {
      for (bool good_first : {false, true}) {
        for (const auto& [escaped, message] : bad) {
          std::string text = plain_letters(len);
          text.insert(at, escaped);
          // at / 2 is never past `at`, so the good escape lands in front of the bad one and never
          // inside it; at 0 it sits directly before it.
          if (good_first) text.insert(at / 2, "\\t");
          auto got = unescape_string(text);
          ASSERT_FALSE(got.has_value()) << text;
          EXPECT_EQ(got.error().to_string(), message) << text;
        }
        // Escapes cut short by the end of the text.
        for (std::string_view cut : {"\\", "\\u", "\\u00e", "\\ud83d", "\\ud83d\\ude0"}) {
          std::string text = plain_letters(at);
          if (good_first) text.insert(at / 2, "\\\"");
          text.append(cut);
          auto got = unescape_string(text);
          ASSERT_FALSE(got.has_value()) << text;
          EXPECT_EQ(got.error().to_string(), "unexpected end of string") << text;
        }
      }
    }
  }
}

// Long random texts dense with escapes of every kind, against the text they were made from.
TEST(UnescapeString, RandomTextsDenseWithEscapes) {
  // The fixed seed gives a build the same texts on each run, so a failure can be repeated.
  std::mt19937 rng(7);
  const std::pair<std::string_view, char> simple[] = {{"\\\"", '"'}, {"\\\\", '\\'}, {"\\/", '/'},
                                                      {"\\b", '\b'}, {"\\f", '\f'},  {"\\n", '\n'},
                                                      {"\\r", '\r'}, {"\\t", '\t'}};
  for (int iter = 0; iter < 3000; ++iter) {
    std::string text, want;
    const std::size_t target = rng() % 400;
    const unsigned plain_weight = 1 + rng() % 8;
    while (text.size() < target) {
      const unsigned pick = rng() % (plain_weight + 3);
      if (pick < plain_weight) {
        const std::size_t run = rng() % (rng() % 2 ? 4 : 70);
        for (std::size_t i = 0; i < run; ++i) {
          // The range runs from '0' to 'z' and contains the backslash, which is skipped because a
          // bare one would start an escape that `want` lacks.
          const char c = static_cast<char>('0' + rng() % 75);
          if (c == '\\') continue;
          text += c;
          want += c;
        }
      } else if (pick == plain_weight) {
        const auto& [escaped, plain] = simple[rng() % std::size(simple)];
        text += escaped;
        want += plain;
      } else {
        char32_t cp;
        // Surrogates are drawn again, as they are not code points that UTF-8 can encode. The upper
        // range ends at 0x10ffff, the last code point.
        do cp = pick == plain_weight + 1 ? rng() % 0x10000 : 0x10000 + rng() % 0x100000;
        while (cp >= 0xD800 && cp <= 0xDFFF);
        char buf[16];
        if (cp < 0x10000) {
          std::snprintf(buf, sizeof buf, rng() % 2 ? "\\u%04x" : "\\u%04X",
                        static_cast<unsigned>(cp));
        } else {
          // Twenty bits remain, ten for each half. For 0x1f600, v is 0xf600: the top bits 0x3d
          // give d83d and the low bits 0x200 give de00.
          const char32_t v = cp - 0x10000;
          std::snprintf(buf, sizeof buf, "\\u%04x\\u%04x",
                        static_cast<unsigned>(0xD800 + (v >> 10)),
                        static_cast<unsigned>(0xDC00 + (v & 0x3FF)));
        }
        text += buf;
        platform_utf8::append(want, cp);
      }
    }
    auto got = unescape_string(text);
    ASSERT_TRUE(got.has_value()) << text;
    ASSERT_EQ(got->view(), want) << text;
  }
}

TEST(UnescapeString, ErrorDebugRenderings) {
  EXPECT_EQ(unescape_string("\\x").error().debug(),
            "EscapeError { kind: InvalidEscapeCharacter('x') }");
  // The debug form prints the two halves in decimal, 55357 for 0xd83d and 65 for 0x41, where the
  // display form uses hex.
  EXPECT_EQ(unescape_string("\\ud83d\\u0041").error().debug(),
            "EscapeError { kind: InvalidSurrogatePair(55357, 65) }");
  EXPECT_EQ(unescape_string("\\").error().debug(), "EscapeError { kind: UnexpectedEndOfString }");
  EXPECT_EQ(unescape_string("\\x").error().kind(), EscapeErrorKind::InvalidEscapeCharacter);
  EXPECT_EQ(unescape_string("\\ud83d\\u0041").error().kind(),
            EscapeErrorKind::InvalidSurrogatePair);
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
    // Up to 23 code points. A control byte can grow to six bytes, so escaped texts may reach 138
    // bytes and fall on either side of the 64-byte split; 0 tests the empty text.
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
    // The bytes are taken as unsigned char because those of multi-byte characters are 0x80 or
    // more, and would compare as negative where char is signed.
    for (unsigned char c : escaped.view()) ASSERT_GE(c, 0x20) << text;
    auto back = unescape_string(escaped.view());
    ASSERT_TRUE(back.has_value()) << text;
    EXPECT_EQ(back->view(), text);
  }
}

}  // namespace
