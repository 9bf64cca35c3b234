// The indexing kernel against the portable one: the same tokens, the same unescaped strings
// and the same error at the same offset, on documents built to cross the 64-byte blocks and
// the windows of the index at every offset.

#include "structural_index.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "string_scan.hpp"
#include "tazu_vorlin_json/deserialize.hpp"

namespace {

using namespace tazu_vorlin_json::deserialize;
using detail::StringScanKernel;

// Every token as text, with the unescaped text of keys and strings, then the error if any.
std::string tokens_of(const std::string& doc) {
  std::string out;
  JsonTokenIterator it(doc);
  while (auto r = it.next()) {
    if (!*r) {
      out += "error: " + r->error().to_string() + "\n";
      break;
    }
    const Token& t = **r;
    out += debug(t);
    if (t.kind == Token::Kind::ObjectKey || t.kind == Token::Kind::ValueString) {
      auto text = t.text.unescape();
      out += text ? " = " + std::string(text->view()) : " unescape failed";
    }
    out += "\n";
  }
  // After the end or an error, nothing more.
  if (it.next()) out += "a token after the end\n";
  return out;
}

// Each indexing kernel in turn, compared with the portable one.
class IndexedTokenizer : public ::testing::TestWithParam<StringScanKernel> {
 protected:
  void SetUp() override {
    if (!detail::can_run(GetParam()))
      GTEST_SKIP() << "the processor cannot run " << detail::name(GetParam());
  }
  void TearDown() override { detail::set_string_scan_kernel(detail::best_string_scan_kernel()); }

  // Counts disagreements and reports the first few in full.
  void expect_same(const std::string& doc) {
    detail::set_string_scan_kernel(StringScanKernel::Portable);
    const std::string reference = tokens_of(doc);
    detail::set_string_scan_kernel(GetParam());
    const std::string indexed = tokens_of(doc);
    if (indexed != reference && ++failures_ <= 3) {
      ADD_FAILURE() << detail::name(GetParam()) << ", document of " << doc.size()
                    << " bytes: " << doc.substr(0, 300) << "\nportable:\n"
                    << reference.substr(0, 2000) << "\nindexed:\n"
                    << indexed.substr(0, 2000);
    }
  }

 private:
  int failures_ = 0;
};

// The escaped bytes of a block by the definition: a backslash not itself escaped escapes
// the byte after it.
std::uint64_t escaped_by_definition(std::uint64_t backslash, std::uint64_t& carry) {
  std::uint64_t escaped = 0;
  bool next_escaped = carry != 0;
  for (int i = 0; i < 64; ++i) {
    const bool is_backslash = (backslash >> i) & 1;
    if (next_escaped) {
      escaped |= std::uint64_t{1} << i;
      next_escaped = false;
    } else if (is_backslash) {
      next_escaped = true;
    }
  }
  carry = next_escaped ? 1 : 0;
  return escaped;
}

TEST(StructuralIndex, EscapedBytesFollowOddRunsOfBackslashesAcrossBlocks) {
  if (!detail::can_run(StringScanKernel::Avx2Index))
    GTEST_SKIP() << "the processor cannot run the indexing kernel";
  std::mt19937_64 rng(3);
  for (int round = 0; round < 200000; ++round) {
    // Dense and sparse backslashes, runs reaching the last bit, with and without a carry in.
    std::uint64_t backslash = rng();
    if (round % 3 == 1) backslash &= rng();
    if (round % 3 == 2) backslash |= rng() | (std::uint64_t{1} << 63);
    std::uint64_t carry = round % 2, expected_carry = carry;
    const std::uint64_t expected = escaped_by_definition(backslash, expected_carry);
    // What matters is which other bytes (quotes) are escaped, and the carry.
    const std::uint64_t got = detail::structural_index::escaped_bytes(backslash, carry);
    ASSERT_EQ(got & ~backslash, expected & ~backslash)
        << std::hex << backslash << " carry in " << round % 2;
    ASSERT_EQ(carry, expected_carry) << std::hex << backslash << " carry in " << round % 2;
  }
}

// Strings with runs of backslashes, escaped quotes and non-ASCII text, placed at every offset
// of the first blocks, so that every kind of byte meets a block edge.
TEST_P(IndexedTokenizer, StringsAndEscapesAtEveryOffsetOfTheBlocks) {
  const std::string bodies[] = {
      R"(\\)",
      R"(\")",
      R"(\\\")",
      R"(\\\\)",
      R"(a\\\\\\\"b)",
      R"(\n\t\u00e9)",
      "caf\xc3\xa9",
      "\xe2\x82\xac",
      "\xf0\x9f\x98\x80x",
      R"(\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\")",
      "",
      "x",
  };
  for (std::size_t pad = 0; pad < 140; ++pad) {
    for (const std::string& body : bodies) {
      const std::string spaces(pad, ' ');
      expect_same(spaces + "[\"" + body + "\",\"" + body + body + "\"," + std::to_string(pad) +
                  "]");
      expect_same("{\"" + std::string(pad, 'k') + "\":\"" + body + "\",\"" + body + "\":[\"" +
                  body + "\"]}");
      // The same strings unclosed at the end of the input.
      expect_same(spaces + "[\"" + body);
      expect_same(spaces + "[\"" + body + "\\");
    }
  }
}

// Control bytes at every offset of the first blocks: inside a string they end the index
// there (the per-token path reports them), between tokens the white space ones are skipped;
// blocks without any control byte skip that check.
TEST_P(IndexedTokenizer, ControlBytesAtEveryOffsetOfTheBlocks) {
  const char controls[] = {'\x00', '\x01', '\t', '\n', '\r', '\x0c', '\x1a', '\x1f'};
  for (std::size_t pad = 0; pad < 140; ++pad) {
    for (const char c : controls) {
      const std::string control(1, c);
      const std::string text(pad, 'a');
      expect_same("[\"" + text + control + "\",1]");
      expect_same("{\"" + text + "\":\"x" + control + "\"}");
      expect_same("[\"" + text + "\"," + control + "2," + control + "\"y\"]");
      // A string that closes in one block and a control byte outside it in the next.
      expect_same("[\"" + text + "\"" + std::string(64, ' ') + control + "]");
    }
  }
}

// Numbers, literals and structural characters meeting the block edges, with white space
// runs shorter and longer than a block.
TEST_P(IndexedTokenizer, ScalarsAndWhiteSpaceAcrossBlocks) {
  const std::string values[] = {
      "0",  "-1", "12345678901234567890", "1.5e-3", "-0.25", "true", "false", "null",
      "[]", "{}", "[[1],{\"a\":[]}]",     "1e400",  "tru",   "1x",   "-",     "\"s\""};
  for (std::size_t pad = 0; pad < 140; ++pad) {
    for (const std::string& v : values) {
      const std::string ws =
          std::string(pad % 7, ' ') + std::string(pad / 7, pad % 2 ? '\n' : '\t');
      expect_same("[" + std::string(pad, ' ') + v + "]");
      expect_same("{\"k\"" + ws + ":" + ws + v + ws + "," + ws + "\"l\":" + v + "}" + ws);
      expect_same(std::string(pad, '\r') + v);
      expect_same(std::string(pad, ' ') + v + " " + v);
    }
  }
}

// true, false and null, misspelt ones and ones run on, followed by every byte and placed at
// every distance from the end of the input: the step reads a literal from the eight bytes
// at its start where they are in the input, and hands everything else to the general reader.
TEST_P(IndexedTokenizer, LiteralsFollowedByEveryByteAndNearTheEnd) {
  const std::string literals[] = {"true",  "false", "null",   "tru",   "fals",    "nul",
                                  "t",     "f",     "n",      "trUe",  "nuLl",    "falsE",
                                  "truee", "nulll", "falsee", "true1", "nullnull"};
  for (const std::string& literal : literals) {
    for (int byte = 0; byte < 256; ++byte) {
      const std::string after(1, static_cast<char>(byte));
      // Eight bytes and more after the literal's start, and fewer.
      expect_same("[" + literal + after + " , 1     ]");
      expect_same("{\"k\":" + literal + after + "       }");
      expect_same("[" + literal + after + "]");
      expect_same(literal + after);
    }
    for (std::size_t tail = 0; tail <= 9; ++tail) {
      const std::string spaces(tail, ' ');
      expect_same("[" + literal + spaces + "]");
      expect_same("[" + literal + "," + spaces + literal + "]" + spaces);
      expect_same("{\"k\":" + literal + spaces);
      expect_same(spaces + literal + spaces);
    }
  }
}

// Integers and decimals of every length around the ones read eight digits at a time, with
// and without sign, fraction and exponent, malformed ones, each followed by every kind of
// delimiter and placed at the end of the input.
TEST_P(IndexedTokenizer, NumbersOfEveryLength) {
  const std::string digits = "98765432109876543210123";
  std::vector<std::string> numbers = {"-",
                                      "-0",
                                      "0",
                                      "01",
                                      "-01.5",
                                      "1.",
                                      "1.e5",
                                      "1.5e3",
                                      "1.5E-3",
                                      "1.2.3",
                                      "-.5",
                                      ".5",
                                      "1e",
                                      "1e+",
                                      "0.1234567890123456789",
                                      "9007199254740993.0",
                                      "18446744073709551615",
                                      "18446744073709551616",
                                      "-9223372036854775808",
                                      "-9223372036854775809",
                                      "1-2",
                                      "1+2",
                                      "2x",
                                      "2/",
                                      "2:",
                                      "2.5/",
                                      "2/5",
                                      "2:5",
                                      "-/",
                                      "3.5x",
                                      "4.25.",
                                      "99999999.99999999"};
  for (std::size_t a = 1; a <= 20; ++a) {
    numbers.push_back(digits.substr(0, a));
    numbers.push_back("-" + digits.substr(a % 3, a));
    for (std::size_t b = 1; b + a <= 21; b += (a + b) % 4 + 1) {
      numbers.push_back(digits.substr(0, a) + "." + digits.substr(a, b));
      numbers.push_back("-" + digits.substr(3, a) + "." + digits.substr(1, b) + "e-2");
      numbers.push_back(digits.substr(2, a) + "." + std::string(b, '0'));
    }
  }
  for (const std::string& number : numbers) {
    for (const char* after :
         {"", ",", "]", " ", "}", "\n1", "\"\"", "e", "E5", ".", ", 0, 0, 0, 0, 0, 0, 0, 0, 0",
          ",                                                                0"}) {
      expect_same("[" + number + after + "]");
      expect_same("{\"n\":" + number + after);
      expect_same(number + after);
    }
  }
}

// A random document: objects, arrays and every kind of value, white space here and there.
class Generator {
 public:
  explicit Generator(unsigned seed) : rng_(seed) {}

  std::string document(std::size_t min_size) {
    std::string out = "[";
    while (out.size() < min_size) {
      if (out.size() > 1) out += ws() + ",";
      out += ws();
      value(out, 0);
    }
    out += ws() + "]";
    return out;
  }

 private:
  std::string ws() {
    switch (rng_() % 8) {
      case 0:
        return " ";
      case 1:
        return "\n" + std::string(rng_() % 70, ' ');
      case 2:
        return "\t\r\n";
      default:
        return "";
    }
  }
  std::string text() {
    static const char* pieces[] = {"a",
                                   "bc",
                                   "\\\"",
                                   "\\\\",
                                   "\\n",
                                   "\\u00e9",
                                   "\xc3\xa9",
                                   "\xe2\x82\xac",
                                   " ",
                                   "\\/",
                                   "0123456789abcdef0123456789abcdef"};
    std::string s;
    const std::size_t count = rng_() % 12;
    for (std::size_t i = 0; i < count; ++i) s += pieces[rng_() % std::size(pieces)];
    return "\"" + s + "\"";
  }
  void value(std::string& out, int depth) {
    const unsigned kind = rng_() % (depth > 6 ? 6 : 9);
    switch (kind) {
      case 0:
        out += text();
        break;
      case 1:
        out += std::to_string(static_cast<std::int64_t>(rng_()));
        break;
      case 2:
        out += std::to_string(static_cast<double>(rng_() % 100000) / 7.0);
        break;
      case 3:
        out += rng_() % 2 ? "true" : "false";
        break;
      case 4:
        out += "null";
        break;
      case 5:
        out += std::to_string(rng_() % 1000) + "e" + std::to_string(rng_() % 30);
        break;
      case 6:
      case 7: {
        out += "{";
        const std::size_t n = rng_() % 5;
        for (std::size_t i = 0; i < n; ++i) {
          if (i) out += ws() + ",";
          out += ws() + text() + ws() + ":" + ws();
          value(out, depth + 1);
        }
        out += ws() + "}";
        break;
      }
      default: {
        out += "[";
        const std::size_t n = rng_() % 5;
        for (std::size_t i = 0; i < n; ++i) {
          if (i) out += ws() + ",";
          out += ws();
          value(out, depth + 1);
        }
        out += ws() + "]";
        break;
      }
    }
  }

  std::mt19937 rng_;
};

// Valid documents of many windows, each of them cut short at many places.
TEST_P(IndexedTokenizer, GeneratedDocumentsAndTheirPrefixes) {
  for (unsigned seed = 0; seed < 40; ++seed) {
    Generator g(seed);
    const std::string doc = g.document(seed < 4 ? 40000 : 1 + seed * 150);
    expect_same(doc);
    const std::size_t step = doc.size() > 2000 ? 997 : 1;
    for (std::size_t cut = 0; cut < doc.size(); cut += step) expect_same(doc.substr(0, cut));
  }
}

// A fault after many valid tokens, in a later window: the same tokens up to it, then the
// same error as the portable kernel.
TEST_P(IndexedTokenizer, AFaultInALaterWindowAfterValidTokens) {
  const std::string faults[] = {std::string("\"control\x01 in a string\""),
                                std::string("\"tab\t\""),
                                "\"bad \xc3\x28 utf8\"",
                                "\"cut \xe2\x82\"",
                                "\"lone \x80\"",
                                "\"surrogate \xed\xa0\x80\"",
                                "\"escaped control \\\x02\"",
                                "\"escaped byte \\\xc3\xa9\"",
                                "tru",
                                "nul",
                                "01",
                                "1.",
                                "-",
                                "1e",
                                "\xc3\xa9",
                                "\x01",
                                "\\",
                                "}",
                                "]",
                                ":",
                                ",",
                                "[,",
                                "{1:2}",
                                "{\"a\" 1}",
                                "{\"a\":1 \"b\":2}",
                                "\"a\" \"b\"",
                                "1 2",
                                "truex",
                                "@"};
  Generator g(99);
  const std::string base = g.document(9000);
  for (std::size_t at :
       {std::size_t{4096} - 3, std::size_t{5000}, std::size_t{6143}, std::size_t{8191}}) {
    // A place in base between values: just after a comma of the outermost array.
    std::size_t cut = at;
    int depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < base.size(); ++i) {
      const char c = base[i];
      if (in_string) {
        if (c == '\\')
          ++i;
        else if (c == '"')
          in_string = false;
        continue;
      }
      if (c == '"') in_string = true;
      if (c == '[' || c == '{') ++depth;
      if (c == ']' || c == '}') --depth;
      if (c == ',' && depth == 1 && i >= at) {
        cut = i + 1;
        break;
      }
    }
    for (const std::string& f : faults) {
      for (std::size_t shift = 0; shift < 70; shift += 13) {
        const std::string doc =
            base.substr(0, cut) + std::string(shift, ' ') + f + "," + base.substr(cut);
        expect_same(doc);
        expect_same("{\"k\":" + doc + "}");
      }
    }
  }
}

// Nesting to the limit and past it, spread over several windows with white space.
TEST_P(IndexedTokenizer, DeepNestingAcrossWindows) {
  for (std::size_t depth : {JsonTokenIterator::kMaxDepth, JsonTokenIterator::kMaxDepth + 1}) {
    for (const char* ws : {"", " ", "\n          "}) {
      std::string doc;
      for (std::size_t i = 0; i < depth; ++i) doc += std::string(i % 2 ? "[" : "{\"k\":") + ws;
      doc += "\"deep\"";
      for (std::size_t i = depth; i-- > 0;) doc += std::string(ws) + (i % 2 ? "]" : "}");
      expect_same(doc);
    }
  }
}

// Documents with few entries, so that a window ends after its whole number of blocks rather
// than when its entries fill: lengths at and around the end of the first and second window
// and around the last whole block, with a string, a number, white space or non-ASCII text
// running up to the end of the input.
TEST_P(IndexedTokenizer, InputsEndingAtAndAroundTheWindowsAndTheirLastWholeBlocks) {
  constexpr std::size_t kWindow = 64 * 64;
  for (std::size_t total : {kWindow - 65, kWindow - 64, kWindow - 63, kWindow - 1, kWindow,
                            kWindow + 1, kWindow + 31, kWindow + 63, kWindow + 64, kWindow + 65,
                            2 * kWindow - 1, 2 * kWindow, 2 * kWindow + 1, 2 * kWindow + 40}) {
    // A long string first, then a tail of each kind up to `total` bytes.
    for (int kind = 0; kind < 4; ++kind) {
      std::string tail;
      switch (kind) {
        case 0:
          tail = ",\"tail string\"]";
          break;
        case 1:
          tail = ",-1234.5678]";
          break;
        case 2:
          tail = ",true]      ";
          break;
        default:
          tail = ",\"caf\xc3\xa9 \xe2\x82\xac\"]";
          break;
      }
      const std::string head = "[\"";
      const std::size_t fill = total - head.size() - 1 - tail.size();
      std::string doc = head + std::string(fill, 'a') + "\"" + tail;
      ASSERT_EQ(doc.size(), total);
      expect_same(doc);
      // The same with the last byte cut off: an unfinished document.
      expect_same(doc.substr(0, total - 1));
    }
  }
}

// Random bytes from a JSON alphabet: mostly errors, at every place.
TEST_P(IndexedTokenizer, RandomBytesFromTheJsonAlphabet) {
  const std::string alphabet = "{}[]:,\"\\ \n0123456789-.eEtrufalsn\x01\xc3\xa9\x80";
  std::mt19937 rng(5);
  for (int round = 0; round < 3000; ++round) {
    std::string doc;
    const std::size_t n = rng() % 300;
    for (std::size_t i = 0; i < n; ++i) doc += alphabet[rng() % alphabet.size()];
    expect_same(doc);
    expect_same("[\"" + doc);
  }
}

INSTANTIATE_TEST_SUITE_P(Kernels, IndexedTokenizer,
                         ::testing::Values(StringScanKernel::Avx2Index,
                                           StringScanKernel::Avx512Index),
                         [](const auto& info) {
                           return std::string(info.param == StringScanKernel::Avx2Index ? "Avx2"
                                                                                        : "Avx512");
                         });

}  // namespace
