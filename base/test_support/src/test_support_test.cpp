/*
 * Checks the helpers against the real file system, environment and clock. The scope tests put the
 * object in an inner block, copy out the path they need, and look at what remains after the block
 * ends. The waiting tests count calls of the condition rather than measure time, so a loaded
 * machine does not fail them.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "test_support/hex.hpp"
#include "test_support/temp_dir.hpp"
#include "test_support/temp_home.hpp"
#include "test_support/wait.hpp"

namespace test_support {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(TempDir, IsPrivateAndRemovedWithEverythingInItEvenBelowClosedFolders) {
  fs::path kept;
  {
    TempDir dir("test-support");
    kept = dir.path();
    EXPECT_TRUE(fs::is_directory(kept));
    EXPECT_EQ(file_mode(kept), 0700u);
    // rfind with position 0 can match only at the start, so this tests the prefix.
    EXPECT_EQ(kept.filename().native().rfind("test-support.", 0), 0u);
    write_file(dir / "a" / "b" / "c.txt", "text");
    EXPECT_EQ(read_file(dir / "a/b/c.txt"), "text");
    // The inner folder is closed first: once `a` has no permissions, an ordinary user can no
    // longer reach `b` through it.
    fs::permissions(dir / "a" / "b", fs::perms::owner_read | fs::perms::owner_exec);
    fs::permissions(dir / "a", fs::perms::none);
  }
  EXPECT_FALSE(fs::exists(kept));
}

TEST(TempDir, TwoFoldersNeverCoincide) {
  TempDir a, b;
  EXPECT_NE(a.path(), b.path());
}

TEST(Files, WriteReplacesAndMissingReadsEmpty) {
  TempDir dir;
  write_file(dir / "f", "long content");
  write_file(dir / "f", "short");
  EXPECT_EQ(read_file(dir / "f"), "short");
  EXPECT_EQ(read_file(dir / "missing"), "");
  EXPECT_EQ(file_mode(dir / "missing"), 0u);
}

TEST(TempHome, PointsHomeAndRuntimeIntoItsFolderAndRestoresTheEnvironment) {
  const char* before = ::getenv("HOME");
  // Copied because later changes to the environment may invalidate the pointer from getenv. An
  // absent HOME and an empty one both become "" here and in the comparison below.
  const std::string earlier_home = before ? before : "";
  ::setenv("JOV_TEST_SUPPORT_PROBE", "kept", 1);
  fs::path root;
  {
    TempHome home;
    root = home.root();
    // One variable that exists and one that does not, so that both ways of restoring are
    // exercised: setting again and removing.
    home.env().unset("JOV_TEST_SUPPORT_PROBE").set("JOV_TEST_SUPPORT_NEW", "new");
    EXPECT_EQ(::getenv("HOME"), home.home().native());
    EXPECT_EQ(::getenv("XDG_RUNTIME_DIR"), home.runtime().native());
    EXPECT_TRUE(fs::is_directory(home.home()));
    EXPECT_EQ(file_mode(home.runtime()), 0700u);
    EXPECT_EQ(::getenv("JOV_TEST_SUPPORT_PROBE"), nullptr);
    EXPECT_STREQ(::getenv("JOV_TEST_SUPPORT_NEW"), "new");
  }
  EXPECT_FALSE(fs::exists(root));
  EXPECT_EQ(::getenv("HOME") ? std::string(::getenv("HOME")) : "", earlier_home);
  EXPECT_STREQ(::getenv("JOV_TEST_SUPPORT_PROBE"), "kept");
  EXPECT_EQ(::getenv("JOV_TEST_SUPPORT_NEW"), nullptr);
  ::unsetenv("JOV_TEST_SUPPORT_PROBE");
}

TEST(Hex, SpacedDigitsRoundTripAndATypoThrows) {
  const std::vector<std::uint8_t> bytes = {0x0a, 0x02, 0xc3, 0x28};
  EXPECT_EQ(from_hex("0A 02 c3 28"), bytes);
  EXPECT_EQ(from_hex("0a02C328"), bytes);
  EXPECT_EQ(to_hex(bytes), "0A 02 C3 28");
  EXPECT_EQ(to_hex({}), "");
  EXPECT_EQ(text_hex("hi"), "68 69");
  // Three digits once the space is gone, so the last byte is incomplete; the next case has an even
  // count but a letter outside the digits.
  EXPECT_THROW(from_hex("0A 0"), std::invalid_argument);
  EXPECT_THROW(from_hex("0A 0G"), std::invalid_argument);
}

TEST(WaitUntil, ReturnsAsSoonAsAnotherThreadReachesTheState) {
  std::atomic<bool> done{false};
  std::thread worker([&] { done = true; });
  EXPECT_TRUE(wait_until([&] { return done.load(); }));
  worker.join();
}

TEST(WaitUntil, GivesUpAfterTheDeadlineAndChecksOnceMoreAtTheEnd) {
  int calls = 0;
  // The condition stays false and only counts its calls: at least one in the loop and one after
  // the deadline.
  EXPECT_FALSE(wait_until([&] { return ++calls < 0; }, 20ms));
  EXPECT_GE(calls, 2);
  int late = 0;
  // The state comes only with the check after the deadline.
  EXPECT_TRUE(wait_until([&] { return ++late > 1; }, 0ms));
}

TEST(WaitUntil, PausesGrowAndStayBounded) {
  EXPECT_EQ(detail::poll_pause(0), 100us);
  EXPECT_EQ(detail::poll_pause(1), 200us);
  // 100 << 7 is 12800, which the 10 ms limit cuts to 10000.
  EXPECT_EQ(detail::poll_pause(7), 10ms);
  EXPECT_EQ(detail::poll_pause(1000), 10ms);
}

}  // namespace
}  // namespace test_support
