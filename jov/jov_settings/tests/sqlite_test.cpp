/*
 * Exercises the SQLite store against real files: migrations, opening, key-value access and the
 * atomic flag update. Tests write through Db and look at the file through PlainDb, or the other
 * way round, so an error in the store's reading cannot hide one in its writing. DbTest hands its
 * tests an opened and migrated database in a fresh folder, while the migration and open tests do
 * these steps themselves because they are what is checked. The last test lets two child processes
 * compete for one file.
 */
#include "jov_settings/sqlite.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <set>

#include "base_encoding/hex.hpp"
#include "test_support.hpp"

namespace jov_settings::sqlite {
namespace {

using nlohmann::json;
using testing::file_mode;
using LogCapture = jov_log::testing::Capture;
using ::testing::ElementsAre;
using testing::TempDir;

// The short time-out matters for a file that cannot be opened: that failure surfaces as a pool
// time-out, so the test may wait this long for it.
PoolSettings small_pool() {
  PoolSettings settings;
  settings.max_size = 2;
  settings.min_idle = 2;
  settings.connection_timeout = std::chrono::milliseconds(500);
  return settings;
}

// An independent connection to the same file, to see what the store really wrote.
class PlainDb {
 public:
  // The flags create a missing file, which lets a test prepare a database before the store first
  // opens it.
  explicit PlainDb(const std::filesystem::path& path) {
    sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    // The store's pool may hold a lock on the same file; waiting up to five seconds avoids an
    // immediate busy error.
    sqlite3_busy_timeout(db_, 5000);
  }
  ~PlainDb() { sqlite3_close_v2(db_); }

  void exec(const std::string& sql) {
    char* message = nullptr;
    // sqlite3_exec runs every statement in the string, so a migration script with several of them
    // can be passed whole. The message is allocated by SQLite and must go back through
    // sqlite3_free, which accepts null.
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
      ADD_FAILURE() << sql << ": " << (message ? message : "?");
    }
    sqlite3_free(message);
  }

  // Every row of a query, each column rendered as text ("NULL" for NULL).
  std::vector<std::vector<std::string>> rows(const std::string& sql,
                                             std::optional<std::string> key = std::nullopt) {
    std::vector<std::vector<std::string>> result;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db_);
      return result;
    }
    // The key is bound to ?1, so a query passed with a key needs that placeholder.
    if (key)
      sqlite3_bind_text(stmt, 1, key->data(), static_cast<int>(key->size()), SQLITE_TRANSIENT);
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      std::vector<std::string> row;
      for (int c = 0; c < sqlite3_column_count(stmt); ++c) {
        // The text is fetched before its byte count, because fetching may convert the value and
        // change its length. A null pointer here stands for SQL NULL, which is why the text "NULL"
        // and a real NULL look alike in the result; typeof() in the query separates them.
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, c));
        row.emplace_back(text ? std::string(text, sqlite3_column_bytes(stmt, c)) : "NULL");
      }
      result.push_back(std::move(row));
    }
    sqlite3_finalize(stmt);
    return result;
  }

  std::vector<std::string> tables() {
    std::vector<std::string> names;
    for (auto& row : rows("SELECT name FROM sqlite_schema WHERE type = 'table' ORDER BY name")) {
      names.push_back(row[0]);
    }
    return names;
  }

  // "name type pk" per column.
  std::vector<std::string> columns(const std::string& table) {
    // A column row of version, INTEGER, 0, 1 becomes "version INTEGER NOT NULL". The notnull
    // column is quoted because the bare word is an SQLite keyword. The table name is pasted into
    // the SQL, so pass plain names only.
    std::vector<std::string> result;
    for (auto& row :
         rows("SELECT name, type, pk, \"notnull\" FROM pragma_table_info('" + table + "')")) {
      result.push_back(row[0] + " " + row[1] + (row[2] != "0" ? " PK" : "") +
                       (row[3] != "0" ? " NOT NULL" : ""));
    }
    return result;
  }

 private:
  sqlite3* db_ = nullptr;
};

class DbTest : public ::testing::Test {
 protected:
  // A failed ASSERT here ends SetUp and keeps the test body from running, so tests may use db_
  // without checking it.
  void SetUp() override {
    auto db = Db::open(path(), small_pool());
    ASSERT_TRUE(db) << db.error().display();
    auto migrated = db->migrate();
    ASSERT_TRUE(migrated) << migrated.error().display();
    db_.emplace(std::move(*db));
  }
  std::filesystem::path path() const { return dir_.path() / "data.sqlite3"; }

  // Members are destroyed in reverse order: the database goes before the folder that holds its
  // file. Keep this order.
  TempDir dir_;
  std::optional<Db> db_;
};

TEST(Migrations, FreshFileGetsTheWholeSchemaInOrder) {
  TempDir dir;
  LogCapture logs;
  auto db = Db::open(dir.path() / "data.sqlite3", small_pool());
  ASSERT_TRUE(db) << db.error().display();
  ASSERT_TRUE(db->migrate());

  std::vector<std::string> applied;
  // The first field is the version and the second the name, joined for example to "4
  // 004_state_table"; the order of the events is the order of application.
  for (auto& event : logs.find("Applying migration")) {
    EXPECT_EQ(event.level, jov_log::Level::Info);
    EXPECT_EQ(event.target, "jov_settings::sqlite");
    applied.push_back(event.fields.at(0).value + " " + event.fields.at(1).value);
  }
  EXPECT_THAT(applied,
              ElementsAre("0 000_migration_table", "1 001_history_table",
                          "2 002_drop_history_in_ssh_docker", "3 003_improved_history_timing",
                          "4 004_state_table", "5 005_auth_table"));

  PlainDb plain(dir.path() / "data.sqlite3");
  EXPECT_THAT(plain.tables(), ElementsAre("auth_kv", "history", "migrations", "state"));
  EXPECT_THAT(plain.columns("migrations"), ElementsAre("id INTEGER PK", "version INTEGER NOT NULL",
                                                       "migration_time INTEGER NOT NULL"));
  EXPECT_THAT(plain.columns("history"),
              ElementsAre("id INTEGER PK", "command TEXT", "shell TEXT", "pid INTEGER",
                          "session_id TEXT", "cwd TEXT", "start_time INTEGER", "hostname TEXT",
                          "exit_code INTEGER", "end_time INTEGER", "duration INTEGER"));
  EXPECT_THAT(plain.columns("state"), ElementsAre("key TEXT PK", "value TEXT"));
  EXPECT_THAT(plain.columns("auth_kv"), ElementsAre("key TEXT PK", "value TEXT"));

  // One query checks three things per row: the version, that the time is stored as an integer, and
  // that it lies within 60 seconds of now. The first row must read "0", "integer", "1".
  auto rows = plain.rows(
      "SELECT version, typeof(migration_time), abs(migration_time - strftime('%s', 'now')) < 60 "
      "FROM migrations ORDER BY id");
  ASSERT_EQ(rows.size(), 6u);
  for (std::size_t v = 0; v < rows.size(); ++v) {
    EXPECT_EQ(rows[v], (std::vector<std::string>{std::to_string(v), "integer", "1"}));
  }

  // A second run finds every version recorded and does nothing.
  LogCapture again;
  ASSERT_TRUE(db->migrate());
  EXPECT_TRUE(again.find("Applying migration").empty());
  EXPECT_EQ(plain.rows("SELECT COUNT(*) FROM migrations")[0][0], "6");
}

TEST(Migrations, PartlyMigratedFileGetsTheRest) {
  TempDir dir;
  auto file = dir.path() / "data.sqlite3";
  {
    PlainDb plain(file);
    // Runs the first four scripts, versions 0 to 3, by hand; the scripts themselves record
    // nothing, so the rows are added below.
    for (std::size_t v = 0; v < 4; ++v) plain.exec(std::string(migrations()[v].sql));
    plain.exec("INSERT INTO history (command) VALUES ('ls');");
    // Version 3 is recorded twice and 9 is unknown. A check by highest version (9) or by number of
    // rows (6) would find nothing left to do, but 4 and 5 must still run, so each version has to
    // be looked up by itself.
    plain.exec(
        "INSERT INTO migrations (version, migration_time) VALUES (0, 1), (1, 1), (2, 1), "
        "(3, 1), (3, 2), (9, 1)");
  }
  LogCapture logs;
  auto db = Db::open(file, small_pool());
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->migrate());
  auto events = logs.find("Applying migration");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].fields.at(0).value, "4");
  EXPECT_EQ(events[1].fields.at(0).value, "5");
  PlainDb plain(file);
  // The row inserted before the migration must survive it.
  EXPECT_EQ(plain.rows("SELECT command FROM history")[0][0], "ls");
  EXPECT_EQ(plain.rows("SELECT COUNT(*) FROM migrations WHERE version IN (4, 5)")[0][0], "2");
}

// The table made up front collides with migration 4, after 0 to 3 have already run in the same
// call. Only "state" may remain afterwards: the earlier tables, the migrations table included,
// must be undone with the failed step.
TEST(Migrations, FailureRollsBackTheWholeRun) {
  TempDir dir;
  auto file = dir.path() / "data.sqlite3";
  { PlainDb(file).exec("CREATE TABLE state (key TEXT PRIMARY KEY, value TEXT)"); }
  auto db = Db::open(file, small_pool());
  ASSERT_TRUE(db);
  auto migrated = db->migrate();
  ASSERT_FALSE(migrated);
  EXPECT_EQ(migrated.error().kind(), Error::Kind::Sqlite);
  EXPECT_EQ(migrated.error().display(), "table state already exists");
  EXPECT_THAT(PlainDb(file).tables(), ElementsAre("state"));
}

TEST(Migrations, NotADatabaseFailsTheFirstCheck) {
  TempDir dir;
  auto file = dir.path() / "data.sqlite3";
  testing::write_file(file, std::string(4096, 'x'));
  auto db = Db::open(file, small_pool());
  // Opening succeeds because SQLite reads the file header only when a statement first needs it;
  // the 4096 bytes of x are noticed by migrate().
  ASSERT_TRUE(db) << db.error().display();
  auto migrated = db->migrate();
  ASSERT_FALSE(migrated);
  EXPECT_EQ(migrated.error().sqlite_error()->extended_code, SQLITE_NOTADB);
}

TEST(Open, CreatesMissingFoldersAndRestrictsTheFile) {
  TempDir dir;
  auto file = dir.path() / "a" / "b" / "data.sqlite3";
  LogCapture logs;
  auto db = Db::open(file, small_pool());
  ASSERT_TRUE(db) << db.error().display();
  EXPECT_EQ(file_mode(file), 0600u);
  auto events = logs.find("Setting database file permissions to 0600");
  // There is one event although the pool is set up for two connections: the mode is changed once
  // per open, not per connection.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, jov_log::Level::Debug);
  EXPECT_EQ(events[0].target, "jov_settings::sqlite");
  EXPECT_EQ(events[0].fields.at(0).name, "path");
}

TEST(Open, FileAlready0600IsLeftAlone) {
  TempDir dir;
  auto file = dir.path() / "data.sqlite3";
  { PlainDb plain(file); }
  ::chmod(file.c_str(), 0644);
  {
    // This first open tightens 0644 to 0600. The capture starts only after it, so that its message
    // is not counted against the second open.
    auto db = Db::open(file, small_pool());
    ASSERT_TRUE(db);
  }
  EXPECT_EQ(file_mode(file), 0600u);
  LogCapture logs;
  auto db = Db::open(file, small_pool());
  ASSERT_TRUE(db);
  EXPECT_TRUE(logs.find("Setting database file permissions to 0600").empty());
}

TEST(Open, UnopenableFileIsPoolErrorWithTheSqliteText) {
  TempDir dir;
  // A folder in the file's place cannot be opened, whatever rights the test runs with.
  auto file = dir.path() / "data.sqlite3";
  std::filesystem::create_directories(file);
  auto db = Db::open(file, small_pool());
  ASSERT_FALSE(db);
  // The caller sees a pool error, not an SQLite one, since the connection is made on the pool's
  // behalf; SQLite's own text survives as the detail.
  EXPECT_EQ(db.error().kind(), Error::Kind::Pool);
  EXPECT_EQ(db.error().display(), "timed out waiting for connection: unable to open database file");
}

// One value and its expected form in the column and after reading. read_back is separate from
// value because storing can lose digits. The name becomes part of the test name, so it must be
// unique and use only letters and digits.
struct ValueCase {
  std::string name;
  json value;
  std::string stored_type;  // typeof(value) in SQLite
  std::string stored;       // the column as text
  json read_back;
};

// Without this, GoogleTest would print a failing case as raw bytes.
void PrintTo(const ValueCase& c, std::ostream* os) { *os << c.name; }

class StateValues : public DbTest, public ::testing::WithParamInterface<ValueCase> {};

TEST_P(StateValues, StoredAndReadBack) {
  const auto& c = GetParam();
  ASSERT_TRUE(db_->set_state_value("k", c.value));
  PlainDb plain(path());
  // The column is inspected before the store reads it, so a wrong encoding shows up even if the
  // store could read it back.
  auto rows = plain.rows("SELECT typeof(value), value FROM state WHERE key = ?1", "k");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][0], c.stored_type);
  EXPECT_EQ(rows[0][1], c.stored);
  auto read = db_->get_value(Table::State, "k");
  ASSERT_TRUE(read) << read.error().display();
  ASSERT_TRUE(read->has_value());
  EXPECT_EQ(**read, c.read_back);
  // nlohmann compares 3 and 3.0 as equal, so the comparison above would miss a float that came
  // back as an integer.
  EXPECT_EQ((*read)->is_number_float(), c.read_back.is_number_float());
}

INSTANTIATE_TEST_SUITE_P(
    Table, StateValues,
    ::testing::Values(ValueCase{"Null", nullptr, "null", "NULL", nullptr},
                      ValueCase{"String", "abc", "text", "\"abc\"", "abc"},
                      ValueCase{"Integer", 5, "text", "5", 5},
                      ValueCase{"Negative", -7, "text", "-7", -7},
                      ValueCase{"Half", 0.5, "text", "0.5", 0.5},
                      ValueCase{"Third", 1.0 / 3, "text", "0.333333333333333", 0.333333333333333},
                      ValueCase{"WholeFloat", 3.0, "text", "3.0", 3.0},
                      ValueCase{"HugeUnsigned", 18446744073709551615ULL, "text",
                                "18446744073709551615", 18446744073709551615ULL},
                      ValueCase{"Bool", true, "text", "true", true},
                      ValueCase{"ObjectSorted", json{{"b", 1}, {"a", "x"}}, "text",
                                R"({"a":"x","b":1})", json{{"a", "x"}, {"b", 1}}},
                      ValueCase{"Array", json::array({1, "two", nullptr}), "text",
                                R"([1,"two",null])", json::array({1, "two", nullptr})},
                      ValueCase{"Escapes", "q\"\n\xC3\xA9", "text", "\"q\\\"\\n\xC3\xA9\"",
                                "q\"\n\xC3\xA9"}),
    [](const auto& info) { return info.param.name; });

TEST_F(DbTest, KeyValueOperations) {
  EXPECT_EQ(db_->get_value(Table::State, "missing").value(), std::nullopt);
  // Removing a key that is not there succeeds.
  EXPECT_TRUE(db_->unset_value(Table::State, "missing"));

  ASSERT_TRUE(db_->set_value(Table::State, "k", 1));
  ASSERT_TRUE(db_->set_value(Table::State, "k", "two"));
  ASSERT_TRUE(db_->set_value(Table::State, "K", 3));  // keys compare by bytes
  PlainDb plain(path());
  // The second set replaced the row instead of adding one, and "K" has a row of its own.
  EXPECT_EQ(plain.rows("SELECT COUNT(*) FROM state WHERE key = 'k'")[0][0], "1");
  EXPECT_EQ(db_->get_value(Table::State, "k").value(), json("two"));

  // Keys with quotes and SQL in them are only ever bound.
  std::string odd = "x'); DROP TABLE state; --";
  ASSERT_TRUE(db_->set_state_value(odd, true));
  EXPECT_EQ(db_->get_value(Table::State, odd).value(), json(true));

  ASSERT_TRUE(db_->unset_value(Table::State, "k"));
  EXPECT_EQ(db_->get_value(Table::State, "k").value(), std::nullopt);
}

TEST_F(DbTest, AllValuesInKeyOrder) {
  EXPECT_TRUE(db_->all_state_values().value().empty());
  for (const char* key : {"b", "a", "B"}) ASSERT_TRUE(db_->set_state_value(key, key));
  auto all = db_->all_state_values();
  ASSERT_TRUE(all);
  std::vector<std::string> keys;
  for (auto& [key, value] : *all) keys.push_back(key);
  // Order is by byte, not by alphabet or insertion: "B" is 0x42 and "a" is 0x61, so the capital
  // comes first.
  EXPECT_THAT(keys, ElementsAre("B", "a", "b"));
  EXPECT_EQ(all->at("a"), json("a"));
}

TEST_F(DbTest, ValueThatIsNotJsonFailsReads) {
  ASSERT_TRUE(db_->set_state_value("good", 1));
  // Written past the store, which would have added JSON quotes around the text.
  PlainDb(path()).exec("INSERT INTO state VALUES ('bad', 'bare text')");
  auto one = db_->get_value(Table::State, "bad");
  ASSERT_FALSE(one);
  EXPECT_EQ(one.error().kind(), Error::Kind::Sqlite);
  // One undecodable row fails the whole listing instead of being left out, while reading another
  // key by itself still works.
  auto all = db_->all_state_values();
  ASSERT_FALSE(all);
  EXPECT_EQ(all.error().kind(), Error::Kind::Sqlite);
  EXPECT_EQ(db_->get_value(Table::State, "good").value(), json(1));
}

// Whatever text is stored, a read gives what the JSON parser makes of it, or fails where the
// parser fails: the literals and plain strings that skip the parser included.
TEST_F(DbTest, StoredTextsReadAsTheJsonParserReadsThem) {
  const std::string texts[] = {"true",         "false",           "null",
                               "\"\"",         "\"plain words\"", "\"tab\\there\"",
                               "\"q\\\"\"",    "\"caf\xC3\xA9\"", "\"bad \xFF\"",
                               "\"ctl \x01\"", "\"del \x7F\"",    " true",
                               "True",         "\"open",          "\"a\"b\"",
                               "\"",           "[true]",          "{\"a\":null}"};
  PlainDb plain(path());
  for (const auto& text : texts) {
    SCOPED_TRACE(text);
    // Passing the bytes as a hex blob cast to TEXT puts quotes, control characters and invalid
    // UTF-8 into the column unchanged, with no SQL quoting involved.
    const std::string hex = base_encoding::hex::encode(text, base_encoding::hex::Case::Upper);
    plain.exec("INSERT OR REPLACE INTO state VALUES ('k', CAST(X'" + hex + "' AS TEXT))");
    std::optional<json> expected;
    try {
      // The last two arguments ask for exceptions and reject comments; a throw leaves expected
      // empty, which means the store's read must fail too.
      expected = json::parse(text, nullptr, true, false);
    } catch (const json::exception&) {
    }
    auto read = db_->get_value(Table::State, "k");
    ASSERT_EQ(read.has_value(), expected.has_value());
    if (!expected) continue;
    // The text null must read as a present JSON null, not as a missing key.
    ASSERT_TRUE(read->has_value());
    EXPECT_EQ(**read, *expected);
  }
}

TEST_F(DbTest, AuthValuesAreStoredAsTextAndKeptApart) {
  ASSERT_TRUE(db_->set_auth_value("token-kind", "plain \"text\""));
  ASSERT_TRUE(db_->set_auth_value("token-kind", "replaced"));
  PlainDb plain(path());
  // The value is stored bare, where the state table would hold it in JSON quotes, and the second
  // set replaces the first.
  EXPECT_EQ(plain.rows("SELECT key, value FROM auth_kv"),
            (std::vector<std::vector<std::string>>{{"token-kind", "replaced"}}));
  EXPECT_TRUE(db_->all_state_values().value().empty());
}

// stored is pasted into the INSERT as it stands, so it carries its own SQL quotes: '"yes"' puts
// the JSON string "yes" into the column.
struct BoolOrCase {
  std::string name;
  std::optional<std::string> stored;  // SQL literal in the value column; none: no row
  bool value;
  bool previous;
  std::string stored_after;
};

void PrintTo(const BoolOrCase& c, std::ostream* os) { *os << c.name; }

class AtomicBoolOr : public DbTest, public ::testing::WithParamInterface<BoolOrCase> {};

TEST_P(AtomicBoolOr, ReturnsPreviousAndStoresTheOr) {
  const auto& c = GetParam();
  PlainDb plain(path());
  // The row is written directly so that a case can start from values of other types, or from SQL
  // NULL.
  if (c.stored) plain.exec("INSERT INTO state VALUES ('flag', " + *c.stored + ")");
  auto previous = db_->atomic_bool_or("flag", c.value);
  ASSERT_TRUE(previous) << previous.error().display();
  EXPECT_EQ(*previous, c.previous);
  EXPECT_EQ(plain.rows("SELECT value FROM state WHERE key = 'flag'")[0][0], c.stored_after);
}

// Anything but a stored true counts as false: the number 1 is not converted, and "yes" combined
// with false is overwritten by false. A missing key gets a row even when the result is false.
INSTANTIATE_TEST_SUITE_P(
    Cases, AtomicBoolOr,
    ::testing::Values(BoolOrCase{"MissingTrue", std::nullopt, true, false, "true"},
                      BoolOrCase{"MissingFalse", std::nullopt, false, false, "false"},
                      BoolOrCase{"TrueTrue", "'true'", true, true, "true"},
                      BoolOrCase{"TrueFalse", "'true'", false, true, "true"},
                      BoolOrCase{"FalseTrue", "'false'", true, false, "true"},
                      BoolOrCase{"StringFalse", "'\"yes\"'", false, false, "false"},
                      BoolOrCase{"NullTrue", "NULL", true, false, "true"},
                      BoolOrCase{"NumberTrue", "'1'", true, false, "true"}),
    [](const auto& info) { return info.param.name; });

// Text that is not JSON is an error, unlike valid JSON of another type, which counts as false; the
// old text must stay untouched.
TEST_F(DbTest, AtomicBoolOrOnUndecodableValueWritesNothing) {
  PlainDb plain(path());
  plain.exec("INSERT INTO state VALUES ('flag', 'bare')");
  auto previous = db_->atomic_bool_or("flag", true);
  ASSERT_FALSE(previous);
  EXPECT_EQ(previous.error().kind(), Error::Kind::Sqlite);
  EXPECT_EQ(plain.rows("SELECT value FROM state WHERE key = 'flag'")[0][0], "bare");
  // The connection is back in the pool outside any transaction.
  EXPECT_TRUE(db_->set_state_value("other", 1));
  // Another connection sees this row only once it is committed, so no transaction was left open
  // around it.
  EXPECT_EQ(plain.rows("SELECT value FROM state WHERE key = 'other'")[0][0], "1");
}

// Two processes race to set the same flags; for every flag exactly one caller sees false.
TEST_F(DbTest, AtomicBoolOrAcrossTwoProcesses) {
  constexpr int kCount = 40;
  auto out_a = dir_.path() / "a.txt";
  auto out_b = dir_.path() / "b.txt";
  // Both children are started before either is waited for, so that their updates can overlap. Each
  // writes the flags it saw as false to its own file.
  int a =
      testing::spawn_child({"bool-or", path().string(), std::to_string(kCount), out_a.string()});
  int b =
      testing::spawn_child({"bool-or", path().string(), std::to_string(kCount), out_b.string()});
  ASSERT_EQ(testing::wait_child(a), 0);
  ASSERT_EQ(testing::wait_child(b), 0);

  // A multiset keeps duplicates: had both processes seen false for one flag, its count would be 2,
  // which a set would hide.
  std::multiset<std::string> first_seen;
  for (const auto& out : {out_a, out_b}) {
    std::ifstream in(out);
    for (std::string line; std::getline(in, line);) first_seen.insert(line);
  }
  // Together with the count of 1 per flag below, a total of 40 rules out lost, doubled and stray
  // keys.
  EXPECT_EQ(first_seen.size(), static_cast<std::size_t>(kCount));
  for (int i = 0; i < kCount; ++i) {
    EXPECT_EQ(first_seen.count("flag." + std::to_string(i)), 1u) << i;
    EXPECT_EQ(db_->get_value(Table::State, "flag." + std::to_string(i)).value(), json(true));
  }
}

}  // namespace
}  // namespace jov_settings::sqlite
