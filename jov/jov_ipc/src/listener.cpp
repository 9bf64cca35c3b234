/*
 * Sets up a listening Unix socket inside a folder of mode 0700 and accepts connections on it.
 * Preparation makes or checks the folder, refuses when a live server answers at the path, and
 * otherwise removes what lies there, so that the bind which follows finds the name free. The
 * accept loop waits for readiness, checks that enough descriptors are free, accepts, and hands the
 * stream and its worker executor to the callback. A shortage makes the loop pause and try again,
 * while cancelling or closing the acceptor ends it. Acceptor and callback are held by reference
 * and must outlive the loop.
 */
#include "jov_ipc/listener.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <base_error/result.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>
#include <cstddef>
#include <cstring>

#include "close_on_exec.hpp"
#include "jov_log/log.hpp"
#include "jov_os_shim/unique_fd.hpp"
#include "platform_async/blocking_pool.hpp"
#include "platform_async/runtime.hpp"

namespace jov_ipc {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using jov_os_shim::IoError;
using jov_os_shim::IoErrorKind;

namespace {

using Fd = jov_os_shim::UniqueFd;

ListenFailure refused(const fs::path& path, std::string_view reason) {
  return ListenFailure{"", IoError::custom(IoErrorKind::PermissionDenied,
                                           "refusing " + jov_os_shim::debug_quoted(path.native()) +
                                               ": " + std::string(reason))};
}

// Parents are created with default permissions; the last folder alone is forced to 0700. Its
// checks and the mode change go through one open descriptor, so they concern the same folder even
// if the name is pointed elsewhere meanwhile.
base_error::Result<void, ListenFailure> prepare_folder(const fs::path& folder) {
  if (folder.has_parent_path()) {
    std::error_code ec;
    fs::create_directories(folder.parent_path(), ec);
    if (ec)
      return std::unexpected(
          ListenFailure{"Failed creating socket path", IoError::from_error_code(ec)});
  }
  // Made private from the start; an existing folder is checked before anything is done
  // in it.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return std::unexpected(ListenFailure{"Failed creating socket path", IoError::last_os_error()});
  }
  // O_NOFOLLOW rejects a link in the last place of the path; links among the parents are still
  // followed.
  Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) {
    // Either code can come back for a link or a plain file at this name, so both give the same
    // refusal.
    if (errno == ELOOP || errno == ENOTDIR)
      return std::unexpected(refused(folder, "the socket folder is not a real folder"));
    return std::unexpected(ListenFailure{"", IoError::last_os_error()});
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0)
    return std::unexpected(ListenFailure{"", IoError::last_os_error()});
  if (st.st_uid != ::geteuid())
    return std::unexpected(refused(folder, "the socket folder belongs to another user"));
  // The mask takes in the set-id and sticky bits too: 0755 and 01700 are both reset to 0700, and a
  // folder already at 0700 is left alone.
  if ((st.st_mode & 07777) != 0700 && ::fchmod(fd.get(), 0700) != 0) {
    return std::unexpected(ListenFailure{"", IoError::last_os_error()});
  }
  return {};
}

}  // namespace

// Finds out by connecting, so a live server sees one extra connection that closes at once. A path
// that does not fit an address, a failed socket call and a refused connect count as not live.
bool socket_is_live(const fs::path& path) {
  const std::string& s = path.native();
  if (s.size() >= sizeof(sockaddr_un::sun_path) || s.find('\0') != std::string::npos) return false;
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return false;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, s.data(), s.size());
  // The length covers the family field, the path and its terminating null: with a two-byte family,
  // a path of 20 characters gives 2 + 20 + 1 = 23.
  const auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + s.size() + 1);
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), len) == 0) return true;
  // A full listen queue still means someone listens.
  return errno == EAGAIN || errno == EINPROGRESS;
}

// The folder comes first, so it ends up private even when the call then fails because the socket
// is live. On success the path is free for bind, or the obstacle is left for bind to report.
base_error::Result<void, ListenFailure> prepare_private_socket_path(const fs::path& socket_path) {
  if (!socket_path.empty() && socket_path.has_relative_path()) {
    const fs::path folder = socket_path.parent_path();
    // A bare file name has no folder part, and then the current directory is left as it is.
    if (!folder.empty()) {
      if (auto ok = prepare_folder(folder); !ok) return ok;
    }
  }
  struct stat st {};
  // With lstat a link at the path is judged as the link itself, so the unlink below takes the link
  // away and not what it points to.
  if (::lstat(socket_path.c_str(), &st) != 0) return {};
  if (S_ISSOCK(st.st_mode) && socket_is_live(socket_path)) {
    return std::unexpected(ListenFailure{
        "", IoError::custom(
                IoErrorKind::AddrInUse,
                "another process is serving " + jov_os_shim::debug_quoted(socket_path.native()))});
  }
  ::unlink(socket_path.c_str());  // the socket of an earlier run; any failure shows at bind
  return {};
}

// Goes through preparation, open, bind and listen in that order. Bind fails with EADDRINUSE on an
// existing file, which is why the leftover must be gone first.
asio::awaitable<base_error::Result<UnixAcceptor, ListenFailure>> listen_private(
    fs::path socket_path) {
  auto ex = co_await asio::this_coro::executor;
  const std::string& s = socket_path.native();
  if (s.find('\0') != std::string::npos) {
    co_return std::unexpected(ListenFailure{
        "",
        IoError::custom(IoErrorKind::InvalidInput, "paths must not contain interior null bytes")});
  }
  // Preparation makes blocking file-system calls, so it runs on the blocking pool with its own
  // copy of the path.
  auto job = platform_async::spawn_blocking(
      [socket_path] { return prepare_private_socket_path(socket_path); });
  auto prepared = co_await job.join();
  // Two layers can fail: the outer result tells whether the job delivered anything, the inner one
  // whether the folder and path were accepted.
  if (!prepared) co_return std::unexpected(ListenFailure{"", background_task_failed()});
  if (!*prepared) co_return std::unexpected(std::move(prepared->error()));

  if (s.size() >= kSunLen) {
    co_return std::unexpected(ListenFailure{
        "", IoError::custom(IoErrorKind::InvalidInput, "path must be shorter than SUN_LEN")});
  }
  UnixAcceptor acceptor(ex);
  boost::system::error_code ec;
  detail::open_close_on_exec(acceptor, ec);
  // Each step is skipped once ec is set, so the error returned is that of the first step that
  // failed.
  if (!ec) acceptor.bind(asio::local::stream_protocol::endpoint(s), ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) co_return std::unexpected(ListenFailure{"", io_error_from(ec)});
  co_return std::move(acceptor);
}

namespace {

// True while the lowest free descriptor lies below the soft limit less `reserve`. Descriptors
// are handed out lowest first, so a connection accepted then takes one below that line, and
// the descriptors above it stay free for everything else in the process.
bool descriptor_below_reserve(int listener, int reserve) {
  // With a limit of 1024 and a reserve of 64, a probe of 959 gives 1023 and passes, while 960
  // gives 1024 and does not. Without a readable or finite limit there is no line to keep, so the
  // answer is true.
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return true;
  const int probe = ::fcntl(listener, F_DUPFD_CLOEXEC, 0);
  // No descriptor could be had even for the probe, so an accept has no room either.
  if (probe < 0) return false;
  ::close(probe);
  return static_cast<rlim_t>(probe) + static_cast<rlim_t>(reserve) < limit.rlim_cur;
}

}  // namespace

asio::awaitable<void> accept_loop(UnixAcceptor& acceptor, const OnAccepted& on_accepted,
                                  AcceptLoopOptions options) {
  auto ex = co_await asio::this_coro::executor;
  asio::steady_timer pause(ex);
  std::uint64_t failed = 0;
  {
    // Readiness is awaited first and the accept itself must then never block.
    boost::system::error_code ec;
    acceptor.non_blocking(true, ec);
  }
  for (;;) {
    // The worker is picked before the wait, since the stream must be built on the executor it will
    // live on.
    auto worker = platform_async::spread(ex);
    auto [wait_ec] =
        co_await acceptor.async_wait(UnixAcceptor::wait_read, asio::as_tuple(asio::use_awaitable));
    if (wait_ec && (wait_ec == asio::error::operation_aborted || !acceptor.is_open())) co_return;
    boost::system::error_code ec = wait_ec;
    UnixStream stream(worker);
    if (!ec) {
      // Asked anew for each connection, because descriptors come and go elsewhere in the process
      // between two accepts.
      if (descriptor_below_reserve(acceptor.native_handle(), options.descriptor_reserve)) {
        detail::accept_close_on_exec(acceptor, stream, ec);
        if (ec == asio::error::would_block || ec == asio::error::try_again ||
            ec == asio::error::connection_aborted) {
          continue;  // taken back, or given up by its client meanwhile
        }
      } else {
        // Reaching the reserve is reported as EMFILE, so it takes the same logging and pause as a
        // real shortage, and the connection stays in the listen queue.
        ec = boost::system::error_code(EMFILE, boost::system::system_category());
      }
    }
    if (!ec) {
      if (failed > 0) {
        JOV_LOG_WARN(options.target, "Accepting connections again",
                     jov_log::field("failed_accepts", failed));
        failed = 0;
      }
      on_accepted(std::move(stream), worker);
      continue;
    }
    if (ec == asio::error::operation_aborted || !acceptor.is_open()) co_return;
    // Numbers from other error categories could coincide with errno values, so they become 0 and
    // match none of the codes below.
    const int code = ec.category() == boost::system::system_category() ? ec.value() : 0;
    // These say that the descriptor itself cannot accept, which no retry would change, so the loop
    // ends.
    if (code == EBADF || code == ENOTSOCK || code == EINVAL || code == EOPNOTSUPP) {
      JOV_LOG_ERROR(options.target, "Stopped accepting connections",
                    jov_log::field("err", io_error_from(ec)));
      co_return;
    }
    // Just the first failure of a run is logged. If three attempts fail and the fourth succeeds,
    // there is one error line and then a warning with failed_accepts = 3.
    if (failed++ == 0) {
      JOV_LOG_ERROR(options.target, "Failed to accept a connection",
                    jov_log::field("err", io_error_from(ec)));
    }
    // Out of descriptors or memory: the pending connection stays queued and the listener
    // stays readable, so retrying at once would spin until something is freed.
    if (code == EMFILE || code == ENFILE || code == ENOBUFS || code == ENOMEM) {
      pause.expires_after(options.backoff);
      auto [ignored] = co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
      (void)ignored;
    }
  }
}

}  // namespace jov_ipc
