/*
 * Checks the update driver against real files in a temporary home folder, with the version check,
 * the clock and the platform's update step replaced by hooks. The fixture's fields steer those
 * hooks and record what they saw. A test sets the fields, runs the driver, then compares the
 * result, the reports, the log and whether the lock file is left. The last test checks how the
 * lock's text is read as a number.
 */
#include "jov_install/update.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <vector>

#include "jov_log/testing.hpp"
#include "test_support/scoped_env.hpp"
#include "test_support/temp_dir.hpp"

namespace jov_install {
namespace {

namespace fs = std::filesystem;
using jov_os_shim::Context;

constexpr uint64_t kNow = 1'700'000'000;

// The hooks capture this fixture, so a test can change offer_, now_ or platform_result_ between
// two runs without installing them again.
class UpdateDriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.set("HOME", home_.path().native());
    fs::create_directories(data_dir());
    test_support::write_file(metadata_, R"({"packaged_as":"appImage"})");
    hooks_.check = [this](bool ignore) -> Result<std::optional<index::UpdatePackage>> {
      ignore_seen_ = ignore;
      if (!offer_) return std::optional<index::UpdatePackage>();
      return std::optional<index::UpdatePackage>(index::UpdatePackage{
          *semver::parse("1.13.0"), *Url::parse("http://127.0.0.1:1/p.AppImage"), "00", 1,
          std::nullopt});
    };
    hooks_.now = [this] { return now_; };
    hooks_.platform_update = [this](const index::UpdatePackage&, StatusSender tx, bool interactive,
                                    bool relaunch) -> Result<void> {
      ++platform_runs_;
      // The lock has to be read here, in the middle of the update, since it is gone once a
      // successful run returns.
      lock_during_update_ = test_support::read_file(lock());
      interactive_seen_ = interactive;
      relaunch_seen_ = relaunch;
      tx.send(UpdateStatus::message("Unpacking update..."));
      return platform_result_;
    };
  }

  // The driver is expected to use this macOS-style folder even though ctx() reports Linux.
  fs::path data_dir() const { return home_ / "Library/Application Support/orvane-yelm"; }
  fs::path lock() const { return data_dir() / "update.lock"; }
  Context ctx() const {
    return Context::with(
        jov_os_shim::fs::Fs::real(),
        jov_os_shim::env::Env::fake(
            {{"HOME", home_.path().native()}, {"YELM_BUNDLE_METADATA_PATH", metadata_.native()}}),
        jov_os_shim::platform::Platform::fake(jov_os_shim::platform::Os::Linux));
  }

  // Runs the driver, collecting every report.
  Result<bool> run(UpdateOptions options = {}) {
    // A test may run the driver several times; without this, reports of an earlier run would count
    // for the next.
    reports_.clear();
    // The tests read reports_ as soon as this returns, so update must not return before the
    // callback has drained the receiver.
    return update(
        ctx(),
        [this](StatusReceiver rx) {
          while (auto r = rx.recv()) reports_.push_back(*r);
        },
        options, hooks_);
  }

  // Must stay declared before metadata_, whose initializer builds on it.
  test_support::TempDir home_;
  test_support::ScopedEnv env_;
  fs::path metadata_ = home_ / "metadata.json";
  UpdateHooks hooks_;
  bool offer_ = true;
  // None stands for a clock set before the epoch, which the driver counts as second 0.
  std::optional<uint64_t> now_ = kNow;
  Result<void> platform_result_;
  // Counts over all runs of one test, so a loop has to compare it with the value before its run.
  int platform_runs_ = 0;
  std::string lock_during_update_;
  bool ignore_seen_ = false;
  bool interactive_seen_ = false;
  bool relaunch_seen_ = false;
  std::vector<UpdateStatus> reports_;
};

TEST_F(UpdateDriverTest, TheLockRules) {
  struct Case {
    std::string name;
    std::optional<std::string> lock;  // none: no lock file
    std::optional<uint64_t> now;
    bool in_progress;
  };
  // A lock blocks while its age is from 0 to 3599 seconds; a time in the future does not block.
  // Text that is no valid number counts as 0, so the clock decides: the too large value at second
  // 100 has age 100 and blocks, while "-5" at second 5000 has age 5000 and does not.
  const std::vector<Case> cases = {
      {"no lock", std::nullopt, kNow, false},
      {"3599 seconds old", std::to_string(kNow - 3599), kNow, true},
      {"exactly an hour old", std::to_string(kNow - 3600), kNow, false},
      {"a line end after the time", std::to_string(kNow) + "\n", kNow, false},
      {"empty", "", kNow, false},
      {"plus sign", "+42", 42 + 3599, true},
      {"plus sign, an hour on", "+42", 42 + 3600, false},
      {"ten minutes in the future", std::to_string(kNow + 600), kNow, false},
      {"clock before the epoch, lock 0", "0", std::nullopt, true},
      {"clock before the epoch, no number", "soon", std::nullopt, true},
      {"too large", "18446744073709551616", 100, true},
      {"negative", "-5", 5000, false},
  };
  for (const Case& c : cases) {
    // A refused run leaves its lock in place, which would otherwise decide the next case.
    fs::remove(lock());
    if (c.lock) test_support::write_file(lock(), *c.lock);
    now_ = c.now;
    const int runs_before = platform_runs_;
    auto r = run();
    if (c.in_progress) {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error().display(), "Update in progress") << c.name;
      EXPECT_EQ(test_support::read_file(lock()), *c.lock) << c.name << ": the lock stays as it was";
      EXPECT_EQ(platform_runs_, runs_before) << c.name;
      EXPECT_TRUE(reports_.empty()) << c.name;
    } else {
      ASSERT_TRUE(r) << c.name << ": " << r.error().display();
      EXPECT_TRUE(*r);
      // A stale lock is overwritten with the current time in plain digits, with no line end,
      // because a trailing one would make it read as 0.
      EXPECT_EQ(lock_during_update_, std::to_string(c.now.value_or(0))) << c.name;
      EXPECT_FALSE(fs::exists(lock())) << c.name << ": the task removes the lock";
    }
  }
}

TEST_F(UpdateDriverTest, ReportsOfAFailedUpdateEndWithItsText) {
  platform_result_ =
      std::unexpected(Error::update_failed("dmg hash mismatch. Expected: A, Actual: a"));
  jov_log::testing::Capture capture;
  auto r = run({true, true, true});
  ASSERT_FALSE(r);
  EXPECT_TRUE(ignore_seen_ && interactive_seen_ && relaunch_seen_);
  // The same text must reach the caller, the last report and the log's err field.
  const std::string text = "failed to update: `dmg hash mismatch. Expected: A, Actual: a`";
  EXPECT_EQ(r.error().display(), text);
  EXPECT_EQ(reports_, (std::vector<UpdateStatus>{UpdateStatus::message("Starting Update..."),
                                                 UpdateStatus::message("Unpacking update..."),
                                                 UpdateStatus::error(text)}));
  // A failed update must give up the lock too, or the next try would be refused for up to an hour.
  EXPECT_FALSE(fs::exists(lock()));
  auto failed = capture.find("Failed to update", jov_log::Level::Error);
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].field("err"), text);
  EXPECT_TRUE(capture.contains(jov_log::Level::Info, "Found update: 1.13.0"));
  EXPECT_TRUE(capture.contains(jov_log::Level::Info, "Updating..."));
}

TEST_F(UpdateDriverTest, NothingIsTouchedWithoutANewerVersionOrForAPackageManager) {
  offer_ = false;
  bool called = false;
  // Called directly, not through run(), to see that the callback is never started when there is
  // nothing to install.
  auto none = update(
      ctx(), [&](StatusReceiver) { called = true; }, {}, hooks_);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  EXPECT_FALSE(called);
  EXPECT_FALSE(fs::exists(lock()));

  // With a version on offer again, the refusal below can only come from the packaging.
  offer_ = true;
  test_support::write_file(metadata_, R"({"packaged_as":"deb"})");
  auto deb = run();
  ASSERT_FALSE(deb);
  EXPECT_EQ(deb.error().display(),
            "failed to update: `Please use your package manager to update Orvane Yelm`");
  EXPECT_FALSE(fs::exists(lock()));
  EXPECT_EQ(platform_runs_, 0);

  // Metadata of null does not block the update, whereas an unknown packaging name is an error.
  test_support::write_file(metadata_, "null");
  EXPECT_TRUE(run());
  test_support::write_file(metadata_, R"({"packaged_as":"tar"})");
  auto broken = run();
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().kind(), Error::Kind::Util);
}

TEST_F(UpdateDriverTest, AFolderAtTheLockPathIsLoggedThenAnIoError) {
  // A folder exists at the path but cannot be read as a file, so this takes the read failure path
  // and not the one for a missing lock.
  fs::create_directories(lock());
  jov_log::testing::Capture capture;
  auto r = run();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), Error::Kind::Io);
  EXPECT_TRUE(capture.contains(jov_log::Level::Error, "Failed to read lock file, but it exists"));
  EXPECT_EQ(platform_runs_, 0);
}

TEST_F(UpdateDriverTest, WithoutACallbackTheUpdateRunsAllTheSame) {
  // The platform hook still sends its report, so sending must work with no callback to receive it.
  auto r = update(ctx(), nullptr, {}, hooks_);
  ASSERT_TRUE(r);
  EXPECT_TRUE(*r);
  EXPECT_EQ(platform_runs_, 1);
}

TEST_F(UpdateDriverTest, OfTwoDriversRacingOnlyOneTakesTheLock) {
  std::atomic<int> inside{0};
  std::atomic<int> most{0};
  hooks_.platform_update = [&](const index::UpdatePackage&, StatusSender, bool,
                               bool) -> Result<void> {
    // A result above 1 means another driver is inside the update at the same moment.
    const int n = ++inside;
    most = std::max(most.load(), n);
    --inside;
    return {};
  };
  std::vector<std::thread> drivers;
  std::atomic<int> refused{0};
  for (int i = 0; i < 8; ++i) {
    drivers.emplace_back([&] {
      auto r = update(ctx(), nullptr, {}, hooks_);
      if (!r && r.error().kind() == Error::Kind::UpdateInProgress) ++refused;
    });
  }
  for (auto& t : drivers) t.join();
  // Only overlap is ruled out: a driver that starts after another has removed the lock may rightly
  // run as well.
  EXPECT_EQ(most, 1);
}

TEST(LockText, Parsing) {
  EXPECT_EQ(parse_lock_time("1700000000"), 1700000000u);
  EXPECT_EQ(parse_lock_time("+42"), 42u);
  EXPECT_EQ(parse_lock_time("18446744073709551615"), UINT64_MAX);
  // One stray character, even a space or line end, voids the whole text. The long number is one
  // above the largest 64-bit value and gives 0 instead of wrapping or being capped.
  for (const char* zero : {"", "+", " 1", "1 ", "1\n", "-1", "0x10", "18446744073709551616", "++1"})
    EXPECT_EQ(parse_lock_time(zero), 0u) << zero;
}

}  // namespace
}  // namespace jov_install
