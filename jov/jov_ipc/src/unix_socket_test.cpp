/*
 * Runs the socket connect functions against real sockets and files in a temporary folder, and
 * checks the result together with the log events captured on the way. The fixture holds the
 * folder, a runtime and the capture; its helpers create folders with an exact mode, drive a
 * connect to completion and reduce events to comparable records. A case sets up the path and its
 * modes first, then connects, then compares, because the permission checks read the disk during
 * the connect. The last test covers the text form of durations alone.
 */
#include "jov_ipc/unix_socket.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <base_error/result.hpp>
#include <chrono>
#include <cstring>
#include <latch>
#include <string>
#include <vector>

#include "jov_log/testing.hpp"
#include "platform_async/runtime.hpp"
#include "test_support/temp_dir.hpp"

namespace jov_ipc {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using jov_log::Level;
using jov_os_shim::IoErrorKind;

constexpr std::string_view kTarget = "jov_ipc::unix_socket";

// A listening socket bound at a path; closed with the object.
class Listener {
 public:
  // Binding creates the socket file, and closing the descriptor does not remove it, so each
  // listener needs a fresh path. The path must be shorter than `sun_path`; the zeroed address then
  // supplies the terminating NUL.
  explicit Listener(const fs::path& p) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, p.c_str(), p.native().size());
    // Nothing here accepts: the kernel completes a client's connect once it is queued in the
    // backlog.
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(fd_, 16) != 0) {
      // A non-fatal failure, since GoogleTest's ASSERT macros return and cannot be used in a
      // constructor.
      ADD_FAILURE() << "cannot listen at " << p << ": " << std::strerror(errno);
    }
  }
  ~Listener() { ::close(fd_); }

 private:
  int fd_ = -1;
};

// The part of an event that the table compares. Fields such as the socket path are left out
// because they differ from run to run.
struct Seen {
  Level level;
  std::string message;
  std::string mode;  // the "mode" field, when the event has one
  bool operator==(const Seen&) const = default;
};

// GoogleTest finds this by argument lookup and uses it to print mismatching events readably.
std::ostream& operator<<(std::ostream& os, const Seen& s) {
  return os << jov_log::level_name(s.level) << " " << s.message << " " << s.mode;
}

class UnixSocketTest : public ::testing::Test {
 protected:
  // The mode passed to mkdir is cut by the umask, so a separate chmod sets exactly the requested
  // bits.
  fs::path folder(const std::string& name, mode_t mode) {
    fs::path p = root_ / name;
    fs::create_directory(p);
    ::chmod(p.c_str(), mode);
    return p;
  }

  // Two results are nested: the outer one comes from `block_on`, the inner one is the connect
  // outcome that tests examine.
  base_error::Result<UnixStream, ConnectError> connect(const fs::path& p) {
    auto r = rt_.block_on(socket_connect(p));
    EXPECT_TRUE(r.has_value());
    return std::move(*r);
  }

  // Keeps capture order and skips events of other targets. An event without a mode gives an empty
  // string, which the expected lists spell as "".
  std::vector<Seen> seen() const {
    std::vector<Seen> out;
    for (const auto& e : capture_.events()) {
      if (e.target != kTarget) continue;
      out.push_back({e.level, e.message, e.field("mode").value_or("")});
    }
    return out;
  }

  // Masks off the file type, so a socket whose full mode is 0140600 gives 0600.
  static mode_t bits(const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 0777;
  }

  // Declared before `root_`, whose initializer calls it; members are initialized in declaration
  // order.
  test_support::TempDir dir_{"jov_ipc_sock"};
  fs::path root_ = dir_.path();
  platform_async::Runtime rt_{{.workers = 2}};
  jov_log::testing::Capture capture_;
};

TEST_F(UnixSocketTest, PermissionTable) {
  enum class Expect { Connected, InvalidPermissions, NotFound, Refused };
  struct Case {
    const char* name;
    int socket_mode;  // -1: no socket; -2: a regular file at 0600
    mode_t folder_mode;
    Expect expect;
    std::vector<Seen> events;
  };
  // The expected modes are full octal modes, type bits included: 140600 is a socket (0140000) with
  // 0600, 40700 a folder, 100600 a regular file. The last case shows that the permission check
  // looks at bits and not at the file type: a plain file at 0600 passes it and only the connect
  // itself is refused.
  const std::vector<Case> cases = {
      {"socket 0600",
       0600,
       0755,
       Expect::Connected,
       {{Level::Debug, "Socket permissions are 0o600", "140600"}, {Level::Trace, "Connected", ""}}},
      {"socket 0660 in folder 0700",
       0660,
       0700,
       Expect::Connected,
       {{Level::Warn, "Socket permissions are not 0o600", "140660"},
        {Level::Debug, "Socket folder permissions are 0o700", "40700"},
        {Level::Debug, "Setting socket permissions to 0o600", "140600"},
        {Level::Trace, "Connected", ""}}},
      {"socket 0660 in folder 0755",
       0660,
       0755,
       Expect::InvalidPermissions,
       {{Level::Warn, "Socket permissions are not 0o600", "140660"},
        {Level::Warn, "Socket folder permissions are not 0o700", "40755"},
        {Level::Error, "Incorrect socket permissions, not connecting to socket", ""}}},
      {"socket 0400 is not owner-only enough",
       0400,
       0755,
       Expect::InvalidPermissions,
       {{Level::Warn, "Socket permissions are not 0o600", "140400"},
        {Level::Warn, "Socket folder permissions are not 0o700", "40755"},
        {Level::Error, "Incorrect socket permissions, not connecting to socket", ""}}},
      {"socket 0700 is compared exactly",
       0700,
       0755,
       Expect::InvalidPermissions,
       {{Level::Warn, "Socket permissions are not 0o600", "140700"},
        {Level::Warn, "Socket folder permissions are not 0o700", "40755"},
        {Level::Error, "Incorrect socket permissions, not connecting to socket", ""}}},
      {"missing socket in folder 0700",
       -1,
       0700,
       Expect::NotFound,
       {{Level::Warn, "Failed to get socket metadata, checking parent folder permissions", ""},
        {Level::Debug, "Socket folder permissions are 0o700", "40700"},
        {Level::Error, "Failed to connect", ""}}},
      {"regular file at 0600",
       -2,
       0755,
       Expect::Refused,
       {{Level::Debug, "Socket permissions are 0o600", "100600"},
        {Level::Error, "Failed to connect", ""}}},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    capture_.clear();
    // Starts at 0700 and gets the case's own mode only after the socket exists. The counter gives
    // each case a new folder, so no bind meets an old socket file.
    const fs::path dir = folder("case" + std::to_string(n++), 0700);
    const fs::path sock = dir / "s.sock";
    // Lives to the end of the iteration, so the socket is still listening during the connect.
    std::optional<Listener> listener;
    if (c.socket_mode >= 0) {
      listener.emplace(sock);
      ::chmod(sock.c_str(), c.socket_mode);
    } else if (c.socket_mode == -2) {
      ::close(::open(sock.c_str(), O_CREAT | O_WRONLY, 0600));
    }
    ::chmod(dir.c_str(), c.folder_mode);

    auto r = connect(sock);
    switch (c.expect) {
      case Expect::Connected:
        ASSERT_TRUE(r.has_value()) << r.error().display();
        // For the 0660 case this proves that the mode was changed on disk and not just logged.
        EXPECT_EQ(bits(sock), 0600u);
        break;
      case Expect::InvalidPermissions:
        ASSERT_FALSE(r.has_value());
        EXPECT_TRUE(r.error().is_invalid_permissions());
        EXPECT_EQ(r.error().display(), "invalid permissions on socket dir");
        break;
      case Expect::NotFound:
      case Expect::Refused:
        ASSERT_FALSE(r.has_value());
        ASSERT_NE(r.error().io(), nullptr);
        EXPECT_EQ(r.error().io()->kind(), c.expect == Expect::NotFound
                                              ? IoErrorKind::NotFound
                                              : IoErrorKind::ConnectionRefused);
        break;
    }
    // Compares the whole list, so an extra, missing or reordered event fails too.
    EXPECT_EQ(seen(), c.events);
  }
}

// The folder itself is absent, so reading its metadata fails as well. That error is returned
// directly: a connect attempt would have added a "Failed to connect" event, as in the table's
// missing-socket case.
TEST_F(UnixSocketTest, EventsNameTheSocketAndTheFolderFailureEndsWithoutError) {
  const fs::path sock = root_ / "missing" / "s.sock";
  auto r = connect(sock);
  ASSERT_FALSE(r.has_value());
  ASSERT_NE(r.error().io(), nullptr);
  EXPECT_EQ(r.error().io()->kind(), IoErrorKind::NotFound);
  const auto events = capture_.events();
  ASSERT_EQ(events.size(), 1u) << "one warning for the socket, none for the folder";
  // The path is logged in quoted form, the error as plain text.
  EXPECT_EQ(events[0].field("socket"), "\"" + sock.native() + "\"");
  EXPECT_EQ(events[0].field("err"), "No such file or directory (os error 2)");
}

TEST_F(UnixSocketTest, PathsWithoutAFolder) {
  for (const char* p : {"", "/"}) {
    SCOPED_TRACE(p);
    auto r = connect(p);
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().is_invalid_permissions());
  }
  // Drops the events of the two paths above, so the final check concerns the bare name alone.
  capture_.clear();
  auto bare = connect("jov-ipc-no-such-socket.sock");
  ASSERT_FALSE(bare.has_value());
  ASSERT_NE(bare.error().io(), nullptr)
      << "the folder of a bare name is the empty path, which cannot be read";
  EXPECT_TRUE(capture_.find("Incorrect socket permissions").empty());
}

TEST_F(UnixSocketTest, PathLengthLimitAndNulBytes) {
  const fs::path dir = folder("d", 0700);
  // `n` must be at least the folder's length plus one; a smaller value would wrap the unsigned
  // subtraction.
  auto path_of_length = [&](std::size_t n) {
    std::string p = dir.native() + "/";
    p.append(n - p.size(), 'x');
    return fs::path(p);
  };
  // 103 bytes plus the NUL make 104, the size of `sun_path` on macOS.
  const fs::path longest = path_of_length(103);
  Listener listener(longest);
  ::chmod(longest.c_str(), 0600);
  auto ok = connect(longest);
  EXPECT_TRUE(ok.has_value()) << ok.error().display();

  // A regular file at 0600 gets past the permission check, so the error comes from the length
  // limit at the connect step.
  const fs::path too_long = path_of_length(104);
  ::close(::open(too_long.c_str(), O_CREAT | O_WRONLY, 0600));
  capture_.clear();
  auto r = connect(too_long);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().display(), "path must be shorter than SUN_LEN");
  EXPECT_TRUE(capture_.contains(Level::Error, "Failed to connect"));

  // The explicit count of 4 keeps the bytes after the NUL; without it the string would end at
  // "/a".
  auto nul = connect(fs::path(dir.native() + std::string("/a\0b", 4)));
  ASSERT_FALSE(nul.has_value());
  ASSERT_NE(nul.error().io(), nullptr);
  EXPECT_EQ(nul.error().io()->kind(), IoErrorKind::InvalidInput);
}

TEST_F(UnixSocketTest, TimeLimitCoversTheFileSystemSteps) {
  // One blocking thread, kept busy: the permission check cannot finish in time.
  platform_async::Runtime rt({.workers = 1, .max_blocking_threads = 1});
  std::latch release(1);
  auto busy = rt.spawn_blocking([&] { release.wait(); });
  const fs::path dir = folder("t", 0700);
  const fs::path sock = dir / "s.sock";
  // With a live listener in a 0700 folder the connect could succeed, so a timeout can only come
  // from the stalled check.
  Listener listener(sock);
  auto r = rt.block_on(socket_connect_timeout(sock, 50ms));
  // Released before the assertions, because a failing ASSERT leaves the function and the task
  // would stay blocked.
  release.count_down();
  ASSERT_TRUE(r.has_value());
  ASSERT_FALSE(r->has_value());
  EXPECT_TRUE(r->error().is_timeout());
  EXPECT_EQ(r->error().display(), "timeout connecting to socket");
  auto events = capture_.find("Timeout while connecting", Level::Error);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].field("timeout"), "50ms");
  EXPECT_EQ(events[0].field("socket"), "\"" + sock.native() + "\"");
  (void)busy.wait();
}

TEST_F(UnixSocketTest, HugeTimeLimitSaturatesAndConnects) {
  const fs::path dir = folder("h", 0700);
  const fs::path sock = dir / "s.sock";
  Listener listener(sock);
  ::chmod(sock.c_str(), 0600);
  // The largest value is about 292 years in nanoseconds; added to the current time it would
  // overflow 64 bits unless the deadline is capped. Three seconds is the ordinary case beside it.
  for (auto limit : {std::chrono::nanoseconds::max(), std::chrono::nanoseconds(3s)}) {
    auto r = rt_.block_on(socket_connect_timeout(sock, limit));
    ASSERT_TRUE(r.has_value());
    EXPECT_TRUE(r->has_value());
  }
}

TEST(DurationDebug, CompactForms) {
  using std::chrono::nanoseconds;
  // The unit is the largest one that gives at least 1, with trailing zeros dropped: 1,250,000 ns
  // is below a second and becomes 1.25ms. Zero falls through to nanoseconds, and the last case
  // keeps all nine decimals.
  const std::pair<nanoseconds, std::string> cases[] = {
      {3s, "3s"},
      {1500ms, "1.5s"},
      {250ms, "250ms"},
      {nanoseconds(1'250'000), "1.25ms"},
      {10us, "10\u00b5s"},
      {nanoseconds(7), "7ns"},
      {nanoseconds(0), "0ns"},
      {nanoseconds(3'000'000'001), "3.000000001s"},
  };
  for (const auto& [d, text] : cases) EXPECT_EQ(duration_debug(d), text);
}

}  // namespace
}  // namespace jov_ipc
