#include "platform_regex/regex.hpp"

#include <gtest/gtest.h>

namespace platform_regex {
namespace {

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
      {"\\w+", "é", true},                   // Unicode classes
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
  auto bad = RegexSet::compile({"^a$", "(b"});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().display(), "regex parse error at offset 2: missing closing parenthesis");
}

}  // namespace
}  // namespace platform_regex
