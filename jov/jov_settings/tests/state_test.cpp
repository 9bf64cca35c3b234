/*
 * Checks the State wrapper over a migrated database: typed reads that do not convert, listing,
 * removal and the atomic flag update. Each test gets its own file through SetUp, so keys set in
 * one cannot reach another.
 */
#include "jov_settings/state.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <jov_settings/testing.hpp>

#include "test_support.hpp"

namespace jov_settings::state {
namespace {

using nlohmann::json;

class StateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sqlite::PoolSettings settings;
    settings.max_size = 2;
    settings.min_idle = 2;
    auto db = jov_settings::testing::open_migrated(dir_.path() / "data.sqlite3", settings);
    ASSERT_TRUE(db) << db.error().display();
    state_.emplace(std::move(*db));
  }
  // state_ is declared after dir_ so that it is destroyed first, while the folder object still
  // exists.
  testing::TempDir dir_;
  std::optional<State> state_;
};

TEST_F(StateTest, TypedGettersNeverConvert) {
  ASSERT_TRUE(state_->set_value("b.string", "true"));
  ASSERT_TRUE(state_->set_value("b.bool", true));
  ASSERT_TRUE(state_->set_value("n", 5));
  ASSERT_TRUE(state_->set_value("null", nullptr));

  EXPECT_FALSE(state_->get_bool_or("b.string", false));
  EXPECT_TRUE(state_->get_bool_or("b.bool", false));
  EXPECT_TRUE(state_->get_bool_or("missing", true));
  // A value of another type is a successful read with an empty optional, not an error; get_bool_or
  // turns the same case into its fallback.
  EXPECT_EQ(state_->get_bool("b.string").value(), std::nullopt);
  EXPECT_EQ(state_->get_bool("b.bool").value(), true);
  EXPECT_EQ(state_->get_string("n").value(), std::nullopt);
  EXPECT_EQ(state_->get_string("b.string").value(), "true");
  // A stored null is present, unlike the missing key below.
  EXPECT_EQ(state_->get_value("null").value(), json(nullptr));
  EXPECT_EQ(state_->get_value("missing").value(), std::nullopt);
}

TEST_F(StateTest, RemoveAllAndAtomicBoolOr) {
  EXPECT_TRUE(state_->all().value().empty());
  EXPECT_TRUE(state_->remove_value("missing"));
  ASSERT_TRUE(state_->set_value("b", 1));
  ASSERT_TRUE(state_->set_value("a", json{{"x", 1}}));
  auto all = state_->all().value();
  ASSERT_EQ(all.size(), 2u);
  // "b" was set first, so "a" in front shows that the listing is ordered by key.
  EXPECT_EQ(all.begin()->first, "a");
  ASSERT_TRUE(state_->remove_value("b"));
  EXPECT_EQ(state_->all().value().size(), 1u);

  // The first call finds no value, returns false and stores true. The second returns that true.
  // The third passes false, but true or false is still true, so the flag stays set.
  EXPECT_EQ(state_->atomic_bool_or("telemetry.sentMigrateClientIdEvent", true).value(), false);
  EXPECT_EQ(state_->atomic_bool_or("telemetry.sentMigrateClientIdEvent", true).value(), true);
  EXPECT_EQ(state_->atomic_bool_or("telemetry.sentMigrateClientIdEvent", false).value(), true);
  EXPECT_TRUE(state_->get_bool_or("telemetry.sentMigrateClientIdEvent", false));
}

}  // namespace
}  // namespace jov_settings::state
