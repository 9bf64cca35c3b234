/*
 * Gives a test program a state store of its own. A global gtest environment opens the store in a
 * temporary folder before the first test and deletes the folder after the last; between tests,
 * `FreshState::empty` clears the keys.
 */
#include "jov_settings/testing/fresh_state.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "jov_settings/sqlite.hpp"
#include "jov_settings/state.hpp"
#include "test_support/scoped_env.hpp"

namespace jov_settings::testing {

namespace {

// Opens the process's state store in a folder that lasts as long as the test program.
class StateStoreEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    char pattern[] = "/tmp/jov_state_store.XXXXXX";
    const char* made = ::mkdtemp(pattern);
    if (made == nullptr) {
      std::perror("mkdtemp");
      std::abort();
    }
    root_ = made;
    // HOME has to be changed before `database()` is called, since that call settles where the
    // store lives.
    test_support::ScopedEnv env;
    env.set("HOME", root_.string());
    auto db = jov_settings::sqlite::database();
    if (!db) {
      std::fprintf(stderr, "The state store did not open: %s\n", db.error().display().c_str());
      std::abort();
    }
  }
  void TearDown() override {
    // With `ec` a failed removal is ignored instead of thrown.
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

 private:
  std::filesystem::path root_;
};

// Registered during static initialization, before the tests run; gtest owns and deletes the
// object.
[[maybe_unused]] ::testing::Environment* const kStateStore =
    ::testing::AddGlobalTestEnvironment(new StateStoreEnvironment);

}  // namespace

void FreshState::empty() {
  auto rows = jov_settings::state::all();
  ASSERT_TRUE(rows) << rows.error().display();
  for (const auto& [key, value] : *rows) {
    ASSERT_TRUE(jov_settings::state::remove_value(key).has_value()) << key;
  }
  // Read again to prove that the store itself is empty, not just that each removal reported
  // success.
  auto left = jov_settings::state::all();
  ASSERT_TRUE(left && left->empty());
}

}  // namespace jov_settings::testing
