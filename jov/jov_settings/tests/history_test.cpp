/*
 * Tests `History`, which answers SQL queries on the `history` table with JSON rows. The fixture
 * builds a migrated database in a temporary folder, with four history rows and one secret each in
 * the state and auth tables. The tests then check parameter binding and value conversion, the
 * refusal of statements that go beyond one read of `history`, the limits on time and size, and
 * that the pooled connections still work after a refused or stopped query.
 */
#include "jov_settings/history.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <jov_settings/testing.hpp>

#include "test_support.hpp"

namespace jov_settings::history {
namespace {

using nlohmann::json;

class HistoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sqlite::PoolSettings settings;
    // Exactly two connections, so that AuthorizerIsGoneAfterTheQuery can hold the whole pool at
    // once.
    settings.max_size = 2;
    settings.min_idle = 2;
    auto db = jov_settings::testing::open_migrated(dir_.path() / "data.sqlite3", settings);
    ASSERT_TRUE(db) << db.error().display();
    // These two rows give the rejected queries on the state and auth tables something real to
    // find.
    ASSERT_TRUE(db->set_state_value("secret.state", "s"));
    ASSERT_TRUE(db->set_auth_value("secret.auth", "a"));
    auto conn = db->conn();
    ASSERT_TRUE(conn);
    // The rows get ids 1 to 4 in this order, which the tests that select by id depend on. The
    // third has a NULL exit code; the fourth has a `cwd` with the byte FF, which is not valid
    // UTF-8.
    ASSERT_TRUE((*conn)->execute_batch(
        "INSERT INTO history (command, shell, cwd, exit_code, start_time) VALUES "
        "('ls', 'zsh', '/home', 0, 100), ('make', 'bash', '/src', 2, 200), "
        "('git status', 'zsh', '/src', NULL, 300), ('bad', 'zsh', CAST(X'61FF62' AS TEXT), 1, "
        "400)"));
    db_.emplace(std::move(*db));
    history_.emplace(*db_);
  }

  // Counts through `query` itself, so it also shows that the connection still answers. A failed
  // query gives 0, which cannot pass for the expected 4.
  std::size_t history_rows() {
    auto rows = history_->query("SELECT COUNT(*) AS n FROM history", {});
    EXPECT_TRUE(rows) << rows.error().display();
    return rows ? rows->at(0).at("n").get<std::size_t>() : 0;
  }

  // Members are destroyed in reverse order: `history_` first, then the database, and last the
  // folder that holds its file.
  testing::TempDir dir_;
  std::optional<sqlite::Db> db_;
  std::optional<History> history_;
};

TEST_F(HistoryTest, SelectsWithBoundParameters) {
  auto rows = history_->query(
      "SELECT command, exit_code FROM history ORDER BY id LIMIT ?1 OFFSET ?2", {2, 0});
  ASSERT_TRUE(rows) << rows.error().display();
  EXPECT_THAT(*rows, ::testing::ElementsAre(json{{"command", "ls"}, {"exit_code", 0}},
                                            json{{"command", "make"}, {"exit_code", 2}}));

  // Two rows have the `cwd` /src, but make ran in bash, so git status is left, and its start time
  // of 300 is above 150.5. The fraction checks that a double can be compared with an integer
  // column.
  auto filtered = history_->query(
      "SELECT command FROM history WHERE cwd = ?1 AND shell = ?2 AND start_time > ?3",
      {std::string("/src"), std::string("zsh"), 150.5});
  ASSERT_TRUE(filtered);
  EXPECT_THAT(*filtered, ::testing::ElementsAre(json{{"command", "git status"}}));

  // In SQL a comparison with NULL is not true even for NULL, so the git status row, whose exit
  // code is NULL, does not match either.
  auto none = history_->query("SELECT * FROM history WHERE exit_code = ?1", {Param(nullptr)});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST_F(HistoryTest, ValueMapping) {
  // Blobs come back as arrays of byte values, an empty blob as an empty array. 1e999 is too large
  // for a double and becomes infinity, which is answered as null.
  auto rows = history_->query(
      "SELECT exit_code, ?1 AS blob, ?2 AS empty, 1.5 AS real, 1e999 AS inf, cwd "
      "FROM history WHERE command = ?3",
      {std::vector<std::uint8_t>{1, 2, 255}, std::vector<std::uint8_t>{},
       std::string("git status")});
  ASSERT_TRUE(rows) << rows.error().display();
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ(rows->at(0), (json{{"exit_code", nullptr},
                               {"blob", {1, 2, 255}},
                               {"empty", json::array()},
                               {"real", 1.5},
                               {"inf", nullptr},
                               {"cwd", "/src"}}));

  auto lossy = history_->query("SELECT cwd FROM history WHERE command = 'bad'", {});
  ASSERT_TRUE(lossy);
  // The bytes 61 FF 62 come back as a, the replacement character EF BF BD, and b. The literal is
  // split because a b right after \xBD would be read as another hex digit.
  EXPECT_EQ(lossy->at(0).at("cwd"), json("a\xEF\xBF\xBD"
                                         "b"));

  // A JSON object holds one member per name, so the later column wins: /home replaces ls.
  auto same_name = history_->query("SELECT command AS x, cwd AS x FROM history WHERE id = 1", {});
  ASSERT_TRUE(same_name);
  EXPECT_EQ(same_name->at(0), (json{{"x", "/home"}}));
}

struct RejectCase {
  // Also used as the suffix of the test's name, so it must be unique and made of letters, digits
  // or underscores.
  std::string name;
  std::string sql;
};

// gtest finds this by argument type and prints the short name instead of the bytes of the struct.
void PrintTo(const RejectCase& c, std::ostream* os) { *os << c.name; }

class HistoryRejects : public HistoryTest, public ::testing::WithParamInterface<RejectCase> {};

// Besides the error, this checks that nothing changed: the history still has its four rows and the
// state value is as it was set.
TEST_P(HistoryRejects, RunsNothing) {
  auto rows = history_->query(GetParam().sql, {});
  ASSERT_FALSE(rows) << GetParam().sql;
  EXPECT_EQ(rows.error().kind(), Error::Kind::Sqlite);
  EXPECT_EQ(history_rows(), 4u);
  EXPECT_EQ(db_->get_value(sqlite::Table::State, "secret.state").value(), json("s"));
  auto tables = history_->query("SELECT count(*) AS n FROM history", {});
  ASSERT_TRUE(tables);  // the connection came back usable, without the denial sticking
}

INSTANTIATE_TEST_SUITE_P(
    Statements, HistoryRejects,
    ::testing::Values(
        RejectCase{"StateTable", "SELECT key, value FROM state"},
        RejectCase{"AuthTable", "SELECT * FROM auth_kv"},
        RejectCase{"Schema", "SELECT sql FROM sqlite_schema"},
        RejectCase{"SubqueryOnState",
                   "SELECT command, (SELECT value FROM state LIMIT 1) FROM history"},
        RejectCase{"SecondStatement", "SELECT command FROM history; DELETE FROM history"},
        RejectCase{"SecondSelect", "SELECT command FROM history; SELECT 1"},
        RejectCase{"Delete", "DELETE FROM history"},
        RejectCase{"Insert", "INSERT INTO history (command) VALUES ('x')"},
        RejectCase{"Update", "UPDATE history SET command = 'x'"},
        RejectCase{"Drop", "DROP TABLE history"}, RejectCase{"Pragma", "PRAGMA table_info(state)"},
        RejectCase{"PragmaFunction", "SELECT * FROM pragma_table_info('state')"},
        RejectCase{"Attach", "ATTACH DATABASE ':memory:' AS other"},
        RejectCase{"Tokenizer", "SELECT fts3_tokenizer('simple') FROM history"},
        RejectCase{"TokenizerUpperCase", "SELECT FTS3_TOKENIZER('simple', x'00') FROM history"},
        RejectCase{"LoadExtension", "SELECT load_extension('/tmp/x.so') FROM history"},
        RejectCase{"Empty", ""}, RejectCase{"OnlyComment", "-- nothing"},
        RejectCase{"Syntax", "SELEC command FROM history"}, RejectCase{"Begin", "BEGIN"}),
    [](const auto& info) { return info.param.name; });

TEST_F(HistoryTest, TrailingSpaceAndCommentsAreAccepted) {
  // The newline ends the first comment, so the block comment after it is scanned separately.
  // Unlike in SecondSelect, no statement follows the semicolon.
  auto rows = history_->query("SELECT command FROM history WHERE id = 1; -- one\n /* two */ ", {});
  ASSERT_TRUE(rows) << rows.error().display();
  EXPECT_EQ(rows->size(), 1u);
}

TEST_F(HistoryTest, ParameterCountMustMatch) {
  // The statement has two parameters, so one value is too few and three are too many.
  std::string sql = "SELECT command FROM history WHERE id = ?1 OR id = ?2";
  EXPECT_FALSE(history_->query(sql, {1}));
  EXPECT_FALSE(history_->query(sql, {1, 2, 3}));
  auto rows = history_->query(sql, {1, 2});
  ASSERT_TRUE(rows);
  EXPECT_EQ(rows->size(), 2u);
}

TEST_F(HistoryTest, AuthorizerIsGoneAfterTheQuery) {
  ASSERT_FALSE(history_->query("SELECT * FROM state", {}));
  // Both pooled connections serve ordinary operations again.
  auto a = db_->conn();
  // Taken while `a` is still held, so the pool has to hand out its other connection. Whichever one
  // ran the refused query is therefore among the two.
  auto b = db_->conn();
  ASSERT_TRUE(a && b);
  EXPECT_TRUE((*a)->execute_batch("SELECT * FROM state"));
  EXPECT_TRUE((*b)->execute_batch("SELECT * FROM state"));
}

// The pages' answer text is the JSON text of `query`'s rows, member for member.
TEST_F(HistoryTest, JsonArrayTextMatchesTheRows) {
  // Brings the awkward values together: blobs, infinity, a NULL exit code, invalid UTF-8 and two
  // columns named x. The fixed row order lets the two answers be compared as text.
  const std::string sql =
      "SELECT exit_code, ?1 AS blob, ?2 AS empty, 1.5 AS real, 1e999 AS inf, cwd, command AS x, "
      "shell AS x FROM history ORDER BY id";
  const std::vector<Param> params{std::vector<std::uint8_t>{1, 2, 255},
                                  std::vector<std::uint8_t>{}};
  auto rows = history_->query(sql, params);
  auto text = history_->query_json_array(sql, params);
  ASSERT_TRUE(rows && text);
  // An indent of -1 gives compact text, so spacing and member order must match as well.
  EXPECT_EQ(*text, json(*rows).dump(-1, ' ', false, json::error_handler_t::replace));
  EXPECT_EQ(history_->query_json_array("SELECT * FROM history WHERE id < 0", {}).value(), "[]");
}

// A query that would run for ever, a value past the length limit, too many rows and too large
// an answer each end with their own error, and the connection serves the next query.
TEST_F(HistoryTest, QueriesAreBounded) {
  const std::string ten =
      "(SELECT 1 UNION ALL SELECT 2 UNION ALL SELECT 3 UNION ALL SELECT 4 UNION ALL SELECT 5 "
      "UNION ALL SELECT 6 UNION ALL SELECT 7 UNION ALL SELECT 8 UNION ALL SELECT 9 UNION ALL "
      "SELECT 10)";
  // Cross joins `n` copies of the ten-row table, named t0, t1 and so on, which gives 10 to the
  // power n rows: 1,000,000 for `joined(6)`.
  auto joined = [&](int n) {
    std::string from;
    for (int i = 0; i < n; ++i) from += (i ? ", " : "") + ten + " t" + std::to_string(i);
    return from;
  };
  // Each query is built to meet its own limit first. The endless one counts 10^14 rows but would
  // answer with one, so the row limit stays out of it. The large answer has ten blobs of 3,000,000
  // bytes, each below the 4194304 allowed for a value, but 30,000,000 together.
  struct Case {
    std::string what;
    std::string sql;
    std::string error;
  } cases[] = {
      {"endless", "SELECT count(*) AS n FROM " + joined(14), "query ran longer than 3 seconds"},
      {"long value", "SELECT zeroblob(50000000) AS b",
       "string or blob too big (a value may hold at most 4194304 bytes)"},
      {"many rows", "SELECT 1 AS x FROM " + joined(6), "query answered more than 100000 rows"},
      {"large answer", "SELECT randomblob(3000000) AS b FROM " + joined(1),
       "query answer is larger than 16777216 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Both forms of the query must stop at the same limits with the same messages.
    for (bool text : {false, true}) {
      const auto started = std::chrono::steady_clock::now();
      const std::string error = text ? history_->query_json_array(c.sql, {}).error().display()
                                     : history_->query(c.sql, {}).error().display();
      EXPECT_EQ(error, c.error);
      // Far above the 3 second limit, so a slow machine passes while a query that is not stopped
      // fails.
      EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
    }
    EXPECT_EQ(history_rows(), 4u);
  }
}

}  // namespace
}  // namespace jov_settings::history
