#include "jov_log/logging.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "jov_log/testing.hpp"
#include "jov_os_shim/testing/scoped_env.hpp"
#include "test_support/temp_dir.hpp"

namespace jov_log {
namespace {

namespace fs = std::filesystem;
using jov_os_shim::testing::ScopedEnv;

using test_support::read_file;
using test_support::TempDir;

mode_t mode_of(const fs::path& p) {
  struct stat st;
  EXPECT_EQ(::stat(p.c_str(), &st), 0);
  return st.st_mode & 07777;
}

TEST(LogLevel, LevelTextComesFromTheEnvironmentUntilSetAtRunTime) {
  ScopedEnv env;
  env.unset("YELM_LOG_LEVEL");
  EXPECT_EQ(get_log_level(), "error");
  EXPECT_TRUE(create_filter_layer().enabled(Level::Error, "x"));
  EXPECT_FALSE(create_filter_layer().enabled(Level::Warn, "x"));
  env.set("YELM_LOG_LEVEL", "debug");
  EXPECT_EQ(get_log_level(), "debug");
  EXPECT_TRUE(create_filter_layer().enabled(Level::Debug, "x"));
  env.set("YELM_LOG_LEVEL", "jov_util=info,bogus=nope");
  EXPECT_TRUE(create_filter_layer().enabled(Level::Info, "jov_util"));
  EXPECT_FALSE(create_filter_layer().enabled(Level::Error, "bogus"));
  env.set("YELM_LOG_LEVEL", "\xff");  // not UTF-8: absent
  EXPECT_EQ(get_log_level(), "error");
}

TEST(LogLevelDeathTest, SetBeforeLoggingStartsIsFatal) {
  EXPECT_DEATH((void)set_log_level("info"),
               "set_log_level must not be called before logging is initialized");
}

TEST(LogFile, CreatedWithMode0600AndOversizedFilesDeleted) {
  TempDir dir;
  // A permissive umask must not widen the file.
  mode_t old_mask = ::umask(0);
  fs::path file = dir.path() / "deep/er/jov_desktop.log";
  auto fd = open_log_file(file);
  ::umask(old_mask);
  ASSERT_TRUE(fd.has_value()) << fd.error().display();
  ::close(*fd);
  EXPECT_EQ(mode_of(file), 0600);

  // An existing wider file is narrowed.
  ::chmod(file.c_str(), 0644);
  fd = open_log_file(file);
  ASSERT_TRUE(fd.has_value());
  ::close(*fd);
  EXPECT_EQ(mode_of(file), 0600);

  // Exactly the limit stays; one byte more is deleted.
  fs::resize_file(file, kMaxLogFileSize);
  fd = open_log_file(file);
  ::close(*fd);
  EXPECT_EQ(fs::file_size(file), kMaxLogFileSize);
  fs::resize_file(file, kMaxLogFileSize + 1);
  fd = open_log_file(file);
  ::close(*fd);
  EXPECT_EQ(fs::file_size(file), 0u);
}

TEST(LogFile, FailuresAreIoErrors) {
  TempDir dir;
  fs::path blocker = dir.path() / "file";
  std::ofstream(blocker) << "x";
  auto fd = open_log_file(blocker / "sub" / "jov_desktop.log");
  ASSERT_FALSE(fd.has_value());
  EXPECT_EQ(fd.error().kind(), Error::Kind::Io);
  EXPECT_EQ(fd.error().io_error()->kind(), jov_os_shim::IoErrorKind::NotADirectory);
  EXPECT_EQ(fd.error().display(), fd.error().io_error()->display());
}

TEST(LogError, DisplayTexts) {
  EXPECT_EQ(Error::tracing_reload(Error::ReloadFailure::SubscriberGone).display(),
            "subscriber no longer exists");
  EXPECT_EQ(Error::tracing_reload(Error::ReloadFailure::Poisoned).display(), "lock poisoned");
  EXPECT_EQ(Error::tracing_reload(Error::ReloadFailure::Poisoned).debug(),
            "TracingReload(Poisoned)");
  auto io = Error::io(jov_os_shim::IoError::from_errno(2));
  EXPECT_EQ(io.display(), "No such file or directory (os error 2)");
  EXPECT_EQ(io.debug(), "Io(Os { code: 2, kind: NotFound, message: \"No such file or directory\" })");
}

// Starting logging installs process-wide outputs once, so one test covers the whole run.
TEST(StartLogging, RunTimeLevelChangeChangesWhatIsWritten) {
  ScopedEnv env;
  env.set("YELM_LOG_LEVEL", "warn");
  TempDir dir;
  fs::path file = dir.path() / "yelmlog/jov_desktop.log";
  {
    auto guard = start_logging(file);
    ASSERT_TRUE(guard.has_value()) << guard.error().display();
    EXPECT_EQ(mode_of(file), 0600);

    info("jov_test", "info before change");
    warn("jov_test", "warn before change", field("n", 1));

    testing::Capture capture;
    auto previous = set_log_level("jov_test=debug,garbage=zzz");
    ASSERT_TRUE(previous.has_value());
    EXPECT_EQ(*previous, "warn");
    // The announcement passed through the filter in force before the change.
    auto announced = capture.find("Setting log level to");
    ASSERT_EQ(announced.size(), 1u);
    EXPECT_EQ(announced[0].message, "Setting log level to \"jov_test=debug,garbage=zzz\"");
    EXPECT_EQ(announced[0].target, "jov_log");
    EXPECT_EQ(get_log_level(), "jov_test=debug,garbage=zzz");
    EXPECT_EQ(max_level(), LevelFilter::Debug);

    debug("jov_test::inner", "debug after change");
    warn("other", "warn of another target after change");

    // A text without a valid directive installs the default and is kept as given.
    EXPECT_EQ(set_log_level("").value(), "jov_test=debug,garbage=zzz");
    EXPECT_EQ(get_log_level(), "");
    warn("jov_test", "warn under default");
    error("jov_test", "error under default");
  }
  std::string text = read_file(file);
  EXPECT_EQ(text.find("info before change"), std::string::npos);
  EXPECT_NE(text.find(" WARN jov_test: warn before change n=1\n"), std::string::npos);
  EXPECT_NE(text.find("DEBUG jov_test::inner: debug after change"), std::string::npos);
  EXPECT_EQ(text.find("warn of another target"), std::string::npos);
  EXPECT_EQ(text.find("warn under default"), std::string::npos);
  EXPECT_NE(text.find("ERROR jov_test: error under default"), std::string::npos);
}

}  // namespace
}  // namespace jov_log
