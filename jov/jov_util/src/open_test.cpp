/*
 * Checks URL validation and the launching of the system's URL opener. The fixture puts a shell
 * script named xdg-open first on PATH, so the launch tests run that script instead of a real
 * browser. Script and test talk through files in one temporary folder: "args" shows what the
 * script received, and "hold" keeps it running. Failures reach the tests in two ways, as the
 * returned error when nothing could start and through the callback when the opener exits badly.
 */
#include "jov_util/open.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>

#include "test_support/scoped_env.hpp"
#include "test_support/temp_dir.hpp"
#include "test_support/wait.hpp"

namespace jov_util::open {
namespace {

TEST(OpenUrl, ValidUrlTable) {
  struct Case {
    const char* url;
    bool valid;
  };
  // The refused rows cover escapes without two hex digits ("%zz", "%2"), schemes that are missing,
  // empty or start with no letter, and raw characters such as a newline or a quote.
  const Case cases[] = {
      {"https://example.com/a?b=c#d", true},
      {"yelm://dashboard/settings", true},
      {"mailto:someone@example.com", true},
      {"https://example.com/a%20b", true},
      {"https://example.com/a b", false},  // a space is no URL
      {"https://example.com/%zz", false},
      {"https://example.com/%2", false},
      {"no-scheme", false},
      {":nothing", false},
      {"-x:y", false},
      {"1http://x", false},
      {"", false},
      {"https://example.com/\n", false},
      {"https://ex\"ample.com", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_url(c.url), c.valid) << c.url;
}

class FakeOpener : public ::testing::Test {
 protected:
  // The system folders stay on PATH because the script itself needs mv and sleep.
  void SetUp() override { env_.set("PATH", dir_.native() + ":/usr/bin:/bin"); }

  // An opener that records its arguments, then waits while the file "hold" exists (as a
  // browser in the foreground does), then exits with `exit_code`.
  void install_opener(int exit_code) {
    auto script = dir_ / "xdg-open";
    // The arguments go to args.tmp first and are then renamed, so a reader that sees "args" finds
    // it complete. It holds the argument count, then the first argument.
    std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$1\" > \""
                          << (dir_ / "args.tmp").native() << "\"\nmv \""
                          << (dir_ / "args.tmp").native() << "\" \"" << (dir_ / "args").native()
                          << "\"\nwhile [ -e \"" << (dir_ / "hold").native()
                          << "\" ]; do sleep 0.01; done\nexit " << exit_code << "\n";
    ::chmod(script.c_str(), 0755);
  }
  std::string recorded() {
    // The result of the wait is not checked: after a timeout the file can't be opened, the text
    // comes back empty and the caller's comparison fails.
    test_support::wait_until([&] { return std::filesystem::exists(dir_ / "args"); },
                             std::chrono::seconds(20));
    std::ifstream in(dir_ / "args");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // temp_ must stay above dir_, which is initialised from it.
  test_support::TempDir temp_{"jov-open"};
  std::filesystem::path dir_ = temp_.path();
  test_support::ScopedEnv env_;
};

// The opener is started and not waited for: open_url returns while it still runs.
TEST_F(FakeOpener, RunsTheOpenerWithTheUrlAsItsOnlyArgumentWithoutWaitingForIt) {
  install_opener(0);
  // The hold file must exist before the launch, or the script could finish before the test looks.
  std::ofstream(dir_ / "hold") << "";
  std::atomic<bool> failed{false};
  // The shell characters in this URL must arrive unchanged, which shows that no shell expands it.
  ASSERT_TRUE(open_url("https://example.com/?q=$(id)&x=;ls", [&](const Error&) {
                failed = true;
              }).has_value());
  EXPECT_EQ(recorded(), "1\nhttps://example.com/?q=$(id)&x=;ls\n");
  EXPECT_TRUE(std::filesystem::exists(dir_ / "hold"));
  std::filesystem::remove(dir_ / "hold");
  EXPECT_FALSE(failed.load());
}

TEST_F(FakeOpener, FailuresAreFailedToOpen) {
  install_opener(4);
  // Guards `reported`, which the callback may write while the test polls it.
  std::mutex lock;
  std::optional<Error> reported;
  ASSERT_TRUE(open_url("https://example.com", [&](const Error& e) {
    std::lock_guard held(lock);
    reported = e;
  }));
  ASSERT_TRUE(test_support::wait_until(
      [&] {
        std::lock_guard held(lock);
        return reported.has_value();
      },
      std::chrono::seconds(20)));
  EXPECT_EQ(reported->kind(), Error::Kind::OpenFailed);
  EXPECT_EQ(reported->display(), "Failed to open URL");

  // Refused before anything runs.
  std::filesystem::remove(dir_ / "args");
  // The first run's args file is gone, so it could come back only through another run of the
  // script.
  EXPECT_EQ(open_url("https://example.com/a b").error().display(), "Failed to open URL");
  EXPECT_FALSE(std::filesystem::exists(dir_ / "args"));
}

// open_macos is the same opener under its other name.
TEST_F(FakeOpener, OpenMacosRunsTheSameOpener) {
  install_opener(0);
  const std::string url = "https://example.com/path?x=1";
  ASSERT_TRUE(open_macos(std::string_view(url)).has_value());
  EXPECT_EQ(recorded(), "1\nhttps://example.com/path?x=1\n");
  EXPECT_EQ(open_macos("not a url").error().display(), "Failed to open URL");
}

TEST_F(FakeOpener, MissingOpenerIsAnIoError) {
  // PATH now holds just the temporary folder, where no script was installed, so the lookup itself
  // fails.
  env_.set("PATH", dir_.native());
  auto failed = open_url("https://example.com");
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind(), Error::Kind::Io);
  EXPECT_EQ(failed.error().display(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace jov_util::open
