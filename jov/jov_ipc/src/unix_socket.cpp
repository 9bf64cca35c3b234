/*
 * Connects to a Unix socket after checking its permissions, and turns system errors into the types
 * the callers use. A connect first requires mode 0600 on the socket or 0700 on its folder, then
 * opens the stream, then tries to bring the socket itself to 0600. The timeout variant races that
 * whole sequence against a timer. File-system calls go through the blocking pool, so each step is
 * awaited in turn without holding up the event loop. Failures before and during the connect are
 * returned, while those of the later mode change are at most logged.
 */
#include "jov_ipc/unix_socket.hpp"

#include <fmt/format.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <base_error/result.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <optional>

#include "close_on_exec.hpp"
#include "jov_log/log.hpp"
#include "platform_async/blocking_pool.hpp"
#include "platform_async/race.hpp"

namespace jov_ipc {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using jov_os_shim::IoError;
using jov_os_shim::IoErrorKind;

namespace {

constexpr std::string_view kTarget = "jov_ipc::unix_socket";

std::string octal(mode_t mode) { return fmt::format("{:o}", static_cast<unsigned>(mode)); }

jov_log::Field path_field(std::string name, const fs::path& p) {
  return jov_log::debug_field(std::move(name), p.native());
}

// Follows links, so the mode is that of the target. The result still holds the file-type bits, and
// callers mask them off before comparing.
base_error::Result<mode_t, IoError> read_mode(const fs::path& p) {
  const std::string& s = p.native();
  // The C call would stop at the null and look at a different, shorter path.
  if (s.find('\0') != std::string::npos) {
    return std::unexpected(
        IoError::custom(IoErrorKind::InvalidInput, "file name contained an unexpected NUL byte"));
  }
  struct stat st {};
  if (::stat(s.c_str(), &st) != 0) return std::unexpected(IoError::last_os_error());
  return st.st_mode;
}

base_error::Result<void, IoError> set_mode(const fs::path& p, mode_t mode) {
  const std::string& s = p.native();
  if (s.find('\0') != std::string::npos) {
    return std::unexpected(
        IoError::custom(IoErrorKind::InvalidInput, "file name contained an unexpected NUL byte"));
  }
  // The mask drops file-type bits, so a mode that came from read_mode can be passed in with them.
  if (::chmod(s.c_str(), mode & 07777) != 0) return std::unexpected(IoError::last_os_error());
  return {};
}

// The file-system steps run on the blocking pool. The job is made outside the co_await
// expression: g++ 12 destroys a lambda temporary of such an expression twice.
asio::awaitable<base_error::Result<mode_t, IoError>> read_mode_async(fs::path p) {
  auto job = platform_async::spawn_blocking([p = std::move(p)] { return read_mode(p); });
  auto joined = co_await job.join();
  // The job itself gave no result, which is different from a stat that failed and is reported as a
  // background failure.
  if (!joined) co_return std::unexpected(background_task_failed());
  co_return std::move(*joined);
}

asio::awaitable<base_error::Result<void, IoError>> set_mode_async(fs::path p, mode_t mode) {
  auto job = platform_async::spawn_blocking([p = std::move(p), mode] { return set_mode(p, mode); });
  auto joined = co_await job.join();
  if (!joined) co_return std::unexpected(background_task_failed());
  co_return std::move(*joined);
}

// The folder consulted when the socket itself fails the check; none for the empty path and
// for a path that is only the root. A bare file name has the empty path as its folder.
std::optional<fs::path> folder_of(const fs::path& p) {
  if (p.empty() || !p.has_relative_path()) return std::nullopt;
  return p.parent_path();
}

// Non-blocking connect: a connect still in progress is awaited through write readiness and
// then judged by the socket's pending error.
asio::awaitable<base_error::Result<UnixStream, IoError>> connect_stream(fs::path path) {
  const std::string& s = path.native();
  if (s.find('\0') != std::string::npos) {
    co_return std::unexpected(
        IoError::custom(IoErrorKind::InvalidInput, "paths must not contain interior null bytes"));
  }
  // The memcpy below has no bound of its own and relies on this check.
  if (s.size() >= kSunLen) {
    co_return std::unexpected(
        IoError::custom(IoErrorKind::InvalidInput, "path must be shorter than SUN_LEN"));
  }
  UnixStream sock(co_await asio::this_coro::executor);
  boost::system::error_code ec;
  // Opened by hand and not by asio's connect, so that the close-on-exec and non-blocking flags are
  // set before the connect.
  detail::open_close_on_exec(sock, ec);
  if (!ec) sock.non_blocking(true, ec);
  if (ec) co_return std::unexpected(io_error_from(ec));

  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, s.data(), s.size());
  const auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + s.size() + 1);
  if (::connect(sock.native_handle(), reinterpret_cast<const sockaddr*>(&addr), len) != 0) {
    // Saved at once, since a later call may overwrite errno. A full listen queue gives EAGAIN on a
    // Unix socket, and that is returned as an error, not waited for.
    const int err = errno;
    if (err != EINPROGRESS) co_return std::unexpected(IoError::from_errno(err));
    auto [wait_ec] = co_await sock.async_wait(asio::socket_base::wait_write,
                                              asio::as_tuple(asio::use_awaitable));
    if (wait_ec) co_return std::unexpected(io_error_from(wait_ec));
    // Write readiness comes after a failed connect too; a pending value of 0 is what tells success
    // apart.
    int pending = 0;
    socklen_t plen = sizeof pending;
    if (::getsockopt(sock.native_handle(), SOL_SOCKET, SO_ERROR, &pending, &plen) != 0) {
      co_return std::unexpected(IoError::last_os_error());
    }
    if (pending != 0) co_return std::unexpected(IoError::from_errno(pending));
  }
  co_return std::move(sock);
}

}  // namespace

// Tests for the wrapped I/O error, then for the timeout; what remains is taken as wrong
// permissions. A further kind would need its own branch here and in debug().
std::string ConnectError::display() const {
  if (auto* e = io()) return e->display();
  if (is_timeout()) return "timeout connecting to socket";
  return "invalid permissions on socket dir";
}

std::string ConnectError::debug() const {
  if (auto* e = io()) return "Io(" + e->debug() + ")";
  if (is_timeout()) return "Timeout";
  return "InvalidPermissions";
}

IoError background_task_failed() {
  return IoError::custom(IoErrorKind::Other, "background task failed");
}

// End of file has no errno and gets its own kind. System and generic codes are errno values and
// keep their number, so 2 becomes ENOENT. Errors of other categories keep just their message.
IoError io_error_from(const boost::system::error_code& ec) {
  if (ec == asio::error::eof)
    return IoError::custom(IoErrorKind::UnexpectedEof, "unexpected end of file");
  if (ec.category() == boost::system::system_category() ||
      ec.category() == boost::system::generic_category()) {
    return IoError::from_errno(ec.value());
  }
  return IoError::custom(IoErrorKind::Other, ec.message());
}

// Picks the largest unit that leaves a whole part of at least one: 1,500,000,000 ns gives "1.5s",
// 1,500 ns gives "1.5µs" and 3 s gives "3s".
std::string duration_debug(std::chrono::nanoseconds d) {
  using namespace std::chrono;
  // Negative input shows as "0ns"; without this the unsigned conversion would make it a huge
  // number.
  if (d < nanoseconds::zero()) d = nanoseconds::zero();
  const auto total = static_cast<unsigned long long>(d.count());
  const unsigned long long secs = total / 1'000'000'000ULL;
  const unsigned long long nanos = total % 1'000'000'000ULL;
  // Integer part, then the fraction without trailing zeros, then the unit.
  auto decimal = [](unsigned long long whole, unsigned long long frac, int digits,
                    std::string_view unit) {
    std::string out = std::to_string(whole);
    if (frac != 0) {
      // Leading zeros matter: 2,050,000 ns leaves a fraction of 50000, padded to "050000" and cut
      // to "05", which gives "2.05ms" and not "2.5ms".
      std::string f = fmt::format("{:0{}}", frac, digits);
      while (!f.empty() && f.back() == '0') f.pop_back();
      out += "." + f;
    }
    out += unit;
    return out;
  };
  if (secs > 0) return decimal(secs, nanos, 9, "s");
  if (nanos >= 1'000'000) return decimal(nanos / 1'000'000, nanos % 1'000'000, 6, "ms");
  if (nanos >= 1'000) return decimal(nanos / 1'000, nanos % 1'000, 3, "\u00b5s");
  return std::to_string(nanos) + "ns";
}

// One of two conditions is enough. A socket at 0755 in a folder at 0700 passes, since others
// cannot reach it through the folder; a socket at 0666 in a folder at 0755 is refused.
asio::awaitable<base_error::Result<void, ConnectError>> validate_socket(fs::path socket) {
  auto mode = co_await read_mode_async(socket);
  if (mode) {
    // The mask leaves the nine permission bits, so file-type, set-id and sticky bits do not affect
    // the comparison.
    if ((*mode & 0777) == 0600) {
      JOV_LOG_DEBUG(kTarget, "Socket permissions are 0o600", path_field("socket", socket),
                    jov_log::field("mode", octal(*mode)));
      co_return base_error::Result<void, ConnectError>{};
    }
    JOV_LOG_WARN(kTarget, "Socket permissions are not 0o600", path_field("socket", socket),
                 jov_log::field("mode", octal(*mode)));
  } else {
    // Not yet a failure: the folder can still satisfy the check, and a socket that is really
    // missing then shows up at connect.
    JOV_LOG_WARN(kTarget, "Failed to get socket metadata, checking parent folder permissions",
                 jov_log::field("err", mode.error()), path_field("socket", socket));
  }

  if (auto folder = folder_of(socket)) {
    auto folder_mode = co_await read_mode_async(*folder);
    // A folder that cannot be read returns its own I/O error, so the caller can tell a missing
    // folder from one with the wrong mode.
    if (!folder_mode) co_return std::unexpected(ConnectError(std::move(folder_mode.error())));
    if ((*folder_mode & 0777) == 0700) {
      JOV_LOG_DEBUG(kTarget, "Socket folder permissions are 0o700", path_field("socket", socket),
                    jov_log::field("mode", octal(*folder_mode)));
      co_return base_error::Result<void, ConnectError>{};
    }
    JOV_LOG_WARN(kTarget, "Socket folder permissions are not 0o700", path_field("socket", socket),
                 jov_log::field("mode", octal(*folder_mode)));
  }
  // Reached when the folder has the wrong mode, and also when the path has no folder to consult.
  JOV_LOG_ERROR(kTarget, "Incorrect socket permissions, not connecting to socket",
                path_field("socket", socket));
  co_return std::unexpected(ConnectError(ConnectError::InvalidPermissions{}));
}

// The check has to come before the connect, so that nothing is opened on a path that fails it. The
// mode is tightened last, once the connection stands.
asio::awaitable<base_error::Result<UnixStream, ConnectError>> socket_connect(fs::path socket_path) {
  auto valid = co_await validate_socket(socket_path);
  if (!valid) co_return std::unexpected(std::move(valid.error()));

  auto stream = co_await connect_stream(socket_path);
  if (!stream) {
    JOV_LOG_ERROR(kTarget, "Failed to connect", jov_log::field("err", stream.error()),
                  path_field("socket_path", socket_path));
    co_return std::unexpected(ConnectError(std::move(stream.error())));
  }

  // A failed re-read is dropped: the connection is what the caller asked for.
  if (auto mode = co_await read_mode_async(socket_path); mode && (*mode & 0777) != 0600) {
    // Changes just the nine permission bits: 0140755 becomes 0140600. Once this is applied, a
    // later check passes on the socket without consulting the folder.
    const mode_t new_mode = (*mode & ~static_cast<mode_t>(0777)) | 0600;
    JOV_LOG_DEBUG(kTarget, "Setting socket permissions to 0o600",
                  path_field("socket_path", socket_path), jov_log::field("mode", octal(new_mode)));
    // The stream is usable whatever the file's mode, so a failure here is logged and the
    // connection still returned.
    if (auto set = co_await set_mode_async(socket_path, new_mode); !set) {
      JOV_LOG_WARN(kTarget, "Failed to set socket permissions", jov_log::field("err", set.error()),
                   path_field("socket_path", socket_path));
    }
  }
  JOV_LOG_TRACE(kTarget, "Connected", path_field("socket_path", socket_path));
  co_return std::move(*stream);
}

// The deadline is fixed before the race, so it covers the permission checks, the connect and the
// mode change together, not each of them.
asio::awaitable<base_error::Result<UnixStream, ConnectError>> socket_connect_timeout(
    fs::path socket_path, std::chrono::nanoseconds timeout) {
  using clock = std::chrono::steady_clock;
  const auto now = clock::now();
  // Saturate instead of overflowing: a limit past the clock's range is as good as none.
  const auto deadline = timeout > clock::time_point::max() - now
                            ? now + std::chrono::seconds(946'080'000)
                            : now + timeout;
  asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
  auto connect = socket_connect(socket_path);
  auto expiry = timer.async_wait(asio::use_awaitable);
  auto outcome = co_await platform_async::race(std::move(connect), std::move(expiry),
                                               platform_async::RaceBias::First);
  // Index 0 is the connect, whose result is passed on whether it succeeded or failed; the timeout
  // error is for the case where the timer won.
  if (outcome.index() == 0) co_return std::move(std::get<0>(outcome));
  JOV_LOG_ERROR(kTarget, "Timeout while connecting", path_field("socket", socket_path),
                jov_log::field("timeout", duration_debug(timeout)));
  co_return std::unexpected(ConnectError(ConnectError::Timeout{}));
}

}  // namespace jov_ipc
