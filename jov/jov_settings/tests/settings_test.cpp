/*
 * Checks what typed reads of the settings give when a key is missing, holds another JSON type or
 * sits in a file that does not parse, and how key bindings are gathered from the same store. The
 * tests that read a file create a TempHome first and then write below it, because the accessors
 * take no path and find the file through that home. The error tests need no file: they compare the
 * texts of error values built on the spot.
 */
#include "jov_settings/settings.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "test_support.hpp"

namespace jov_settings {
namespace {

using nlohmann::json;
using testing::TempHome;
using testing::write_file;

// One file with a value of every kind, read through both backings.
class TypedSettings : public ::testing::TestWithParam<bool> {
 protected:
  // home_ is constructed before SetUp runs and drops a global map left by an earlier test, so the
  // run with parameter false really reads the file.
  void SetUp() override {
    write_file(home_.settings_file(), R"({
      "bool.true": true, "bool.string": "true", "bool.number": 1,
      "int.neg": -5, "int.float": 3.0, "int.max": 9223372036854775807,
      "int.over": 9223372036854775808, "int.digits": "12",
      "str.plain": "dark", "str.number": 5, "str.object": {"a": 1}, "str.null": null
    })");
    // The load has to come after the write, since it must pick up the values above.
    if (GetParam()) {
      ASSERT_TRUE(OldSettings::load_into_global());
    }
  }
  TempHome home_;
};

TEST_P(TypedSettings, GettersNeverConvertBetweenTypes) {
  EXPECT_TRUE(settings::get_bool_or("bool.true", false));
  // The fallback is the opposite of what converting "true" would give, so false here can only be
  // the fallback.
  EXPECT_FALSE(settings::get_bool_or("bool.string", false));
  EXPECT_TRUE(settings::get_bool_or("bool.number", true));
  EXPECT_TRUE(settings::get_bool_or("missing", true));

  EXPECT_EQ(settings::get_int("int.neg").value(), -5);
  // The outer result succeeds and the inner optional is empty: a wrong type is no error. 3.0 is
  // whole, yet it was parsed as a float and so does not count as an integer.
  EXPECT_EQ(settings::get_int("int.float").value(), std::nullopt);
  EXPECT_EQ(settings::get_int("int.max").value(), INT64_MAX);
  // This is INT64_MAX + 1. The parser still holds it as an unsigned number, and the getter must
  // not wrap it to a negative one.
  EXPECT_EQ(settings::get_int("int.over").value(), std::nullopt);
  EXPECT_EQ(settings::get_int("int.digits").value(), std::nullopt);
  EXPECT_EQ(settings::get_int_or("int.float", 7), 7);
  EXPECT_EQ(settings::get_int_or("int.neg", 7), -5);

  EXPECT_EQ(settings::get_string("str.plain").value(), "dark");
  EXPECT_EQ(settings::get_string("str.number").value(), std::nullopt);
  EXPECT_EQ(settings::get_string("str.object").value(), std::nullopt);
  // For a string read, a stored null looks the same as a missing key; get_value below tells the
  // two apart.
  EXPECT_EQ(settings::get_string_opt("str.null"), std::nullopt);
  EXPECT_EQ(settings::get_string_opt("str.plain"), "dark");

  EXPECT_EQ(settings::get_value("str.object").value(), json({{"a", 1}}));
  EXPECT_EQ(settings::get_value("str.null").value(), json(nullptr));  // present null
  EXPECT_EQ(settings::get_value("missing").value(), std::nullopt);
  // A default-made handle reads the same store as the free functions, under either backing.
  EXPECT_EQ(settings::Settings().get_string("str.plain").value(), "dark");
}

INSTANTIATE_TEST_SUITE_P(Backing, TypedSettings, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Global" : "File"; });

// "{" is not valid JSON. Getters with a fallback or a plain optional swallow that error, while
// those returning a result pass it on as JsonError.
TEST(Settings, UnreadableFileGivesDefaultsAndErrors) {
  TempHome home;
  write_file(home.settings_file(), "{");
  EXPECT_EQ(settings::get_int_or("autocomplete.height", 140), 140);
  EXPECT_TRUE(settings::get_bool_or("app.launchOnStartup", true));
  EXPECT_EQ(settings::get_string_opt("app.theme"), std::nullopt);
  EXPECT_EQ(settings::get_value("k").error().kind(), Error::Kind::JsonError);
  EXPECT_EQ(settings::get_int("k").error().kind(), Error::Kind::JsonError);
  EXPECT_EQ(settings::Settings().get_string("k").error().kind(), Error::Kind::JsonError);
}

TEST(Settings, HandleWithOwnMapNeverTouchesTheStore) {
  TempHome home;
  write_file(home.settings_file(), "{");  // the store would fail
  // The handle answers from this map alone; a read that reached the broken file would come back as
  // an error, and value() would not succeed.
  auto handle = settings::Settings::with_map({{"a", "x"}, {"n", 1}});
  EXPECT_EQ(handle.get_value("a").value(), json("x"));
  EXPECT_EQ(handle.get_string("n").value(), std::nullopt);
  EXPECT_EQ(handle.get_value("missing").value(), std::nullopt);
}

TEST(Settings, ErrorTexts) {
  EXPECT_EQ(Error::poisoned_lock().display(), "poisoned lock: another task failed inside");
  EXPECT_EQ(Error::poisoned_lock().kind(), Error::Kind::PoisonError);
  EXPECT_EQ(Error::settings_not_object().display(), "settings file is not a json object");
  EXPECT_EQ(Error::memory_backend_not_used().display(), "memory backend is not used");
  EXPECT_EQ(Error::db_open("x").display(), "Failed to open database: x");
}

// error_chain joins an error's text with those of its sources. A wrapper that also listed the
// wrapped error as its source would print the text twice; the last case must give "write failed:
// disk gone" with each part once.
TEST(Settings, AWrappedErrorShowsItsOwnTextOnceInAChain) {
  auto cause = std::make_shared<jov_os_shim::IoError>(
      jov_os_shim::IoError::custom(jov_os_shim::IoErrorKind::Other, "disk gone"));
  // Optional parts vanish together with their separators: no position leaves just the message, and
  // no detail leaves no trailing colon.
  const struct {
    Error error;
    std::string chain;
  } cases[] = {
      {error::JsonError("expected value", 3, 7), "expected value at line 3 column 7"},
      {error::JsonError("expected value", std::nullopt, std::nullopt), "expected value"},
      {error::SqliteError(1555, "UNIQUE constraint failed: state.key"),
       "UNIQUE constraint failed: state.key"},
      {error::PoolError("unable to open database file"),
       "timed out waiting for connection: unable to open database file"},
      {error::PoolError(std::nullopt), "timed out waiting for connection"},
      {jov_os_shim::IoError::custom(jov_os_shim::IoErrorKind::Other, "write failed", cause),
       "write failed: disk gone"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(jov_os_shim::error_chain(c.error), c.chain) << c.error.debug();
  }
}

// An entry counts when its key starts with "autocomplete.keybindings.", dot included, and its
// value is a string. The rest of the key becomes the binding, so a key that ends at the dot gives
// an empty one.
TEST(KeyBindings, CollectsStringEntriesUnderTheProductPrefix) {
  TempHome home;
  write_file(home.settings_file(), R"({
    "autocomplete.keybindings.\t": "insert",
    "autocomplete.keybindings.": "empty",
    "autocomplete.keybindings.control+n": "next",
    "autocomplete.keybindings.number": 5,
    "autocompletx.keybindings.a": "wrong product",
    "autocomplete.keybinding.a": "wrong part",
    "autocomplete.keybindingsX": "no dot",
    "autocomplete.height": 140
  })");
  auto found = keybindings::KeyBindings::load_from_settings("autocomplete");
  ASSERT_TRUE(found) << found.error().display();
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const auto& binding : found->bindings) pairs.emplace_back(binding.binding, binding.action);
  // The result is in key order, not file order: the empty binding comes first although the tab
  // entry is written above it. The \t in the raw string is a JSON escape and arrives as a real
  // tab.
  EXPECT_THAT(pairs,
              ::testing::ElementsAre(std::pair<std::string, std::string>{"", "empty"},
                                     std::pair<std::string, std::string>{"\t", "insert"},
                                     std::pair<std::string, std::string>{"control+n", "next"}));
}

TEST(KeyBindings, EmptySettingsAndLoadErrors) {
  TempHome home;
  // No settings file has been written yet; that counts as empty settings, not as a failure.
  auto none = keybindings::KeyBindings::load_from_settings("autocomplete");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->bindings.empty());
  // This parses, but the top level is an array where an object is needed, and the load reports it
  // as JsonError.
  write_file(home.settings_file(), "[]");
  auto failed = keybindings::KeyBindings::load_from_settings("autocomplete");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), Error::Kind::JsonError);
}

}  // namespace
}  // namespace jov_settings
