/*
 * Checks Env against the process's environment, which ScopedEnv changes, and against fakes built
 * from a map. The real cases cover the difference between a missing and a non-UTF-8 value and the
 * fallback for an empty HOME. The fake cases show that nothing leaks in from the process and that
 * copies share state. A table then runs the value matching through in_mirrowen.
 */
#include "jov_os_shim/env.hpp"

#include <gtest/gtest.h>

#include "test_support/scoped_env.hpp"

namespace jov_os_shim::env {
namespace {

using test_support::ScopedEnv;

TEST(RealEnv, GetTellsMissingFromNonUnicode) {
  ScopedEnv scoped;
  // The byte 0xff can occur nowhere in UTF-8, so get must refuse this value while get_os returns
  // it unchanged.
  scoped.set("JOV_TEST_TEXT", "hello").set("JOV_TEST_BYTES", "a\xff").unset("JOV_TEST_NONE");
  Env env = Env::real();
  EXPECT_EQ(env.get("JOV_TEST_TEXT").value(), "hello");

  auto bytes = env.get("JOV_TEST_BYTES");
  ASSERT_FALSE(bytes.has_value());
  EXPECT_EQ(bytes.error().kind(), EnvError::Kind::NotUnicode);
  EXPECT_EQ(bytes.error().raw(), "a\xff");
  EXPECT_EQ(env.get_os("JOV_TEST_BYTES").value(), "a\xff");

  auto none = env.get("JOV_TEST_NONE");
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().kind(), EnvError::Kind::NotPresent);
  EXPECT_EQ(none.error().display(), "environment variable not found");
  EXPECT_FALSE(env.get_os("JOV_TEST_NONE").has_value());
  // With A set to "B=...", a plain getenv could answer for "A=B", so such a name is refused before
  // the lookup.
  EXPECT_FALSE(env.get_os("A=B").has_value());
}

TEST(RealEnv, HomeFallsBackToTheUserDatabaseWhenHomeIsEmpty) {
  ScopedEnv scoped;
  scoped.set("HOME", "");
  auto home = Env::real().home();
  ASSERT_TRUE(home.has_value());
  EXPECT_FALSE(home->empty());
}

TEST(FakeEnv, ReadsOnlyItsMap) {
  Env env = Env::fake({{"HOME", "/home/fake"}, {"APPIMAGE", ""}}, "/work");
  EXPECT_EQ(env.home().value(), "/home/fake");
  EXPECT_EQ(env.current_dir().value(), "/work");
  EXPECT_TRUE(env.in_appimage());  // set, even to the empty text
  // PATH is normally set in the process, so finding it here would mean the fake had read the real
  // environment.
  EXPECT_FALSE(env.get("PATH").has_value());
  EXPECT_FALSE(env.get_os("\xff").has_value());

  Env copy = env;
  copy.remove("HOME");
  EXPECT_FALSE(env.home().has_value());  // copies share their state
  EXPECT_FALSE(Env::fake().in_appimage());
}

TEST(Env, MirrowenDetection) {
  struct Case {
    std::optional<std::string> value;
    bool expected;
  };
  // nullopt leaves the variable unset, whereas "" sets it to the empty text; both must give false.
  const Case cases[] = {
      {" Mirrowen\n", true},
      {"mirrowen", true},
      {"MIRROWEN", true},
      {"mirrowen-1", false},
      {"mirrowe", false},
      {std::nullopt, false},
      {"", false},
      {"\t mirrowen \r\n", true},
      // The whole Unicode white-space set is trimmed: em space, ideographic space, narrow
      // no-break space, medium mathematical space, ogham space mark, no-break space.
      {"\xE2\x80\x83mirrowen\xE3\x80\x80", true},
      {"\xE2\x80\xAFmirrowen\xE2\x81\x9F", true},
      {"\xE1\x9A\x80\xC2\xA0mirrowen\xE2\x80\x8A", true},
      // A zero-width space is no white space; nor is an invalid byte.
      {"\xE2\x80\x8Bmirrowen", false},
      {"mirrowen\xff", false},
  };
  for (const auto& c : cases) {
    // A fresh fake for each case keeps one value from reaching the next.
    Env env = Env::fake();
    if (c.value) env.set("TAZU_EXECUTION_ENV", *c.value);
    EXPECT_EQ(env.in_mirrowen(), c.expected) << (c.value ? *c.value : "<unset>");
  }
}

}  // namespace
}  // namespace jov_os_shim::env
