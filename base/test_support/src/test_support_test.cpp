#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "test_support/temp_dir.hpp"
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
    EXPECT_EQ(kept.filename().native().rfind("test-support.", 0), 0u);
    write_file(dir / "a" / "b" / "c.txt", "text");
    EXPECT_EQ(read_file(dir / "a/b/c.txt"), "text");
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

TEST(WaitUntil, ReturnsAsSoonAsAnotherThreadReachesTheState) {
  std::atomic<bool> done{false};
  std::thread worker([&] { done = true; });
  EXPECT_TRUE(wait_until([&] { return done.load(); }));
  worker.join();
}

TEST(WaitUntil, GivesUpAfterTheDeadlineAndChecksOnceMoreAtTheEnd) {
  int calls = 0;
  EXPECT_FALSE(wait_until([&] { return ++calls < 0; }, 20ms));
  EXPECT_GE(calls, 2);
  int late = 0;
  // The state comes only with the check after the deadline.
  EXPECT_TRUE(wait_until([&] { return ++late > 1; }, 0ms));
}

TEST(WaitUntil, PausesGrowAndStayBounded) {
  EXPECT_EQ(detail::poll_pause(0), 100us);
  EXPECT_EQ(detail::poll_pause(1), 200us);
  EXPECT_EQ(detail::poll_pause(7), 10ms);
  EXPECT_EQ(detail::poll_pause(1000), 10ms);
}

}  // namespace
}  // namespace test_support
