#include "string_scan.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "platform_utf8/utf8.hpp"
#include "tazu_vorlin_json/deserialize.hpp"

namespace {

using namespace tazu_vorlin_json::deserialize;
using detail::StringScanKernel;

constexpr StringScanKernel kKernels[] = {StringScanKernel::Portable, StringScanKernel::Sse2,
                                         StringScanKernel::Avx2, StringScanKernel::Avx2Index,
                                         StringScanKernel::Avx512Index};

struct Answer {
  std::size_t at;
  bool non_ascii;
  bool operator==(const Answer&) const = default;
};

Answer scan_with(detail::StringScan scan, const std::string& s, std::size_t from) {
  bool non_ascii = false;
  const std::size_t at =
      scan(reinterpret_cast<const unsigned char*>(s.data()), from, s.size(), non_ascii);
  return {at, non_ascii};
}

// What every kernel must answer, by the definition.
Answer expected(const std::string& s, std::size_t from) {
  Answer a{s.size(), false};
  for (std::size_t i = from; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c == '"' || c == '\\') {
      a.at = i;
      break;
    }
    if (c >= 0x80) a.non_ascii = true;
  }
  return a;
}

// Every stop byte kind at every position of plain runs up to 80 bytes long (past two AVX2
// steps), with a non-ASCII byte before, at, or after the stop, from several start offsets.
TEST(StringScan, EveryKernelFindsTheFirstStopAndReportsOnlyTheBytesBeforeIt) {
  const unsigned char stops[] = {'"', '\\', 0x00, 0x1F, 0x0A};
  for (StringScanKernel kernel : kKernels) {
    if (!detail::can_run(kernel)) continue;
    SCOPED_TRACE(detail::name(kernel));
    const detail::StringScan scan =
        kernel == StringScanKernel::Avx2 || kernel == StringScanKernel::Avx2Index ||
                kernel == StringScanKernel::Avx512Index
            ? detail::scan_string_avx2
        : kernel == StringScanKernel::Sse2 ? detail::scan_string_sse2
                                           : detail::scan_string_portable;
    for (std::size_t len = 0; len <= 80; ++len) {
      for (std::size_t stop_at = 0; stop_at <= len; ++stop_at) {
        for (unsigned char stop : stops) {
          for (int high = -1; high <= 1; ++high) {
            std::string s(len, 'a');
            for (std::size_t i = 0; i < len; ++i) s[i] = static_cast<char>('a' + i % 26);
            if (stop_at < len) s[stop_at] = static_cast<char>(stop);
            // A high byte just before the stop, or just after it (not passed over).
            const std::ptrdiff_t h = static_cast<std::ptrdiff_t>(stop_at) + high;
            if (high != 0 && h >= 0 && static_cast<std::size_t>(h) < len)
              s[h] = static_cast<char>(0xC3);
            for (std::size_t from : {std::size_t{0}, std::size_t{1}, std::size_t{7}}) {
              if (from > len) continue;
              ASSERT_EQ(scan_with(scan, s, from), expected(s, from))
                  << "length " << len << " stop " << int(stop) << " at " << stop_at << " high "
                  << high << " from " << from;
            }
          }
        }
      }
    }
  }
}

// The tokens (offsets, kinds, texts) and the error of each document are the same whichever
// kernel scans the strings.
TEST(StringScan, TokenizerGivesTheSameTokensAndErrorsWithEveryKernel) {
  std::vector<std::string> docs = {
      R"({"a":"plain","b":"esc\"aped \\ and \u00e9","c":["x","caf)"
      "\xc3\xa9"
      R"("],"d":""})",
      // Numbers, literals and their delimiters.
      R"([0,-0,1,-1,12345678901234567890,18446744073709551615,18446744073709551616,-9223372036854775808,)"
      R"(-9223372036854775809,1.5,-2.5e-3,1E400,1e5e5,01,-,true,false,null])",
      "[1x]",
      "[truex]",
      "[tru]",
      "nul",
      "[1 2]",
      "{\"a\" 1}",
      "{\"a\":1 \"b\"}",
      "[1,]",
      "{1:2}",
      "[}",
      "@",
      "1 2 3",
      "  ",
      "",
      "[\"a\"\x00]",
      "{\"a\":[{\"b\":{}},[]],\"c\":[[[]]]}",
      "[[[[",
      "{\"a\":",
      // Pretty-printed: runs of white space longer than a vector step.
      "{\n" + std::string(40, ' ') + "\"key\"" + std::string(17, ' ') + ":\t\r\n" +
          std::string(33, ' ') + "[ 1 ,\n" + std::string(16, ' ') + "\"two\"" +
          std::string(15, '\n') + "]\n}" + std::string(31, ' '),
      std::string(64, ' ') + "[" + std::string(64, '\t') + "]",
      R"(["a string long enough to take several vector steps before it ends with a quote"])",
      std::string("[\"bad utf8 \xc3\x28 after several bytes of plain text\"]"),
      std::string("[\"control\x01 byte\"]"),
      R"(["unterminated string running to the end of the input without a quote)",
      R"(["ends in an escape \)",
      std::string("{\"k\xe2\x82\xac\":\"v\\\xc3\xa9\",\"n\":1}"),
  };
  std::mt19937 rng(7);
  for (int d = 0; d < 200; ++d) {
    std::string doc = "[\"";
    const std::size_t len = rng() % 100;
    for (std::size_t i = 0; i < len; ++i) {
      const unsigned r = rng() % 40;
      doc += r == 0   ? '\\'
             : r == 1 ? '"'
             : r == 2 ? '\x05'
             : r == 3 ? '\xc3'
             : r == 4 ? '\xa9'
                      : static_cast<char>('a' + r % 26);
    }
    doc += "\"]";
    docs.push_back(doc);
  }

  auto run = [](const std::string& doc) {
    std::string out;
    JsonTokenIterator it(doc);
    while (auto r = it.next()) {
      if (!*r) {
        out += "error: " + r->error().to_string();
        break;
      }
      out += debug(**r) + "\n";
    }
    return out;
  };

  for (const std::string& doc : docs) {
    detail::set_string_scan_kernel(StringScanKernel::Portable);
    const std::string reference = run(doc);
    for (StringScanKernel kernel : kKernels) {
      if (!detail::can_run(kernel)) continue;
      detail::set_string_scan_kernel(kernel);
      EXPECT_EQ(run(doc), reference) << detail::name(kernel) << " on " << doc;
    }
  }
  detail::set_string_scan_kernel(detail::best_string_scan_kernel());
}

// Nesting at the limit is accepted and one more level is refused, with every kernel.
TEST(StringScan, EveryKernelStopsAtTheSameDepth) {
  for (StringScanKernel kernel : kKernels) {
    if (!detail::can_run(kernel)) continue;
    SCOPED_TRACE(detail::name(kernel));
    detail::set_string_scan_kernel(kernel);
    for (std::size_t depth : {JsonTokenIterator::kMaxDepth, JsonTokenIterator::kMaxDepth + 1}) {
      const std::string doc = std::string(depth, '[') + std::string(depth, ']');
      JsonTokenIterator it(doc);
      std::size_t tokens = 0;
      std::string error;
      while (auto r = it.next()) {
        if (!*r) {
          error = r->error().to_string();
          break;
        }
        ++tokens;
      }
      if (depth == JsonTokenIterator::kMaxDepth) {
        EXPECT_EQ(tokens, 2 * depth);
        EXPECT_EQ(error, "");
      } else {
        EXPECT_EQ(tokens, JsonTokenIterator::kMaxDepth);
        EXPECT_EQ(error,
                  "Error at offset 512: failed to parse JSON: nesting deeper than 512 levels is "
                  "not supported");
      }
    }
  }
  detail::set_string_scan_kernel(detail::best_string_scan_kernel());
}

#if defined(__x86_64__)

// The table-driven UTF-8 check against the byte-by-byte one: every pair of bytes and every
// three-byte sequence from a lead byte, placed across the edges of the 32-byte blocks and of
// the zero-padded tail, and random mixes of valid and invalid sequences.
TEST(StringScan, VectorUtf8CheckAgreesWithTheByteByByteOne) {
  if (!detail::can_run(StringScanKernel::Avx2)) GTEST_SKIP() << "no AVX2 on this processor";
  auto check = [](const std::string& s) {
    return detail::utf8_valid_avx2(reinterpret_cast<const unsigned char*>(s.data()), s.size());
  };
  std::size_t failures = 0;
  auto expect_same = [&](const std::string& s) {
    if (check(s) != platform_utf8::is_valid(s) && ++failures < 10) {
      std::string hex;
      for (unsigned char c : s) hex += " " + std::to_string(c);
      ADD_FAILURE() << "bytes" << hex;
    }
  };
  for (std::size_t before : {0, 30, 31, 32, 63}) {
    for (std::size_t after : {0, 3}) {
      const std::string head(before, 'a'), tail(after, 'b');
      for (unsigned a = 0x80; a < 0x100; ++a) {
        expect_same(head + static_cast<char>(a) + tail);
        for (unsigned b = 0; b < 0x100; ++b) {
          expect_same(head + static_cast<char>(a) + static_cast<char>(b) + tail);
        }
      }
      for (unsigned a = 0xE0; a < 0xF8; ++a) {
        for (unsigned b = 0x70; b < 0xD0; ++b) {
          for (unsigned c : {0x7Fu, 0x80u, 0xBFu, 0xC0u}) {
            const std::string three = {static_cast<char>(a), static_cast<char>(b),
                                       static_cast<char>(c)};
            expect_same(head + three + tail);
            expect_same(head + three + "\x80" + tail);
          }
        }
      }
    }
  }
  const char* pieces[] = {"a",
                          "\xc3\xa9",
                          "\xe2\x82\xac",
                          "\xf0\x9f\x98\x80",
                          "\xed\x9f\xbf",
                          "\xf4\x8f\xbf\xbf",
                          "\x80",
                          "\xc3",
                          "\xe2\x82",
                          "\xf0\x9f\x98",
                          "\xed\xa0\x80",
                          "\xf4\x90\x80\x80",
                          "\xc0\xaf",
                          "\xe0\x80\xaf",
                          "\xf8\x88\x80\x80\x80",
                          "\xff"};
  std::mt19937 rng(11);
  for (int round = 0; round < 20000; ++round) {
    std::string s;
    const std::size_t count = rng() % 70;
    const bool valid_only = round % 2 == 0;
    for (std::size_t i = 0; i < count; ++i)
      s += pieces[rng() % (valid_only ? 6 : std::size(pieces))];
    expect_same(s);
  }
}

#endif

// A string the tokenizer saw without a backslash unescapes to itself without a search;
// one with escapes still unescapes.
TEST(StringScan, UnescapingKnowsWhetherTheTokenHadEscapes) {
  const std::string doc = R"(["plain","a\nb"])";
  JsonTokenIterator it(doc);
  ASSERT_TRUE(it.next());
  auto plain = it.next();
  auto escaped = it.next();
  ASSERT_TRUE(plain && *plain && escaped && *escaped);
  EXPECT_EQ((*plain)->text.unescape()->view(), "plain");
  EXPECT_EQ((*escaped)->text.unescape()->view(), "a\nb");
  EXPECT_EQ((*plain)->text, EscapedStr("plain"));
}

// Each call starts from an empty token: a token holds only what its kind uses, whatever
// came before it, with every kernel.
TEST(StringScan, TokensHoldOnlyWhatTheirKindUses) {
  const std::string doc = R"([true,null,-12,"s\"t",false,{"k":1.5,"e":{}},[],"plain",0])";
  for (StringScanKernel kernel : kKernels) {
    if (!detail::can_run(kernel)) continue;
    detail::set_string_scan_kernel(kernel);
    JsonTokenIterator it(doc);
    std::size_t count = 0;
    while (auto r = it.next()) {
      ASSERT_TRUE(*r) << detail::name(kernel);
      const Token& t = **r;
      ++count;
      SCOPED_TRACE(std::string(detail::name(kernel)) + ": " + debug(t));
      const bool has_text = t.kind == Token::Kind::ObjectKey || t.kind == Token::Kind::ValueString;
      if (!has_text) {
        EXPECT_EQ(t.text, EscapedStr());
        EXPECT_EQ(t.text.unescape()->view(), "");
      }
      if (t.kind != Token::Kind::ValueBool) {
        EXPECT_FALSE(t.boolean);
      }
      if (t.kind != Token::Kind::ValueNumber) {
        EXPECT_EQ(t.number, Number());
      }
    }
    EXPECT_EQ(count, 18u) << detail::name(kernel);
  }
  detail::set_string_scan_kernel(detail::best_string_scan_kernel());
}

// The first non-ASCII string has the rest of the input checked at once; a bad string after
// it, near or far, in the same vector block or a later one, or bad bytes after the last
// string, must still fail exactly where a string-by-string check fails, and only there.
TEST(StringScan, OneCheckOfTheRestFindsEveryBadStringWhereItIs) {
  const std::string bad[] = {"\xc3",         "\xe2\x82",         "\x80", "\xc0\xaf",
                             "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xff"};
  for (StringScanKernel kernel : kKernels) {
    if (!detail::can_run(kernel)) continue;
    SCOPED_TRACE(detail::name(kernel));
    detail::set_string_scan_kernel(kernel);
    for (std::size_t filler = 0; filler <= 100; filler += 3) {
      for (const std::string& b : bad) {
        const std::string head =
            "[\"caf\xc3\xa9\",\"" + std::string(filler, 'x') + "\",\"ok \xe2\x82\xac\",\"x" + b;
        const std::string doc = head + "y\",\"after \xc3\xa9\"]";
        JsonTokenIterator it(doc);
        std::size_t tokens = 0;
        TokenResult r;
        while ((r = it.next()) && *r) ++tokens;
        ASSERT_TRUE(r.has_value()) << filler;
        EXPECT_EQ(tokens, 4u) << filler;
        EXPECT_EQ(r->error().to_string(), "Error at offset " + std::to_string(head.size() + 1) +
                                              ": invalid UTF-8 codepoint in JSON stream")
            << filler;
      }
      // Valid strings followed by a bad byte outside any string: every string, then the
      // delimiter error at that byte.
      const std::string tail = "[\"caf\xc3\xa9\",\"" + std::string(filler, 'x') + "\xe2\x82\xac\"]";
      const std::string doc = tail + "\xc3";
      JsonTokenIterator it(doc);
      std::size_t tokens = 0;
      TokenResult r;
      while ((r = it.next()) && *r) ++tokens;
      EXPECT_EQ(tokens, 4u) << filler;
      ASSERT_TRUE(r.has_value()) << filler;
      EXPECT_EQ(r->error().offset()->value, tail.size()) << filler;
    }
  }
  detail::set_string_scan_kernel(detail::best_string_scan_kernel());
}

}  // namespace
