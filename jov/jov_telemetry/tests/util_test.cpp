// The opt-out and the client id over a fake environment, settings maps, a settings file of a
// temporary home and state databases in temporary folders.
#include "jov_telemetry/util.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "jov_log/testing.hpp"
#include "jov_settings/json_store.hpp"
#include "jov_settings/testing.hpp"
#include "test_support/temp_dir.hpp"
#include "test_support/temp_home.hpp"

namespace jov_telemetry::util {
namespace {

using jov_os_shim::env::Env;
using jov_settings::settings::Settings;
using Json = nlohmann::json;

Settings settings_of(Json::object_t map) { return Settings::with_map(std::move(map)); }

// The variable disables telemetry by being present, whatever it holds: empty, "0" and "false" all
// count, even against a setting of true. The setting disables it only as the JSON boolean false;
// the string "false", the number 0 and null leave it on.
TEST(TelemetryOptOut, EveryVariableFormAndSettingType) {
  struct Case {
    const char* what;
    std::optional<std::string> variable;
    // The optional separates a missing key from a key that holds null: std::nullopt leaves the map
    // empty, Json(nullptr) stores the entry.
    std::optional<Json> setting;
    bool disabled;
  } cases[] = {
      {"nothing", std::nullopt, std::nullopt, false},
      {"variable empty", "", std::nullopt, true},
      {"variable 0", "0", std::nullopt, true},
      {"variable false", "false", Json(true), true},
      {"variable not UTF-8", std::string("\xFF\xFE"), std::nullopt, true},
      {"setting false", std::nullopt, Json(false), true},
      {"setting true", std::nullopt, Json(true), false},
      {"setting the string false", std::nullopt, Json("false"), false},
      {"setting the number 0", std::nullopt, Json(0), false},
      {"setting null", std::nullopt, Json(nullptr), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new environment for each case, so that a variable set by one case does not disable
    // telemetry in the next.
    auto env = Env::fake();
    if (c.variable) env.set("YELM_DISABLE_TELEMETRY", *c.variable);
    Json::object_t map;
    if (c.setting) map["telemetry.enabled"] = *c.setting;
    EXPECT_EQ(telemetry_is_disabled_inner(env, settings_of(map)), c.disabled);
  }
}

// The cut-off text says false but is no valid JSON, so the opt-out in it does not count.
// Completing the same file turns the answer to true, which shows that this path is the one read
// and that the missing brace alone made the difference.
TEST(TelemetryOptOut, AnUnreadableSettingsFileLeavesTelemetryOn) {
  test_support::TempHome home;
  jov_settings::testing::forget_global_backend();
  auto path = jov_settings::JsonStore::path();
  ASSERT_TRUE(path);
  // The folder may not exist yet in the new home; create_directories makes all missing parents and
  // accepts those already there.
  std::filesystem::create_directories(path->parent_path());
  test_support::write_file(*path, "{\"telemetry.enabled\": false");  // cut short
  EXPECT_FALSE(telemetry_is_disabled_inner(Env::fake(), Settings()));
  test_support::write_file(*path, "{\"telemetry.enabled\": false}");
  EXPECT_TRUE(telemetry_is_disabled_inner(Env::fake(), Settings()));
}

// Accepted are the hyphenated form, 32 bare digits, the hyphenated form in braces and the one
// after "urn:uuid:". Hex digits may be of either case, but the prefix must be lower case.
TEST(Uuids, TheFourTextFormsAndNothingElse) {
  // The bytes stand in the order of the text: 0f a1 2b 3c gives the first group "0fa12b3c", and 46
  // 7f gives the third, "467f".
  const Uuid id = {0x0f, 0xa1, 0x2b, 0x3c, 0x4d, 0x5e, 0x46, 0x7f,
                   0x80, 0x91, 0xa2, 0xb3, 0xc4, 0xd5, 0xe6, 0xf7};
  const std::string hyphenated = "0fa12b3c-4d5e-467f-8091-a2b3c4d5e6f7";
  EXPECT_EQ(uuid_text(id), hyphenated);
  struct Case {
    // Some rejected texts have a plausible length, so counting characters is not enough: the one
    // with the moved hyphen and the braced one ending in two hyphens both have 36, just like the
    // proper hyphenated form.
    std::string text;
    bool accepted;
  } cases[] = {
      {hyphenated, true},
      {"0FA12B3C-4D5E-467F-8091-A2B3C4D5E6F7", true},
      {"0fa12b3c4d5e467f8091a2b3c4d5e6f7", true},
      {"{0fa12b3c-4d5e-467f-8091-A2B3C4D5E6F7}", true},
      {"urn:uuid:" + hyphenated, true},
      {"URN:UUID:" + hyphenated, false},
      {"0fa12b3c4-d5e-467f-8091-a2b3c4d5e6f7", false},  // a hyphen moved
      {" " + hyphenated, false},
      {"{" + hyphenated, false},
      {"0fa12b3c-4d5e-467f-8091-a2b3c4d5e6fg", false},
      {"0fa12b3c4d5e467f8091a2b3c4d5e6f", false},
      {"", false},
      {"{0fa12b3c4d5e467f8091a2b3c4d5e6f7--}", false},
  };
  for (const auto& c : cases) {
    auto parsed = parse_uuid(c.text);
    EXPECT_EQ(parsed.has_value(), c.accepted) << c.text;
    // All accepted spellings must give the same bytes, so neither case nor wrapping may leak into
    // the value.
    if (parsed) {
      EXPECT_EQ(*parsed, id) << c.text;
    }
  }
}

// GoogleTest builds a new fixture for each test, so every test starts with its own folder and its
// own log capture. Within one test, the database file and the captured records carry over from
// call to call.
class ClientId : public ::testing::Test {
 protected:
  // Calling this again in the same test opens the same file, so entries written earlier are still
  // there.
  jov_settings::state::State open_state() {
    auto db = jov_settings::testing::open_migrated(dir.path() / "data.sqlite3");
    EXPECT_TRUE(db) << (db ? "" : db.error().display());
    return jov_settings::state::State(std::move(*db));
  }
  // The result has two layers: a failed read marks the test as failed, while a successful read
  // without an entry is simply std::nullopt.
  std::optional<Json> stored(const jov_settings::state::State& state) {
    auto v = state.get_value("telemetryClientId");
    EXPECT_TRUE(v);
    return v ? *v : std::nullopt;
  }
  test_support::TempDir dir;
  jov_log::testing::Capture capture{"jov_telemetry::util=error"};
};

// Braced and in upper case on purpose: a result equal to kLegacyText proves that the setting was
// parsed and written anew, not passed through as text.
constexpr std::string_view kLegacy = "{AABBCCDD-0000-4000-8000-00000000000A}";
constexpr std::string_view kLegacyText = "aabbccdd-0000-4000-8000-00000000000a";
// Differs from the legacy id, so the result tells which source was used.
constexpr std::string_view kStored = "11223344-5566-4778-8899-aabbccddeeff";

// The override, the stored entry and the legacy setting all hold valid ids here, and still the
// fixed disabled id must come back: the opt-out is decided before any of them counts.
TEST_F(ClientId, DisabledTelemetryReadsAndWritesNothing) {
  auto state = open_state();
  ASSERT_TRUE(state.set_value("telemetryClientId", std::string(kStored)));
  auto env = Env::fake(
      {{"YELM_DISABLE_TELEMETRY", "1"}, {"YELM_TELEMETRY_CLIENT_ID", std::string(kStored)}});
  EXPECT_EQ(
      get_client_id_inner(env, settings_of({{"telemetryClientId", std::string(kLegacy)}}), state),
      kDisabledClientId);
  EXPECT_EQ(uuid_text(kDisabledClientId), "11111111-1111-1111-1111-111111111111");
  EXPECT_EQ(stored(state), Json(std::string(kStored)));
}

// The override is normalised like any other id: braces and upper case go in, the lower-case
// hyphenated text comes out.
TEST_F(ClientId, TheOverrideWinsAndIsNotStored) {
  auto state = open_state();
  auto env = Env::fake({{"YELM_TELEMETRY_CLIENT_ID", "{0FA12B3C-4D5E-467F-8091-A2B3C4D5E6F7}"}});
  EXPECT_EQ(uuid_text(get_client_id_inner(env, settings_of({}), state)),
            "0fa12b3c-4d5e-467f-8091-a2b3c4d5e6f7");
  // Nothing may be left behind, or the override would outlive the variable and become the id of
  // later runs.
  EXPECT_EQ(stored(state), std::nullopt);
  // An override that is no UUID is passed over: the stored id.
  ASSERT_TRUE(state.set_value("telemetryClientId", std::string(kStored)));
  env.set("YELM_TELEMETRY_CLIENT_ID", "not-a-uuid");
  EXPECT_EQ(uuid_text(get_client_id_inner(env, settings_of({}), state)), kStored);
}

// Without an override the stored entry comes first, then the legacy setting, then a new random id.
// An entry or setting that cannot be parsed counts as absent and hands over to the next source.
TEST_F(ClientId, StoredLegacyAndNewIds) {
  struct Case {
    const char* what;
    // Any JSON value rather than a string, since the entry may hold another type, such as the
    // number 42.
    std::optional<Json> entry;
    std::optional<std::string> legacy;
    std::optional<std::string> expected;  // none: a new random id
  } cases[] = {
      {"stored id", Json(std::string(kStored)), std::string(kLegacy), std::string(kStored)},
      {"stored upper case stays as stored", Json("{11223344-5566-4778-8899-AABBCCDDEEFF}"),
       std::nullopt, std::string(kStored)},
      {"nothing stored, legacy setting", std::nullopt, std::string(kLegacy),
       std::string(kLegacyText)},
      {"a number stored, legacy setting", Json(42), std::string(kLegacy), std::string(kLegacyText)},
      {"nothing at all", std::nullopt, std::nullopt, std::nullopt},
      {"a string that is no id", Json("nope"), std::nullopt, std::nullopt},
      {"an empty string", Json(""), std::string("not an id either"), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto state = open_state();
    // The cases share one database file. Without this, "nothing at all" would find the id that the
    // case before it had written.
    ASSERT_TRUE(state.remove_value("telemetryClientId"));
    if (c.entry) {
      ASSERT_TRUE(state.set_value("telemetryClientId", *c.entry));
    }
    Json::object_t settings;
    if (c.legacy) settings["telemetryClientId"] = *c.legacy;
    const auto id = uuid_text(get_client_id_inner(Env::fake(), settings_of(settings), state));
    if (c.expected) {
      EXPECT_EQ(id, *c.expected);
    } else {
      // Version 4, variant 10.
      EXPECT_EQ(id[14], '4');
      // In the hyphenated text, index 14 opens the third group (8 + 1 + 4 + 1) and index 19 the
      // fourth. The variant bits 10 leave 8, 9, a or b as that digit.
      EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos);
    }
    // The order of the tests matters: the entry must exist before it is looked into, and must be a
    // string before get reads it as one, which throws for a number. 42 gives true, so the new id
    // is expected in its place; the braced upper-case id parses, so it stays exactly as stored.
    const bool rewritten =
        !c.entry || !c.entry->is_string() || !parse_uuid(c.entry->get<std::string>());
    // The entry is written only when it held no id, always lower case and hyphenated.
    EXPECT_EQ(stored(state), rewritten ? Json(id) : *c.entry);
    // The legacy setting is only read.
    if (c.legacy) {
      EXPECT_EQ(settings["telemetryClientId"], *c.legacy);
    }
  }
  // A missing or malformed entry is an ordinary case and logs no error.
  EXPECT_TRUE(capture.events().empty());
}

// Without a database the function still returns a usable id; only the failure to keep it is
// logged.
TEST_F(ClientId, AnUnopenableDatabaseGivesTheLegacyOrANewIdAndLogs) {
  const StateOrError broken = std::unexpected(
      jov_settings::error::SqliteError(/*SQLITE_CANTOPEN*/ 14, "unable to open database file"));
  EXPECT_EQ(uuid_text(get_client_id_inner(
                Env::fake(), settings_of({{"telemetryClientId", std::string(kLegacy)}}), broken)),
            kLegacyText);
  // With no legacy setting and nowhere to store the id, each call makes up a new one, so two calls
  // must differ.
  const auto first = get_client_id_inner(Env::fake(), settings_of({}), broken);
  const auto second = get_client_id_inner(Env::fake(), settings_of({}), broken);
  EXPECT_NE(first, second);
  auto events = capture.take();
  // One record for each of the three calls, including the first, whose id came from the legacy
  // setting.
  ASSERT_EQ(events.size(), 3u);
  for (const auto& e : events) {
    EXPECT_EQ(e.message, "Failed to set client id in state");
    EXPECT_EQ(e.field("err"), "unable to open database file");
  }
}

}  // namespace
}  // namespace jov_telemetry::util
