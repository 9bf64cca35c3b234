// The settings, local-state and history requests against the real stores: a settings file in
// a temporary home, the process's state database, and its history table.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "base_json/nlohmann.hpp"
#include "fixture.hpp"
#include "jov_settings/json_store.hpp"
#include "jov_settings/settings.hpp"
#include "jov_settings/sqlite.hpp"
#include "jov_settings/state.hpp"
#include "request_runner.hpp"
#include "state_store.hpp"
#include "test_support/temp_dir.hpp"

namespace jov_desktop {
namespace {

namespace jov = jov_proto::proto::jov;
using testing::AnswerSubmessage;
using S = testing::RequestSubmessage;
using json = nlohmann::json;

// Without a key the request asks for the whole settings object, not for one value.
S::GetSettingsPropertyRequest get_setting(std::optional<std::string> key) {
  return {jov::GetSettingsPropertyRequest{std::move(key)}};
}
// The value is JSON text, and leaving it out removes the key. Leaving out the key is refused.
S::UpdateSettingsPropertyRequest update_setting(std::optional<std::string> key,
                                                std::optional<std::string> value) {
  return {jov::UpdateSettingsPropertyRequest{std::move(key), std::move(value)}};
}

// Members are built in the order declared and destroyed in reverse, so the home and the state are
// set up before the runner and outlast its runtime.
class StoreRequests : public ::testing::Test {
 protected:
  // Parses the file on disk instead of asking through a request, so a check sees what was really
  // written.
  json settings_file() {
    auto path = jov_settings::JsonStore::path();
    EXPECT_TRUE(path);
    return json::parse(test_support::read_file(*path));
  }

  testing::TempHome home;
  testing::FreshState state;
  testing::RequestRunner runner;
};

TEST_F(StoreRequests, SettingsAreReadSetAndRemovedInTheFile) {
  home.write_settings({{"app.theme", "dark"}, {"autocomplete.height", 140}});
  auto blob = [&](std::optional<std::string> key) {
    return runner.answer<AnswerSubmessage::GetSettingsPropertyResponse>(
        get_setting(std::move(key)));
  };
  // The blob is JSON text, so a string comes back with its quotes.
  EXPECT_EQ(blob("app.theme").json_blob, "\"dark\"");
  EXPECT_EQ(blob("app.theme").is_default, std::nullopt);
  // An unknown key is answered with JSON null, not with an error.
  EXPECT_EQ(blob("nothing.here").json_blob, "null");
  EXPECT_EQ(blob(std::nullopt).json_blob, R"({"app.theme":"dark","autocomplete.height":140})");

  // The text 200 is parsed before it is stored, so the file holds a number and not the string
  // "200".
  EXPECT_EQ(runner.outcome(update_setting("autocomplete.height", "200")), "success");
  EXPECT_EQ(runner.outcome(update_setting("my.list", R"([1, {"a": null}])")), "success");
  EXPECT_EQ(runner.outcome(update_setting("app.theme", std::nullopt)), "success");
  // Comparing parsed values ignores the file's layout, and comparing the whole object also shows
  // that "app.theme" is gone.
  EXPECT_EQ(settings_file(),
            (json{{"autocomplete.height", 200}, {"my.list", json::array({1, {{"a", nullptr}}})}}));
  // The space sent after the comma is missing here: the answer is written anew from the parsed
  // value.
  EXPECT_EQ(blob("my.list").json_blob, R"([1,{"a":null}])");
  // Removing a key that is not there still succeeds.
  EXPECT_EQ(runner.outcome(update_setting("app.theme", std::nullopt)), "success");
}

TEST_F(StoreRequests, UpdatesRefuseWhatTheStoreCouldNotKeep) {
  home.write_settings({{"kept", true}});
  // The file's top object adds one level: 128 arrays would make 129 and are refused, while 127
  // make 128 and still fit.
  const std::string deep = std::string(128, '[') + std::string(128, ']');
  const std::string fits = std::string(127, '[') + std::string(127, ']');
  // The case with a NUL gives its length, 5, because a plain literal would end at the NUL. The one
  // accepted value comes last, under the same key as the refused ones.
  struct Case {
    std::optional<std::string> key, value;
    std::string outcome;
  } cases[] = {
      {std::nullopt, "1", "No key provided with request"},
      {"a", "{not json",
       "Invalid JSON value: syntax error while parsing object key - invalid literal; last read: "
       "'{no'; expected string literal"},
      {"a", "1 2",
       "Invalid JSON value: syntax error while parsing value - unexpected number literal; expected "
       "end of input"},
      {"a", "",
       "Invalid JSON value: syntax error while parsing value - unexpected end of input; expected "
       "'[', '{', or a literal"},
      {"a", std::string("\"x\0y\"", 5),
       "Invalid JSON value: syntax error while parsing value - invalid string: control character "
       "U+0000 (NUL) must be "
       "escaped to \\u0000; last read: '\"x<U+0000>'"},
      // Kept one level below the file's top object: the file's nesting limit holds for both.
      {"a", deep, "Invalid JSON value: recursion limit exceeded"},
      {"a", fits, "success"},
  };
  // Each case goes to both stores, which must answer with the same text.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.value_or("(no value)"));
    EXPECT_EQ(runner.outcome(update_setting(c.key, c.value)), c.outcome);
    jov::UpdateLocalStateRequest local{c.key, c.value};
    EXPECT_EQ(runner.outcome(S::UpdateLocalStateRequest{local}), c.outcome);
  }
  // The two entries are "kept" and the "a" of the last case; the refused updates added none.
  EXPECT_EQ(settings_file().size(), 2u);
  EXPECT_TRUE(jov_settings::settings::get_value("kept").value());
}

TEST_F(StoreRequests, LocalStateIsSetReadAndRemoved) {
  auto update = [&](std::string key, std::optional<std::string> value) {
    return runner.outcome(
        S::UpdateLocalStateRequest{jov::UpdateLocalStateRequest{std::move(key), std::move(value)}});
  };
  // "(none)" keeps an answer without a blob apart from one whose blob is the text "null".
  auto get = [&](std::optional<std::string> key) {
    return runner
        .answer<AnswerSubmessage::GetLocalStateResponse>(
            S::GetLocalStateRequest{jov::GetLocalStateRequest{std::move(key)}})
        .json_blob.value_or("(none)");
  };
  EXPECT_EQ(update("desktop.completedOnboarding", "true"), "success");
  EXPECT_EQ(update("page.record", R"({"b": [1.5, "x"], "a": null})"), "success");
  // Read past the request layer, to show that the update reached the state the rest of the process
  // reads.
  EXPECT_EQ(jov_settings::state::get_bool("desktop.completedOnboarding").value(), true);
  // Object keys come back sorted, so "a" precedes "b" although it was sent second.
  EXPECT_EQ(get("page.record"), R"({"a":null,"b":[1.5,"x"]})");
  // An exact match on the whole state, so an entry left by anything else would fail it.
  EXPECT_EQ(get(std::nullopt),
            R"({"desktop.completedOnboarding":true,"page.record":{"a":null,"b":[1.5,"x"]}})");
  EXPECT_EQ(update("page.record", std::nullopt), "success");
  // A removed key reads as null, and removing it a second time still succeeds.
  EXPECT_EQ(get("page.record"), "null");
  EXPECT_EQ(update("page.record", std::nullopt), "success");
}

// Rows of the history table, written as the terminal integrations' own writer would.
void add_history(const std::string& sql) {
  // A failed ASSERT here leaves this helper only; the calling test goes on.
  auto db = jov_settings::sqlite::database();
  ASSERT_TRUE(db) << db.error().display();
  auto conn = db->get().conn();
  ASSERT_TRUE(conn);
  char* message = nullptr;
  // sqlite3_exec runs the statements of the text one after another, so one call can empty the
  // table and fill it.
  ASSERT_EQ(sqlite3_exec(conn->handle(), sql.c_str(), nullptr, nullptr, &message), SQLITE_OK)
      << message;
}

// The type is set before its value, as a default Param has none; the missing-type check below
// relies on that.
jov::history_query_request::Param param(jov::history_query_request::param::Type::Variant value) {
  jov::history_query_request::Param p;
  p.type = jov::history_query_request::param::Type();
  p.type->value = std::move(value);
  return p;
}

TEST_F(StoreRequests, HistoryQueriesReadOnlyTheHistoryTable) {
  // The table is emptied first, so the results and the final count depend on these three rows
  // alone.
  add_history(
      "DELETE FROM history;"
      "INSERT INTO history (command, cwd, exit_code, start_time) VALUES"
      " ('ls', '/tmp', 0, 10), ('make', '/src', 2, 20), ('git log', '/src', NULL, 30)");
  using Type = jov::history_query_request::param::Type;
  jov::HistoryQueryRequest query;
  query.query =
      "SELECT command, exit_code FROM history WHERE cwd = ? OR start_time < ? ORDER BY start_time "
      "LIMIT ?";
  // Bound in order: cwd '/src' matches "make" and "git log", and start_time below 15.0 matches
  // "ls" at 10. Sorted by time, the limit of 2 then drops "git log".
  query.params = {param(Type::String{"/src"}), param(Type::Float{15.0}), param(Type::Integer{2})};
  EXPECT_EQ(runner.answer<AnswerSubmessage::HistoryQueryResponse>(S::HistoryQueryRequest{query})
                .json_array,
            R"([{"command":"ls","exit_code":0},{"command":"make","exit_code":2}])");
  // No row starts after 100, so this checks that a null and a blob can be bound and that an empty
  // result is "[]".
  query.query = "SELECT ? AS a, ? AS b, command FROM history WHERE start_time > 100";
  query.params = {param(Type::Null{}), param(Type::Blob{{1, 2, 255}})};
  EXPECT_EQ(runner.answer<AnswerSubmessage::HistoryQueryResponse>(S::HistoryQueryRequest{query})
                .json_array,
            "[]");

  // Outcomes are compared as prefixes, so the last two cases leave the reason open. They are a
  // second statement after the first, and a placeholder with no parameter.
  struct Case {
    std::string sql;
    std::string outcome;
  } refused[] = {
      {"SELECT key FROM state", "Failed querying history: access to state.key is prohibited"},
      {"DELETE FROM history", "Failed querying history: not authorized"},
      {"SELECT 1 FROM history; DELETE FROM history", "Failed querying history: "},
      {"SELECT command FROM history WHERE id = ?", "Failed querying history: "},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.sql);
    query.query = c.sql;
    // Drops the parameters of the previous query, so the case with a placeholder really has
    // nothing to bind.
    query.params = {};
    // The streamed part is evaluated on failure only, and then sends the request a second time.
    EXPECT_TRUE(runner.outcome(S::HistoryQueryRequest{query}).starts_with(c.outcome))
        << runner.outcome(S::HistoryQueryRequest{query});
  }
  // Parameters are counted from 0: the first has a type, so the message names number 1.
  query.query = "SELECT command FROM history WHERE id = ? OR id = ?";
  query.params = {param(Type::Integer{1}), jov::history_query_request::Param{}};
  EXPECT_EQ(runner.outcome(S::HistoryQueryRequest{query}),
            "History query parameter 1 is missing type");
  // Nothing was changed by the refused statements.
  query.query = "SELECT count(*) AS n FROM history";
  query.params = {};
  // Still the three inserted rows, so neither the lone DELETE nor the one behind a SELECT took
  // effect.
  EXPECT_EQ(runner.answer<AnswerSubmessage::HistoryQueryResponse>(S::HistoryQueryRequest{query})
                .json_array,
            R"([{"n":3}])");
}

}  // namespace
}  // namespace jov_desktop
