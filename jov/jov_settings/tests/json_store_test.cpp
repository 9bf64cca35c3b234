#include "jov_settings/json_store.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "jov_settings/settings.hpp"
#include "test_support.hpp"

namespace jov_settings {
namespace {

using nlohmann::json;
using ::testing::ElementsAre;
using testing::file_mode;
using ::testing::HasSubstr;
using testing::read_file;
using testing::TempHome;
using testing::write_file;

unsigned current_umask() {
  mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

struct WriteCase {
  std::string name;
  std::vector<std::pair<std::string, json>> writes;  // a null key removes
  std::string expected;
};

void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.name; }

class SettingsFileBytes : public ::testing::TestWithParam<WriteCase> {};

// Every write of the accessors rewrites the whole file; the bytes are the product's format.
TEST_P(SettingsFileBytes, FileHoldsExactBytes) {
  TempHome home;
  for (const auto& [key, value] : GetParam().writes) {
    if (value.is_discarded()) {
      ASSERT_TRUE(settings::remove_value(key));
    } else {
      ASSERT_TRUE(settings::set_value(key, value)) << key;
    }
  }
  EXPECT_EQ(read_file(home.settings_file()), GetParam().expected);
}

const json kRemove = json(json::value_t::discarded);

INSTANTIATE_TEST_SUITE_P(
    Writes, SettingsFileBytes,
    ::testing::Values(
        WriteCase{"NestedLayout",
                  {{"b", 1}, {"a", json{{"y", true}, {"x", json::array()}}}},
                  "{\n  \"a\": {\n    \"x\": [],\n    \"y\": true\n  },\n  \"b\": 1\n}"},
        WriteCase{"EmptyAfterRemove", {{"k", 1}, {"k", kRemove}}, "{}"},
        WriteCase{"RemoveMissingKeepsContent",
                  {{"a", "x"}, {"missing", kRemove}},
                  "{\n  \"a\": \"x\"\n}"},
        WriteCase{"ByteOrderOfKeys",
                  {{"app.theme", "dark"}, {"app.beta", false}, {"Zed", 1}, {"app.Theme", 2}},
                  "{\n  \"Zed\": 1,\n  \"app.Theme\": 2,\n  \"app.beta\": false,\n"
                  "  \"app.theme\": \"dark\"\n}"},
        WriteCase{"DottedKeysStayFlat",
                  {{"autocomplete.height", 140}},
                  "{\n  \"autocomplete.height\": 140\n}"},
        WriteCase{"ReplaceKeepsOneMember", {{"k", 1}, {"k", "two"}}, "{\n  \"k\": \"two\"\n}"},
        WriteCase{"NumberForms",
                  {{"float", 0.5}, {"neg", -5}, {"big", 18446744073709551615ULL}, {"whole", 3.0}},
                  "{\n  \"big\": 18446744073709551615,\n  \"float\": 0.5,\n  \"neg\": -5,\n"
                  "  \"whole\": 3.0\n}"},
        WriteCase{"StringEscapes",
                  {{"s", "q\"b\\n\nt\t\x01 \xC3\xA9\xE2\x82\xAC"}},
                  "{\n  \"s\": \"q\\\"b\\\\n\\nt\\t\\u0001 \xC3\xA9\xE2\x82\xAC\"\n}"},
        WriteCase{"NullAndArrays",
                  {{"n", nullptr}, {"list", json::array({1, json::object(), json::array({2})})}},
                  "{\n  \"list\": [\n    1,\n    {},\n    [\n      2\n    ]\n  ],\n"
                  "  \"n\": null\n}"}),
    [](const auto& info) { return info.param.name; });

TEST(SettingsFile, MissingFileIsCreatedWithEmptyObject) {
  TempHome home;
  auto map = OldSettings::load_from_file();
  ASSERT_TRUE(map) << map.error().display();
  EXPECT_TRUE(map->empty());
  EXPECT_EQ(read_file(home.settings_file()), "{}");
  EXPECT_EQ(file_mode(home.settings_file()), 0666u & ~current_umask());
  EXPECT_EQ(file_mode(home.data_dir()), 0777u & ~current_umask());
}

TEST(SettingsFile, SaveThatCreatesTheFileUses0600) {
  TempHome home;
  std::filesystem::path path = home.data_dir() / "nested" / "settings.json";
  auto ok = settings_file::write(path, [] {
    static const SettingsMap map{{"a", 1}};
    return MapRef(map);
  });
  ASSERT_TRUE(ok) << ok.error().display();
  EXPECT_EQ(read_file(path), "{\n  \"a\": 1\n}");
  EXPECT_EQ(file_mode(path), 0600u & ~current_umask());
}

TEST(SettingsFile, SaveKeepsPermissionsOfExistingFile) {
  TempHome home;
  write_file(home.settings_file(), "{}");
  ::chmod(home.settings_file().c_str(), 0640);
  ASSERT_TRUE(settings::set_value("a", 1));
  EXPECT_EQ(file_mode(home.settings_file()), 0640u);
}

struct MalformedCase {
  std::string name;
  std::string content;
  std::string position;  // " at line L column C" expected at the end of the text
};

void PrintTo(const MalformedCase& c, std::ostream* os) { *os << c.name; }

class MalformedSettingsFile : public ::testing::TestWithParam<MalformedCase> {};

// A file that is not one JSON object is a JsonError (never SettingsNotObject), and neither a
// read nor a failed write changes it.
TEST_P(MalformedSettingsFile, IsJsonErrorAndLeftUnchanged) {
  TempHome home;
  write_file(home.settings_file(), GetParam().content);

  auto map = OldSettings::load_from_file();
  ASSERT_FALSE(map);
  EXPECT_EQ(map.error().kind(), Error::Kind::JsonError);
  EXPECT_THAT(map.error().display(), ::testing::EndsWith(GetParam().position));

  auto set = settings::set_value("a", 1);
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error().kind(), Error::Kind::JsonError);
  auto removed = settings::remove_value("a");
  ASSERT_FALSE(removed);
  EXPECT_EQ(read_file(home.settings_file()), GetParam().content);
}

INSTANTIATE_TEST_SUITE_P(
    Contents, MalformedSettingsFile,
    ::testing::Values(
        MalformedCase{"Empty", "", " at line 1 column 0"},
        MalformedCase{"Array", "[1]", " at line 1 column 1"},
        MalformedCase{"BareNumber", "\n 5", " at line 2 column 2"},
        MalformedCase{"TrailingCharacters", "{\"a\": 1}\n x", " at line 2 column 2"},
        MalformedCase{"TrailingComma", "{\"a\": 1,}", " at line 1 column 9"},
        MalformedCase{"InvalidUtf8", "{\"a\": \"\xFF\"}", " at line 1 column 8"},
        MalformedCase{"Comment", "{} // note", " at line 1 column 4"},
        MalformedCase{"Truncated", "{\"a\": ", " at line 1 column 6"},
        // nlohmann::json stops reading at a NUL byte; what follows must not
        // be dropped silently.
        MalformedCase{"NulAfterObject", std::string("{\"a\": 1}\0junk", 13), " at line 1 column 9"},
        MalformedCase{"NulInPlaceOfValue", std::string("{\"a\": \0}", 8), " at line 1 column 7"},
        // Writing back recurses per level: 129 levels are refused on reading.
        MalformedCase{"NestedTooDeep", "{\"a\": " + std::string(128, '[') + "]",
                      " at line 1 column 134"},
        MalformedCase{"SyntaxErrorBeforeDeepNesting", "{\"a\" 1, \"b\": " + std::string(200, '['),
                      " at line 1 column 6"}),
    [](const auto& info) { return info.param.name; });

TEST(SettingsFile, NestingLimitCountsOnlyBracketsOutsideStrings) {
  const std::string deepest = "{\"a\": " + std::string(127, '[') + std::string(127, ']') + "}";
  EXPECT_TRUE(settings_file::parse(deepest));
  const std::string in_string = "{\"a\": \"" + std::string(300, '[') + "\\\"\"}";
  auto map = settings_file::parse(in_string);
  ASSERT_TRUE(map);
  EXPECT_EQ(map->at("a"), std::string(300, '[') + "\"");

  auto deep =
      settings_file::parse("{\"a\": " + std::string(128, '[') + std::string(128, ']') + "}");
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().display(), "recursion limit exceeded at line 1 column 134");
}

TEST(SettingsFile, EmptyFileErrorText) {
  auto map = settings_file::parse("");
  ASSERT_FALSE(map);
  EXPECT_EQ(map.error().display(),
            "syntax error while parsing value - unexpected end of input; expected '[', '{', or "
            "a literal at line 1 column 0");
  auto array = settings_file::parse("[]");
  ASSERT_FALSE(array);
  EXPECT_EQ(array.error().display(), "invalid type: array, expected a map at line 1 column 1");
}

TEST(SettingsFile, AcceptsAnyLayoutDuplicatesAndTrailingWhitespace) {
  TempHome home;
  write_file(home.settings_file(), "  {\"b\":1,\n\"a\" : 2, \"b\": 3}  \n\r\n\t");
  auto map = OldSettings::load_from_file();
  ASSERT_TRUE(map) << map.error().display();
  EXPECT_EQ(json(*map), (json{{"a", 2}, {"b", 3}}));
  ASSERT_TRUE(settings::set_value("c", true));
  EXPECT_EQ(read_file(home.settings_file()), "{\n  \"a\": 2,\n  \"b\": 3,\n  \"c\": true\n}");
}

TEST(SettingsFile, PathIsInTheDataDirectory) {
  TempHome home;
  auto path = JsonStore::path();
  ASSERT_TRUE(path);
  EXPECT_EQ(*path, home.settings_file());
}

TEST(FileStore, SetAndRemoveDoNotTouchTheFileUntilSaved) {
  TempHome home;
  write_file(home.settings_file(), "{\"a\": 1}");
  auto store = OldSettings::load();
  ASSERT_TRUE(store);
  EXPECT_FALSE(store->is_global());
  store->set("b", "x");
  EXPECT_EQ(store->remove("a"), json(1));
  EXPECT_EQ(store->remove("missing"), std::nullopt);
  EXPECT_EQ(read_file(home.settings_file()), "{\"a\": 1}");
  EXPECT_EQ(store->get_string("b"), "x");
  ASSERT_TRUE(store->save_to_file());
  EXPECT_EQ(read_file(home.settings_file()), "{\n  \"b\": \"x\"\n}");
}

TEST(FileStore, GetStringNeverConverts) {
  TempHome home;
  write_file(home.settings_file(), R"({"n": 5, "t": true, "s": "5", "o": {}})");
  auto store = OldSettings::load();
  ASSERT_TRUE(store);
  EXPECT_EQ(store->get_string("n"), std::nullopt);
  EXPECT_EQ(store->get_string("t"), std::nullopt);
  EXPECT_EQ(store->get_string("o"), std::nullopt);
  EXPECT_EQ(store->get_string("missing"), std::nullopt);
  EXPECT_EQ(store->get_string("s"), "5");
}

TEST(GlobalStore, ReadsFromMemoryAndEveryWriteKeepsWhatAnotherProgramWrote) {
  TempHome home;
  write_file(home.settings_file(), R"({"a": 1})");
  ASSERT_TRUE(OldSettings::load_into_global());

  // Another program changes the file: reads come from memory until the file is read again.
  write_file(home.settings_file(), R"({"a": 2, "other": true})");
  EXPECT_EQ(settings::get_value("a").value(), json(1));

  auto store = OldSettings::load();
  ASSERT_TRUE(store);
  EXPECT_TRUE(store->is_global());
  store->set("b", "x");
  EXPECT_EQ(settings::get_string("b").value(), "x");  // visible before any save
  EXPECT_EQ(read_file(home.settings_file()), R"({"a": 2, "other": true})");

  // A write reads the file, changes it and writes it under one hold of the locks: the other
  // program's keys stay, and the file's content becomes the process's map.
  ASSERT_TRUE(settings::set_value("c", false));
  EXPECT_EQ(read_file(home.settings_file()),
            "{\n  \"a\": 2,\n  \"c\": false,\n  \"other\": true\n}");
  EXPECT_EQ(settings::get_value("a").value(), json(2));
  EXPECT_EQ(settings::get_value("b").value(), std::nullopt);

  write_file(home.settings_file(), R"({"a": 3, "c": false})");
  ASSERT_TRUE(settings::remove_value("c"));
  EXPECT_EQ(read_file(home.settings_file()), "{\n  \"a\": 3\n}");

  // What the file watcher does on a change: the file's content becomes the global map.
  write_file(home.settings_file(), R"({"a": 4, "new": "n"})");
  auto refreshed = OldSettings::refresh_global();
  ASSERT_TRUE(refreshed);
  EXPECT_EQ(refreshed->size(), 2u);
  EXPECT_EQ(settings::get_value("a").value(), json(4));
  EXPECT_EQ(settings::get_string("new").value(), "n");
  // A file that does not read leaves the global map as it was.
  write_file(home.settings_file(), "{ half an edit");
  EXPECT_FALSE(OldSettings::refresh_global());
  EXPECT_EQ(settings::get_value("a").value(), json(4));
}

// A change that cannot be written stays: reads see it, the file watcher's refresh keeps it
// over what another program wrote, and the next write that succeeds saves it.
TEST(GlobalStore, AChangeThatCouldNotBeWrittenIsKeptUntilASaveSucceeds) {
  TempHome home;
  write_file(home.settings_file(), R"({"a": 1, "gone": true})");
  ASSERT_TRUE(OldSettings::load_into_global());

  // A folder in the file's place: nothing can be written there.
  std::filesystem::remove(home.settings_file());
  std::filesystem::create_directory(home.settings_file());
  EXPECT_FALSE(settings::set_value("unsaved", "kept"));
  EXPECT_FALSE(settings::remove_value("gone"));
  EXPECT_EQ(settings::get_string("unsaved").value(), "kept");
  EXPECT_EQ(settings::get_value("gone").value(), std::nullopt);

  // Another program puts a file back; the watcher's refresh lays the unsaved changes over it.
  std::filesystem::remove(home.settings_file());
  write_file(home.settings_file(), R"({"a": 2, "gone": true, "theirs": 3})");
  ASSERT_TRUE(OldSettings::refresh_global());
  EXPECT_EQ(settings::get_value("a").value(), json(2));
  EXPECT_EQ(settings::get_string("unsaved").value(), "kept");
  EXPECT_EQ(settings::get_value("gone").value(), std::nullopt);

  // The next write saves them all, with the other program's keys.
  ASSERT_TRUE(settings::set_value("b", true));
  EXPECT_EQ(read_file(home.settings_file()),
            "{\n  \"a\": 2,\n  \"b\": true,\n  \"theirs\": 3,\n  \"unsaved\": \"kept\"\n}");
  // Once saved, they are no longer laid over the file: another program may change them.
  write_file(home.settings_file(), R"({"gone": false})");
  ASSERT_TRUE(OldSettings::refresh_global());
  EXPECT_EQ(settings::get_value("gone").value(), json(false));
  EXPECT_EQ(settings::get_value("unsaved").value(), std::nullopt);
}

TEST(GlobalStore, FailedLoadLogsRunsEmptyAndLeavesFileUntilNextSave) {
  TempHome home;
  write_file(home.settings_file(), "not json");
  jov_log::testing::Capture logs;

  auto loaded = OldSettings::load_into_global();
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().kind(), Error::Kind::JsonError);

  auto events = logs.find("Failed to load json file into global backend");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, jov_log::Level::Error);
  EXPECT_EQ(events[0].target, "jov_settings");
  EXPECT_THAT(events[0].fields, ElementsAre(jov_log::Field{"err", loaded.error().display()},
                                            jov_log::Field{"file_content", "not json"}));

  EXPECT_TRUE(global_backend_present());
  EXPECT_EQ(settings::get_value("anything").value(), std::nullopt);
  EXPECT_EQ(read_file(home.settings_file()), "not json");

  ASSERT_TRUE(settings::set_value("k", 1));
  EXPECT_EQ(read_file(home.settings_file()), "{\n  \"k\": 1\n}");
}

// What may lie at the settings path instead of a settings file: each is refused at once,
// without waiting for a FIFO's writer or reading a device without end.
TEST(SettingsFile, NonRegularOrHugeFilesAreRefusedWithoutWaiting) {
  const std::vector<std::pair<std::string, std::function<void(const std::filesystem::path&)>>>
      plants = {
          {"fifo", [](const std::filesystem::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
          {"link to /dev/zero",
           [](const std::filesystem::path& p) { std::filesystem::create_symlink("/dev/zero", p); }},
          {"folder", [](const std::filesystem::path& p) { std::filesystem::create_directory(p); }},
          {"huge file",
           [](const std::filesystem::path& p) {
             write_file(p, "{\"k\": \"" + std::string(5u << 20, 'x') + "\"}");
           }},
      };
  for (const auto& [name, plant] : plants) {
    SCOPED_TRACE(name);
    TempHome home;
    std::filesystem::create_directories(home.data_dir());
    plant(home.settings_file());
    auto read = settings_file::read(home.settings_file());
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().kind(), Error::Kind::IoError);
    EXPECT_FALSE(settings_file::update(home.settings_file(), [](SettingsMap&) {}));
    jov_log::testing::Capture logs;
    EXPECT_FALSE(OldSettings::load_into_global());
    EXPECT_EQ(logs.find("Failed to load json file into global backend").size(), 1u);
    // A save replaces a huge regular file whole; it never writes into a FIFO or device.
    const bool saved = static_cast<bool>(settings_file::write(home.settings_file(), [] {
      static const SettingsMap empty;
      return MapRef(empty);
    }));
    EXPECT_EQ(saved, name == "huge file");
  }
}

TEST(GlobalStore, ReadAccessHoldsTheMapUntilReleased) {
  TempHome home;
  ASSERT_TRUE(OldSettings::load_into_global());
  auto store = OldSettings::load();
  ASSERT_TRUE(store);
  store->set("k", 1);
  {
    auto value = store->get("k");
    ASSERT_TRUE(value);
    EXPECT_EQ(**value, json(1));
    EXPECT_EQ(store->get("missing"), std::nullopt);  // shared: a second reader gets in
  }
  EXPECT_EQ(store->remove("k"), json(1));  // exclusive again once the access is gone
}

// Two processes each write their own keys through the accessors; the file lock keeps every
// read-change-write whole, so no key is lost.
TEST(SettingsFileAcrossProcesses, TwoWritersLoseNothing) {
  TempHome home;
  constexpr int kCount = 60;
  int first = testing::spawn_child({"settings-writer", "first", std::to_string(kCount)});
  int second = testing::spawn_child({"settings-writer", "second", std::to_string(kCount)});
  EXPECT_EQ(testing::wait_child(first), 0);
  EXPECT_EQ(testing::wait_child(second), 0);

  auto map = OldSettings::load_from_file();
  ASSERT_TRUE(map) << map.error().display();
  EXPECT_EQ(map->size(), 2u * kCount);
  for (int i = 0; i < kCount; ++i) {
    EXPECT_EQ(map->at("first." + std::to_string(i)), json(i));
    EXPECT_EQ(map->at("second." + std::to_string(i)), json(i));
  }
}

}  // namespace
}  // namespace jov_settings
