// The process's own database and the state functions over it. The database is opened once
// for the life of the process, so every case here needs a process of its own: the program
// is registered case by case in every build (CASES_APART).
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "jov_settings/sqlite.hpp"
#include "jov_settings/state.hpp"
#include "test_support.hpp"

namespace jov_settings {
namespace {

// The rows of the migrations table, read over a connection of the test's own.
int migration_rows(const std::filesystem::path& path) {
  sqlite3* db = nullptr;
  int rows = -1;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM migrations", -1, &stmt, nullptr) ==
            SQLITE_OK &&
        sqlite3_step(stmt) == SQLITE_ROW) {
      rows = sqlite3_column_int(stmt, 0);
    }
    sqlite3_finalize(stmt);
  }
  sqlite3_close_v2(db);
  return rows;
}

}  // namespace

namespace sqlite {
namespace {

TEST(ProcessDatabase, FailureIsKeptForTheLifeOfTheProcess) {
  testing::TempHome home;
  // "Library" is a file, so the data directory cannot be created.
  testing::write_file(home.home() / "Library", "");
  auto first = database();
  ASSERT_FALSE(first);
  EXPECT_FALSE(first.error().display().empty());
  // Even once the cause is gone, the process keeps its first answer.
  std::filesystem::remove(home.home() / "Library");
  auto second = database();
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().display(), first.error().display());
  EXPECT_FALSE(std::filesystem::exists(home.database_file()));
}

TEST(ProcessDatabase, OpensAndMigratesOnce) {
  testing::TempHome home;
  auto first = database();
  ASSERT_TRUE(first) << first.error().display();
  auto second = database();
  ASSERT_TRUE(second);
  EXPECT_EQ(&first->get(), &second->get());
  EXPECT_EQ(first->get().path(), home.database_file());
  EXPECT_EQ(migration_rows(home.database_file()), 6);
}

}  // namespace
}  // namespace sqlite

namespace state {
namespace {

TEST(DefaultState, UsesTheProcessDatabase) {
  testing::TempHome home;
  ASSERT_TRUE(set_value("desktop.completedOnboarding", true));
  EXPECT_TRUE(get_bool_or("desktop.completedOnboarding", false));
  EXPECT_EQ(get_bool("desktop.completedOnboarding").value(), true);
  EXPECT_EQ(get_string("desktop.completedOnboarding").value(), std::nullopt);
  EXPECT_EQ(all().value().size(), 1u);
  ASSERT_TRUE(remove_value("desktop.completedOnboarding"));
  EXPECT_EQ(get_value("desktop.completedOnboarding").value(), std::nullopt);
  EXPECT_TRUE(std::filesystem::exists(home.database_file()));
}

TEST(DefaultState, OpenFailureIsTheSameDbOpenErrorOnEveryCall) {
  testing::TempHome home;
  testing::write_file(home.home() / "Library", "");
  auto first = get_value("k");
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().kind(), Error::Kind::DbOpenError);
  EXPECT_THAT(first.error().display(), ::testing::StartsWith("Failed to open database: "));
  EXPECT_TRUE(get_bool_or("k", true));
  EXPECT_FALSE(get_bool_or("k", false));
  for (auto error : {get_string("k").error(), get_bool("k").error(), set_value("k", 1).error(),
                     remove_value("k").error(), all().error(),
                     State().atomic_bool_or("k", true).error(), State().database().error()}) {
    EXPECT_EQ(error.kind(), Error::Kind::DbOpenError);
    EXPECT_EQ(error.display(), first.error().display());
  }
}

}  // namespace
}  // namespace state
}  // namespace jov_settings
