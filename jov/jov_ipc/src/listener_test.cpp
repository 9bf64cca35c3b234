/*
 * Exercises socket preparation and the accept loop against real sockets in temporary folders. The
 * path tests set up what may already lie there and check the folder's mode and what is left
 * afterwards. The loop tests listen through listen_private, run accept_loop as a task on a
 * two-worker runtime, connect clients from the test thread, and stop the loop by cancelling or
 * closing the acceptor. Callbacks run on the runtime's threads, so what they share with the test
 * is atomic or under a mutex. Each loop is joined before the objects it refers to go away.
 */
#include "jov_ipc/listener.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/post.hpp>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "jov_ipc/unix_socket.hpp"
#include "jov_log/testing.hpp"
#include "platform_async/runtime.hpp"
#include "test_support/temp_dir.hpp"
#include "test_support/wait.hpp"

namespace jov_ipc {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using jov_os_shim::IoErrorKind;

using test_support::TempDir;

// Cancels the listener's pending wait until the loop has ended: a cancel that comes while the
// loop is between two accepts has nothing to cancel.
template <class Handle>
bool cancel_until_ended(platform_async::Runtime& rt, UnixAcceptor& listening, Handle& loop) {
  // Atomic because the cancelling thread polls it while the test thread sets it.
  std::atomic<bool> ended{false};
  std::thread canceller([&] {
    while (!ended.load()) {
      // Posted to the acceptor's executor instead of called here, because an asio acceptor must
      // not be used from two threads at once.
      asio::post(listening.get_executor(), [&listening] {
        boost::system::error_code ignored;
        listening.cancel(ignored);
      });
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  auto result = rt.block_on(loop.join());
  // The flag has to be set before the join, otherwise the cancelling thread would go on for ever
  // and the join would not return.
  ended = true;
  canceller.join();
  return result.has_value() && result->has_value();
}

// Connect returns once the connection is queued, with no accept needed, so a test can line up
// clients ahead of a loop. The caller closes the descriptor.
int connected_client(const fs::path& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The address was zeroed, so the path is terminated although the copy leaves its null out.
  std::memcpy(addr.sun_path, path.c_str(), path.native().size());
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  return fd;
}

// Duplicates a descriptor the way the accept loop's own probe does, so the number returned is the
// one the loop would see next.
int lowest_free_descriptor(int open_descriptor) {
  const int fd = ::fcntl(open_descriptor, F_DUPFD_CLOEXEC, 0);
  ::close(fd);
  return fd;
}

// Permission bits without the file type, taken from the entry itself and not from the target of a
// link.
mode_t bits(const fs::path& p) {
  struct stat st {};
  ::lstat(p.c_str(), &st);
  return st.st_mode & 07777;
}

// A socket bound at `p`; listening unless `listen` is false (then it is the file a process
// that is gone leaves behind).
int bound_socket(const fs::path& p, bool listen) {
  // Plain descriptor that the caller must close; closing it does not remove the file that bind
  // made.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, p.c_str(), p.native().size());
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  if (listen) {
    EXPECT_EQ(::listen(fd, 4), 0);
  }
  return fd;
}

// Each case puts something in place, then runs the same preparation. The result must be a free
// path, or a refusal with the live socket still there.
TEST(PrivateSocketPath, FolderIsMadePrivateAndWhatLiesAtThePathIsReplacedUnlessItIsLive) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& folder, const fs::path& socket)> before;
    bool ok;
  };
  // Listening sockets stay open here until the checks are done, because closing one earlier would
  // turn the live case into a stale one.
  std::vector<int> open_fds;
  const std::vector<Case> cases = {
      {"missing folder", [](const fs::path&, const fs::path&) {}, true},
      {"folder of ours at 0755",
       [](const fs::path& folder, const fs::path&) {
         fs::create_directories(folder);
         ::chmod(folder.c_str(), 0755);
       },
       true},
      {"stale file at the path",
       [](const fs::path& folder, const fs::path& socket) {
         fs::create_directories(folder);
         std::ofstream(socket) << "left over";
       },
       true},
      {"socket nobody listens on",
       [&](const fs::path& folder, const fs::path& socket) {
         fs::create_directories(folder);
         ::close(bound_socket(socket, false));
       },
       true},
      {"socket another process serves",
       [&](const fs::path& folder, const fs::path& socket) {
         fs::create_directories(folder);
         open_fds.push_back(bound_socket(socket, true));
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // Two levels below the temporary folder, so the missing-folder case also covers creating the
    // parent.
    const fs::path folder = dir.path() / "run/wevorun";
    const fs::path socket = folder / "remote.sock";
    c.before(folder, socket);
    auto prepared = prepare_private_socket_path(socket);
    // Holds for the refused case as well, since the folder is made private before the socket is
    // probed.
    EXPECT_EQ(bits(folder), 0700u);
    if (c.ok) {
      EXPECT_TRUE(prepared.has_value()) << prepared.error().cause.display();
      // Looks at the entry itself, so a dangling link left at the path would count as still there.
      EXPECT_FALSE(fs::exists(fs::symlink_status(socket)));
    } else {
      ASSERT_FALSE(prepared.has_value());
      EXPECT_EQ(prepared.error().cause.kind(), IoErrorKind::AddrInUse);
      EXPECT_NE(prepared.error().cause.display().find("another process is serving"),
                std::string::npos);
      EXPECT_TRUE(fs::exists(fs::symlink_status(socket))) << "a live socket is never removed";
    }
  }
  for (int fd : open_fds) ::close(fd);
}

// The refusal comes when the folder is opened, ahead of both the mode change and the unlink. That
// is why the target keeps its 0755 and its file.
TEST(PrivateSocketPath, FolderThatIsALinkIsRefusedAndItsTargetUntouched) {
  TempDir dir;
  const fs::path elsewhere = dir.path() / "elsewhere";
  fs::create_directories(elsewhere);
  ::chmod(elsewhere.c_str(), 0755);
  std::ofstream(elsewhere / "remote.sock") << "precious";
  fs::create_directory_symlink(elsewhere, dir.path() / "wevorun");

  auto prepared = prepare_private_socket_path(dir.path() / "wevorun/remote.sock");
  ASSERT_FALSE(prepared.has_value());
  EXPECT_EQ(prepared.error().cause.kind(), IoErrorKind::PermissionDenied);
  EXPECT_NE(prepared.error().cause.display().find("the socket folder is not a real folder"),
            std::string::npos);
  // A followed link would have shown up here as 0700.
  EXPECT_EQ(bits(elsewhere), 0755u);
  EXPECT_TRUE(fs::exists(elsewhere / "remote.sock"));
}

TEST(AcceptLoop, ServesEveryConnectionAndEndsQuietlyWhenTheListenerCloses) {
  TempDir dir;
  platform_async::Runtime rt({.workers = 2});
  const fs::path path = dir.path() / "s/listen.sock";
  auto acceptor = rt.block_on(listen_private(path));
  ASSERT_TRUE(acceptor.has_value());
  // The outer result belongs to the runtime, the inner one to listen_private, so both are checked
  // before the acceptor is used.
  ASSERT_TRUE(acceptor->has_value()) << (*acceptor).error().cause.display();
  UnixAcceptor& listening = **acceptor;

  std::atomic<int> accepted{0};
  // The lambda captures nothing and gets its references as parameters, which the coroutine frame
  // keeps. Captures would die with the lambda at the end of this statement while the coroutine
  // still runs.
  auto loop = rt.spawn([](UnixAcceptor& a, std::atomic<int>& n) -> asio::awaitable<void> {
    // Lives in the coroutine frame, because accept_loop holds the callback by reference for as
    // long as it runs.
    const OnAccepted count = [&n](UnixStream, asio::any_io_executor) { ++n; };
    co_await accept_loop(a, count);
  }(listening, accepted));

  // Each client closes right after connecting. Its connection can still be accepted from the
  // queue, so it counts all the same.
  for (int i = 0; i < 5; ++i) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.native().size());
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
  }
  // The probe is itself a connection, which makes the expected total 5 + 1 = 6.
  EXPECT_TRUE(socket_is_live(path));
  // The deadline turns a lost connection into a failed count below instead of a test that hangs.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (accepted.load() < 6 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  // Cancelling the listener's accept ends the loop without an error.
  EXPECT_TRUE(cancel_until_ended(rt, listening, loop));
  EXPECT_EQ(accepted.load(), 6) << "five connections and the liveness probe";
}

// Covers three kinds of descriptor: the listener, the accepted stream and the client made by
// socket_connect.
TEST(AcceptLoop, ListenerAndConnectionsAreCloseOnExec) {
  TempDir dir;
  platform_async::Runtime rt({.workers = 2});
  const fs::path path = dir.path() / "s/listen.sock";
  auto acceptor = rt.block_on(listen_private(path));
  ASSERT_TRUE(acceptor.has_value() && acceptor->has_value());
  UnixAcceptor& listening = **acceptor;
  const auto close_on_exec = [](int fd) { return (::fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0; };
  EXPECT_TRUE(close_on_exec(listening.native_handle()));

  std::atomic<int> accepted{0};
  std::atomic<int> inheritable{0};
  auto loop = rt.spawn([](UnixAcceptor& a, std::atomic<int>& n, std::atomic<int>& bad,
                          auto check) -> asio::awaitable<void> {
    // The flag is tested inside the callback, because the stream is destroyed when the callback
    // returns. The bad count is raised before the total, so a test that sees the total also sees
    // the bad one.
    const OnAccepted count = [&n, &bad, check](UnixStream s, asio::any_io_executor) {
      if (!check(s.native_handle())) ++bad;
      ++n;
    };
    co_await accept_loop(a, count);
  }(listening, accepted, inheritable, close_on_exec));
  // Passes the permission check of socket_connect because listen_private left the folder at 0700.
  auto client = rt.block_on(socket_connect(path));
  ASSERT_TRUE(client.has_value() && client->has_value());
  EXPECT_TRUE(close_on_exec((*client)->native_handle()));
  EXPECT_TRUE(test_support::wait_until([&] { return accepted.load() == 1; }));
  EXPECT_EQ(inheritable.load(), 0);
  EXPECT_TRUE(cancel_until_ended(rt, listening, loop));
}

TEST(AcceptLoop, ConnectionsWaitQueuedWhileOnlyTheDescriptorReserveIsFree) {
  TempDir dir;
  platform_async::Runtime rt({.workers = 2});
  const fs::path path = dir.path() / "s/listen.sock";
  auto acceptor = rt.block_on(listen_private(path));
  ASSERT_TRUE(acceptor.has_value() && acceptor->has_value());
  UnixAcceptor& listening = **acceptor;

  // A first loop serves a connection on each worker, so that the workers have made their own
  // descriptors before the count below starts.
  {
    std::atomic<int> served{0};
    const OnAccepted count = [&served](UnixStream, asio::any_io_executor) { ++served; };
    auto warm = rt.spawn([](UnixAcceptor& a, const OnAccepted& on) -> asio::awaitable<void> {
      co_await accept_loop(a, on);
    }(listening, count));
    for (int i = 0; i < 4; ++i) ::close(connected_client(path));
    ASSERT_TRUE(test_support::wait_until([&] { return served.load() == 4; }));
    // The first loop must be over before the second starts, or it would take the queued clients
    // and spoil the count.
    ASSERT_TRUE(cancel_until_ended(rt, listening, warm));
  }

  // Four clients wait in the listen queue; the reserve leaves room for three connections.
  std::vector<int> clients;
  for (int i = 0; i < 4; ++i) clients.push_back(connected_client(path));
  // In place before the loop starts, so its first error cannot be missed; the name matches the
  // target given in the options.
  jov_log::testing::Capture capture("listener_test=warn");
  rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  // Taken after the clients and the listener are open, so that their descriptors are not counted
  // as free.
  const int first_free = lowest_free_descriptor(listening.native_handle());
  AcceptLoopOptions options{
      .target = "listener_test",
      .backoff = std::chrono::milliseconds(5),
      .descriptor_reserve = static_cast<int>(limit.rlim_cur) - (first_free + 3)};
  std::mutex mutex;
  // Keeping the streams keeps their descriptors in use; dropping them would free room and let the
  // fourth client in.
  std::vector<UnixStream> accepted;
  const OnAccepted keep = [&](UnixStream stream, asio::any_io_executor) {
    std::lock_guard lock(mutex);
    accepted.push_back(std::move(stream));
  };
  auto count = [&] {
    std::lock_guard lock(mutex);
    return accepted.size();
  };
  auto loop = rt.spawn(
      [](UnixAcceptor& a, const OnAccepted& on, AcceptLoopOptions o) -> asio::awaitable<void> {
        co_await accept_loop(a, on, o);
      }(listening, keep, options));

  // The error is logged when the fourth attempt is turned down, so by now the three accepts are
  // finished and the count is settled.
  ASSERT_TRUE(test_support::wait_until(
      [&] { return capture.contains(jov_log::Level::Error, "Failed to accept a connection"); }));
  ASSERT_EQ(count(), 3u) << "first free " << first_free << ", "
                         << capture.find("Failed to accept").front().field("err").value_or("");
  // The fourth client is neither accepted nor dropped: its connection is still open.
  char byte = 0;
  // A dropped connection would read as 0 for end of stream or fail with a reset; EAGAIN means open
  // with nothing to read.
  EXPECT_EQ(::recv(clients[3], &byte, 1, MSG_DONTWAIT), -1);
  EXPECT_EQ(errno, EAGAIN);

  // A connection that ends gives its descriptor back, and the queued one is taken.
  {
    std::lock_guard lock(mutex);
    boost::system::error_code ignored;
    // The closed stream stays in the vector, so the count goes from 3 to 4 when the queued client
    // is taken. The freed number is again below the line.
    accepted[1].close(ignored);
  }
  ASSERT_TRUE(test_support::wait_until([&] { return count() == 4u; }));
  EXPECT_TRUE(test_support::wait_until(
      [&] { return capture.contains(jov_log::Level::Warn, "Accepting connections again"); }));

  // One close is enough where a cancel must be repeated: a loop caught between two waits gets an
  // error from its next wait and then finds the acceptor no longer open.
  asio::post(listening.get_executor(), [&listening] {
    boost::system::error_code ignored;
    listening.close(ignored);
  });
  // The loop refers to the callback, the mutex and the vector in this scope, so it must have ended
  // before they are destroyed.
  auto ended = rt.block_on(loop.join());
  ASSERT_TRUE(ended.has_value());
  for (int fd : clients) ::close(fd);
}

}  // namespace
}  // namespace jov_ipc
