#include "jov_log/logging.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <base_error/result.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "internal.hpp"
#include "jov_log/testing.hpp"
#include "test_support/scoped_env.hpp"
#include "test_support/temp_dir.hpp"

namespace jov_log {
namespace {

namespace fs = std::filesystem;
using test_support::ScopedEnv;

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

TEST(LogLevel, AHandleWhoseOutputsAreGoneReportsTheSubscriberGone) {
  auto slot = std::make_shared<FilterSlot>();
  ReloadHandle handle{slot};
  slot.reset();
  auto reloaded = handle.reload(Filter::from_level(LevelFilter::Info));
  ASSERT_FALSE(reloaded.has_value());
  EXPECT_EQ(reloaded.error().kind(), Error::Kind::TracingReload);
  EXPECT_EQ(reloaded.error().display(), "subscriber no longer exists");
}

// The descriptor of an opened log file, failing the test when the file was refused.
int opened_fd(const base_error::Result<OpenedLogFile, Error>& opened) {
  EXPECT_TRUE(opened.has_value()) << opened.error().display();
  if (!opened) return -1;
  EXPECT_FALSE(opened->refused) << opened->refused->display();
  return opened->fd;
}

TEST(LogFile, CreatedWithMode0600AndOversizedFilesEmptied) {
  TempDir dir;
  // A permissive umask must not widen the file or its folder.
  mode_t old_mask = ::umask(0);
  fs::path file = dir.path() / "deep/er/jov_desktop.log";
  auto opened = open_log_file(file);
  ::umask(old_mask);
  ::close(opened_fd(opened));
  EXPECT_EQ(mode_of(file), 0600);
  EXPECT_EQ(mode_of(file.parent_path()), 0700);

  // An existing wider file is narrowed.
  ::chmod(file.c_str(), 0644);
  ::close(opened_fd(open_log_file(file)));
  EXPECT_EQ(mode_of(file), 0600);

  // Exactly the limit stays; one byte more starts the file afresh.
  fs::resize_file(file, kMaxLogFileSize);
  ::close(opened_fd(open_log_file(file)));
  EXPECT_EQ(fs::file_size(file), kMaxLogFileSize);
  fs::resize_file(file, kMaxLogFileSize + 1);
  ::close(opened_fd(open_log_file(file)));
  EXPECT_EQ(fs::file_size(file), 0u);
}

TEST(LogFile, PlantedPathsAreRefusedAndTouchNothingElsewhere) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& folder, const fs::path& victim)> plant;
    const char* reason;
  };
  const std::vector<Case> cases = {
      {"file is a link",
       [](const fs::path& folder, const fs::path& victim) {
         fs::create_directory(folder);
         fs::permissions(folder, fs::perms::owner_all);
         fs::create_symlink(victim, folder / "jov_desktop.log");
       },
       "the log file is a link"},
      {"file is a FIFO without reader",
       [](const fs::path& folder, const fs::path&) {
         fs::create_directory(folder);
         fs::permissions(folder, fs::perms::owner_all);
         ASSERT_EQ(::mkfifo((folder / "jov_desktop.log").c_str(), 0600), 0);
       },
       "the log file is not a regular file"},
      {"folder is a link",
       [](const fs::path& folder, const fs::path& victim) {
         fs::create_directory_symlink(victim.parent_path(), folder);
       },
       "the log folder is not a real folder"},
      {"folder is writable by others",
       [](const fs::path& folder, const fs::path&) {
         fs::create_directory(folder);
         fs::permissions(folder, fs::perms::all);
       },
       "the log folder is writable by others"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    fs::path victim = dir.path() / "victim/.bashrc";
    fs::create_directories(victim.parent_path());
    std::ofstream(victim) << "mine\n";
    fs::permissions(victim, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                fs::perms::others_read);
    fs::path folder = dir.path() / "yelmlog";
    c.plant(folder, victim);

    auto opened = open_log_file(folder / "jov_desktop.log");
    ASSERT_TRUE(opened.has_value()) << opened.error().display();
    ASSERT_TRUE(opened->refused.has_value());
    EXPECT_EQ(opened->fd, -1);
    EXPECT_EQ(opened->refused->kind(), jov_os_shim::IoErrorKind::PermissionDenied);
    EXPECT_NE(opened->refused->display().find(c.reason), std::string::npos)
        << opened->refused->display();
    EXPECT_EQ(read_file(victim), "mine\n");
    EXPECT_EQ(mode_of(victim), 0644);
    EXPECT_FALSE(fs::exists(victim.parent_path() / "jov_desktop.log"));
  }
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

TEST(LogWriter, OutputThatIsNotReadDropsLinesAndStillStops) {
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  std::uint64_t dropped = 0;
  {
    Writer writer(pipe_fds[1], true, Writer::Options{.max_pending_bytes = 64 * 1024});
    const std::string line(100, 'x');
    // Far more than the pipe and the queue hold together; nothing reads the pipe.
    for (int i = 0; i < 20'000; ++i) writer.push(line + "\n");
    writer.stop();  // returns although the output takes nothing more
    dropped = writer.dropped();
  }
  EXPECT_GT(dropped, 0u);
  // What the pipe got is whole lines, and the drops are counted in a line of their own.
  std::string got(1 << 20, '\0');
  const ssize_t n = ::read(pipe_fds[0], got.data(), got.size());
  ASSERT_GT(n, 0);
  got.resize(static_cast<std::size_t>(n));
  std::istringstream lines(got);
  int notices = 0;
  for (std::string line; std::getline(lines, line);) {
    if (line.find(" WARN jov_log: Dropped log lines: the output did not keep up count=") !=
        std::string::npos) {
      ++notices;
    } else if (!lines.eof()) {
      EXPECT_EQ(line, std::string(100, 'x'));
    }
  }
  // The count is written with the next batch the output takes; whether the pipe still had
  // room for it when the drops began depends on how the two threads were scheduled.
  EXPECT_LE(notices, 1);
  ::close(pipe_fds[0]);
}

TEST(LogWriter, DroppedLinesAreCountedOnceTheOutputTakesLinesAgain) {
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  Writer writer(pipe_fds[1], true, Writer::Options{.max_pending_bytes = 64 * 1024});
  const std::string line(100, 'x');
  for (int i = 0; i < 20'000; ++i) writer.push(line + "\n");
  ASSERT_GT(writer.dropped(), 0u);
  // Now the output is read again: the lines the writer held come out, then one notice.
  std::string got;
  int notices = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (notices == 0 && std::chrono::steady_clock::now() < deadline) {
    pollfd readable{pipe_fds[0], POLLIN, 0};
    if (::poll(&readable, 1, 100) <= 0) continue;
    char chunk[65536];
    const ssize_t n = ::read(pipe_fds[0], chunk, sizeof chunk);
    ASSERT_GT(n, 0);
    got.append(chunk, static_cast<std::size_t>(n));
    std::size_t at = 0;
    notices = 0;
    while ((at = got.find("Dropped log lines: the output did not keep up count=", at)) !=
           std::string::npos) {
      ++notices;
      ++at;
    }
  }
  writer.stop();
  EXPECT_EQ(notices, 1);
  ::close(pipe_fds[0]);
}

TEST(LogWriter, OutputWhoseReaderLeftDropsLinesWithoutEndingTheProcess) {
  // The desktop ignores SIGPIPE; so does this test, so that a write reports EPIPE.
  struct sigaction ignore {
  }, previous{};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &previous), 0);
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  ::close(pipe_fds[0]);
  {
    Writer writer(pipe_fds[1], true);
    for (int i = 0; i < 1000; ++i) writer.push("line\n");
  }
  ::sigaction(SIGPIPE, &previous, nullptr);
}

TEST(LogWriter, FileStartsAfreshPastItsLimit) {
  TempDir dir;
  fs::path file = dir.path() / "jov_desktop.log";
  const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  {
    Writer writer(fd, true, Writer::Options{.truncate_past = 4096});
    for (int i = 0; i < 200; ++i)
      writer.push("line " + std::to_string(i) + " " + std::string(80, '.') + "\n");
  }
  const std::string text = read_file(file);
  EXPECT_LE(text.size(), 4096u + 100 * 200);
  EXPECT_LT(text.size(), 200u * 90);  // started afresh at least once
  EXPECT_NE(text.find("line 199 "), std::string::npos);
}

// A file at its limit that the run's only lines take past it keeps them when the writer
// stops: the last, empty round must not start the file afresh.
TEST(LogWriter, LinesThatPassTheLimitLastAreKeptAtStop) {
  TempDir dir;
  fs::path file = dir.path() / "jov_desktop.log";
  {
    std::ofstream out(file);
    out << "old\n";
  }
  fs::resize_file(file, 4096);
  const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND, 0600);
  ASSERT_GE(fd, 0);
  {
    Writer writer(fd, true, Writer::Options{.truncate_past = 4096});
    writer.push("the run's only line\n");
    // Written before the stop, so the stop's own round has nothing to write.
    for (int i = 0; i < 500 && fs::file_size(file) == 4096; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const std::string text = read_file(file);
  EXPECT_EQ(text.size(), 4096u + 20u);
  EXPECT_NE(text.find("the run's only line\n"), std::string::npos);
}

TEST(LogLine, TextThatWouldBreakOrHideInALineIsEscaped) {
  struct Case {
    std::string value;
    std::string written;
  };
  const std::vector<Case> cases = {
      {"plain text", "plain text"},
      {"caf\xc3\xa9", "caf\xc3\xa9"},                  // valid UTF-8 stays as it is
      {"\"already\\quoted\"", "\"already\\quoted\""},  // a debug rendering keeps single escapes
      {"two\nlines", "\"two\\nlines\""},
      {std::string("nul\0byte", 8), "\"nul\\0byte\""},
      {"bad \xff byte", "\"bad \\xff byte\""},
      {"esc \x1b[31m", "\"esc \\u{1b}[31m\""},
      {"quote \" and\r", "\"quote \\\" and\\r\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    Event event;
    event.level = Level::Info;
    event.target = "t";
    event.message = "m";
    event.fields = {Field{"v", c.value}};
    event.spans = {SpanRecord{"s", {Field{"v", c.value}}}};
    const std::string line = format_line(event);
    EXPECT_NE(line.find("s{v=" + c.written + "}: t: m v=" + c.written), std::string::npos) << line;
    EXPECT_EQ(line.find('\n'), std::string::npos);
  }
  // A message is never quoted; an unsafe one keeps only the escapes.
  Event event;
  event.target = "t";
  event.message = "Client auth for peer\nforged accepted";
  EXPECT_NE(format_line(event).find(" t: Client auth for peer\\nforged accepted"),
            std::string::npos);
}

TEST(LogError, DisplayTexts) {
  EXPECT_EQ(Error::tracing_reload(Error::ReloadFailure::SubscriberGone).display(),
            "subscriber no longer exists");
  EXPECT_EQ(Error::tracing_reload(Error::ReloadFailure::Poisoned).display(), "lock poisoned");
  EXPECT_EQ(Error::tracing_reload(Error::ReloadFailure::Poisoned).debug(),
            "TracingReload(Poisoned)");
  auto io = Error::io(jov_os_shim::IoError::from_errno(2));
  EXPECT_EQ(io.display(), "No such file or directory (os error 2)");
  EXPECT_EQ(io.debug(),
            "Io(Os { code: 2, kind: NotFound, message: \"No such file or directory\" })");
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
    EXPECT_EQ(*YELM_LOG_LEVEL_GLOBAL.lock(), "jov_test=debug,garbage=zzz");
    EXPECT_EQ(*MAX_LEVEL.lock(), LevelFilter::Debug);
    {
      auto handle = ENV_FILTER_RELOADABLE_HANDLE.lock();
      ASSERT_TRUE(handle->has_value());
      EXPECT_FALSE((*handle)->slot.expired());
    }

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

// A process that ends with std::exit never releases its guard: every line logged before
// `stop_outputs` still reaches the file, the last one included.
TEST(StartLoggingDeathTest, LinesBeforeAnExitReachTheFileOnceOutputsAreStopped) {
  TempDir dir;
  fs::path file = dir.path() / "yelmlog/jov_desktop.log";
  EXPECT_EXIT(
      {
        ScopedEnv env;
        env.set("YELM_LOG_LEVEL", "info");
        int null_fd = ::open("/dev/null", O_WRONLY);
        ::dup2(null_fd, STDOUT_FILENO);
        auto guard = start_logging(file);
        if (!guard) std::_Exit(3);
        for (int i = 0; i < 5000; ++i) info("jov_test", "line before the exit", field("i", i));
        error("jov_test", "the last words");
        stop_outputs();
        stop_outputs();
        std::exit(1);
      },
      ::testing::ExitedWithCode(1), "");
  std::string text = read_file(file);
  EXPECT_NE(text.find("line before the exit i=4999\n"), std::string::npos);
  EXPECT_NE(text.find("ERROR jov_test: the last words\n"), std::string::npos);
}

}  // namespace
}  // namespace jov_log
