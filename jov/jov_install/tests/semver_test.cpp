/*
 * Checks the version parser, its error messages and the ordering of parsed versions. Texts are
 * parsed and written back to show that nothing is lost, malformed ones must give an exact message,
 * and a sorted list is compared pair by pair.
 */
#include "jov_install/semver.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace jov_install::semver {
namespace {

TEST(Semver, ReadsAndWritesTheStrictGrammar) {
  // The first number of the sixth text is the largest 64-bit value. Leading zeros are kept in
  // build metadata, as in "build.001", and a hyphen may stand inside an identifier.
  for (std::string text : {"0.0.0", "1.12.7", "1.12.8-beta.1", "1.0.0-alpha-1.x", "1.0.0+build.001",
                           "18446744073709551615.0.1", "1.0.0-0.3.7+exp.sha.5114f85"}) {
    auto v = parse(text);
    ASSERT_TRUE(v) << text << ": " << v.error().display();
    EXPECT_EQ(v->to_string(), text);
  }
  auto v = parse("1.12.8-beta.1+b7");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->major, 1u);
  EXPECT_EQ(v->minor, 12u);
  EXPECT_EQ(v->patch, 8u);
  // Identifiers are stored as text without the leading '-' or '+', and numeric ones such as "1"
  // stay text too.
  EXPECT_EQ(v->pre, (std::vector<std::string>{"beta", "1"}));
  EXPECT_EQ(v->build, (std::vector<std::string>{"b7"}));
}

TEST(Semver, RefusesWhatTheGrammarDoesNotAllow) {
  // Unlike build metadata, a numeric pre-release identifier may not start with zero.
  // 18446744073709551616 is one more than 64 bits can hold.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "empty string, expected a semver version"},
      {"1.2", "unexpected end of input after minor version number"},
      {"1.2.3.4", "unexpected character '.' after patch version number"},
      {"01.2.3", "invalid leading zero in major version number"},
      {"1.2.3-01", "invalid leading zero in pre-release identifier"},
      {"1.2.3-", "empty identifier segment in pre-release identifier"},
      {"1.2.3-a..b", "empty identifier segment in pre-release identifier"},
      {"1.2.3+", "empty identifier segment in build metadata"},
      {"v1.2.3", "unexpected character 'v' while parsing major version number"},
      {" 1.2.3", "unexpected character ' ' while parsing major version number"},
      {"1.2.3 ", "unexpected character ' ' after patch version number"},
      {"18446744073709551616.0.0", "value of major version number exceeds u64::MAX"},
      {"1.2.3-a_b", "unexpected character '_' after patch version number"},
  };
  for (const auto& [text, message] : cases) {
    auto v = parse(text);
    ASSERT_FALSE(v) << text;
    EXPECT_EQ(v.error().display(), message) << text;
  }
}

TEST(Semver, OrdersByPrecedenceThenBuild) {
  // Each is lower than the next.
  const std::vector<std::string> ascending = {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta",
                                              "1.0.0-beta",  "1.0.0-beta.2",  "1.0.0-beta.11",
                                              "1.0.0-rc.1",  "1.0.0",         "1.0.0+1",
                                              "1.0.0+2",     "1.0.0+10",      "1.0.0+a",
                                              "1.0.1",       "1.2.0",         "1.12.7-beta.1",
                                              "1.12.7",      "1.12.8-beta.1", "2.0.0"};
  // Checking neighbours in both directions covers the chain. Numeric identifiers compare as
  // numbers, so beta.2 comes before beta.11 and +2 before +10, and they rank below words.
  for (size_t i = 0; i + 1 < ascending.size(); ++i) {
    const Version a = *parse(ascending[i]);
    const Version b = *parse(ascending[i + 1]);
    EXPECT_LT(a, b) << ascending[i] << " < " << ascending[i + 1];
    EXPECT_GT(b, a);
  }
  // Both are the number 1; the extra leading zeros break the tie, so the two are not equal.
  EXPECT_EQ(*parse("1.0.0+001") <=> *parse("1.0.0+1"), std::strong_ordering::greater);
}

}  // namespace
}  // namespace jov_install::semver
