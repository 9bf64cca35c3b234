/*
 * Checks the matching rules through tables of pattern, text and expected result, then the sets,
 * replacement, escaping and error texts. Each test compiles its own expressions, so none depends
 * on another.
 */
#include "platform_regex/regex.hpp"

#include <gtest/gtest.h>

namespace platform_regex {
namespace {

// The localhost cases show why a host pattern needs its group: "localhost$" alone accepts
// "evillocalhost", while "(^|\\.)" asks for the start or a dot before the name.
TEST(Regex, MatchesAnywhereUnlessAnchored) {
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  } cases[] = {
      {"localhost$", "localhost", true},
      {"localhost$", "evillocalhost", true},
      {"(^|\\.)localhost$", "evillocalhost", false},
      {"(^|\\.)localhost$", "app.localhost", true},
      {"^127\\.0\\.0\\.1$", "127.0.0.1", true},
      {"^127\\.0\\.0\\.1$", "127.0.0.10", false},
      {"^localhost$", "LOCALHOST", false},  // case-sensitive
      {"\\w+", "é", true},                  // Unicode classes
  };
  for (const auto& c : cases) {
    auto re = Regex::compile(c.pattern);
    ASSERT_TRUE(re) << c.pattern;
    EXPECT_EQ(re->is_match(c.text), c.match) << c.pattern << " on " << c.text;
  }
  auto re = Regex::compile(".");
  EXPECT_FALSE(re->is_match("\xff"));  // not UTF-8
}

TEST(Regex, ASetMatchesWhenAnyMemberDoesAndReportsABadPattern) {
  auto set = RegexSet::compile({"^a$", "^b$"});
  ASSERT_TRUE(set);
  EXPECT_TRUE(set->is_match("b"));
  EXPECT_FALSE(set->is_match("c"));
  // The offset 2 is the end of "(b", where the parenthesis is missed; the valid pattern before it
  // does not count.
  auto bad = RegexSet::compile({"^a$", "(b"});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().display(), "regex parse error at offset 2: missing closing parenthesis");
  // Callers log it through the error base: the same text.
  const base_error::StdError& as_base = bad.error();
  EXPECT_EQ(base_error::error_chain(as_base),
            "regex parse error at offset 2: missing closing parenthesis");
}

TEST(Regex, LineEndsAndWhiteSpaceFollowTheProductRules) {
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  } cases[] = {
      {"a$", "a\n", false},  // "$" is the very end without (?m)
      {"(?m)a$", "a\nb", true},
      {"(?m)a$", "a\r\nb", false},       // only line feed ends a line
      {"(?m)^$", "a\n", true},           // an empty line after the final line feed
      {"^\\s+$", "\u00a0\u2003", true},  // Unicode white space
      {"(?mi)^\\s*#\\s*jov ignore", "x\n  # JOV IGNORE this", true},
  };
  for (const auto& c : cases) {
    auto re = Regex::compile(c.pattern);
    ASSERT_TRUE(re) << c.pattern;
    EXPECT_EQ(re->is_match(c.text), c.match) << c.pattern;
  }
}

TEST(Regex, ReplaceAllTakesEveryMatchLiterallyAndEscapeQuotesTheSpecialCharacters) {
  // Removes blank lines and comment lines. \s also matches line feeds, so the empty line and the
  // one with two spaces go in a single match.
  auto filter = Regex::compile("(?m)^\\s*(#.*)?\\n");
  ASSERT_TRUE(filter);
  EXPECT_EQ(filter->replace_all("#!/bin/zsh\n\n  \nls\n# c\necho $1\n"), "ls\necho $1\n");
  auto dollar = Regex::compile("x");
  // "$1" and the backslash would be special in a substitution that was not literal.
  EXPECT_EQ(dollar->replace_all("axbx", "$1\\"), "a$1\\b$1\\");
  // The result is far longer than the text, which forces replace_all into its second attempt.
  EXPECT_EQ(dollar->replace_all(std::string(1000, 'x'), "yy"), std::string(2000, 'y'));
  EXPECT_EQ(dollar->replace_all("x\xff"), "x\xff");  // not UTF-8: unchanged

  EXPECT_EQ(escape("# a.b+c*d?(e)|[f]{g}^h$i#j&k-l~m\\n \"/%"),
            "\\# a\\.b\\+c\\*d\\?\\(e\\)\\|\\[f\\]\\{g\\}\\^h\\$i\\#j\\&k\\-l\\~m\\\\n \"/%");
  // Full of special characters, so it matches itself only if escape() quotes them all. The anchors
  // make the added "x" fail.
  const std::string line = "[[ -f \"${HOME}/.x/a-b.sh\" ]] && builtin source ~/q";
  auto literal = Regex::compile("^" + escape(line) + "$");
  ASSERT_TRUE(literal);
  EXPECT_TRUE(literal->is_match(line));
  EXPECT_FALSE(literal->is_match(line + "x"));
}

}  // namespace
}  // namespace platform_regex
