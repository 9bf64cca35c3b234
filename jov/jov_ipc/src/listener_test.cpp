#include "jov_ipc/listener.hpp"

#include <boost/asio/post.hpp>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform_async/runtime.hpp"

namespace jov_ipc {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using jov_os_shim::IoErrorKind;

class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/jov_ipc_listen_XXXXXX";
    path_ = ::mkdtemp(tmpl);
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

mode_t bits(const fs::path& p) {
  struct stat st {};
  ::lstat(p.c_str(), &st);
  return st.st_mode & 07777;
}

// A socket bound at `p`; listening unless `listen` is false (then it is the file a process
// that is gone leaves behind).
int bound_socket(const fs::path& p, bool listen) {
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

TEST(PrivateSocketPath, FolderIsMadePrivateAndWhatLiesAtThePathIsReplacedUnlessItIsLive) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& folder, const fs::path& socket)> before;
    bool ok;
  };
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
    const fs::path folder = dir.path() / "run/wevorun";
    const fs::path socket = folder / "remote.sock";
    c.before(folder, socket);
    auto prepared = prepare_private_socket_path(socket);
    EXPECT_EQ(bits(folder), 0700u);
    if (c.ok) {
      EXPECT_TRUE(prepared.has_value()) << prepared.error().cause.display();
      EXPECT_FALSE(fs::exists(fs::symlink_status(socket)));
    } else {
      ASSERT_FALSE(prepared.has_value());
      EXPECT_EQ(prepared.error().cause.kind(), IoErrorKind::AddrInUse);
      EXPECT_NE(prepared.error().cause.display().find("another process is serving"), std::string::npos);
      EXPECT_TRUE(fs::exists(fs::symlink_status(socket))) << "a live socket is never removed";
    }
  }
  for (int fd : open_fds) ::close(fd);
}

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
  EXPECT_NE(prepared.error().cause.display().find("the socket folder is not a real folder"), std::string::npos);
  EXPECT_EQ(bits(elsewhere), 0755u);
  EXPECT_TRUE(fs::exists(elsewhere / "remote.sock"));
}

TEST(AcceptLoop, ServesEveryConnectionAndEndsQuietlyWhenTheListenerCloses) {
  TempDir dir;
  platform_async::Runtime rt({.workers = 2});
  const fs::path path = dir.path() / "s/listen.sock";
  auto acceptor = rt.block_on(listen_private(path));
  ASSERT_TRUE(acceptor.has_value());
  ASSERT_TRUE(acceptor->has_value()) << (*acceptor).error().cause.display();
  UnixAcceptor& listening = **acceptor;

  std::atomic<int> accepted{0};
  auto loop = rt.spawn([](UnixAcceptor& a, std::atomic<int>& n) -> asio::awaitable<void> {
    const OnAccepted count = [&n](UnixStream, asio::any_io_executor) { ++n; };
    co_await accept_loop(a, count);
  }(listening, accepted));

  for (int i = 0; i < 5; ++i) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.native().size());
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
  }
  EXPECT_TRUE(socket_is_live(path));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (accepted.load() < 6 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  // Cancelling the listener's accept ends the loop without an error.
  asio::post(listening.get_executor(), [&listening] {
    boost::system::error_code ignored;
    listening.cancel(ignored);
  });
  auto ended = rt.block_on(loop.join());
  ASSERT_TRUE(ended.has_value());
  EXPECT_TRUE(ended->has_value());
  EXPECT_EQ(accepted.load(), 6) << "five connections and the liveness probe";
}

}  // namespace
}  // namespace jov_ipc
