/*
 * Serves a Unix domain socket through which other local processes reach the desktop. One coroutine
 * prepares the folder, replaces the socket file, binds and listens, then loops accepting
 * connections. Each accepted connection gets its own coroutine and its own context, so a slow
 * client does not hold up the accept loop. Set-up failures come back as a LocalIpcError, while
 * accept errors after that are logged and retried, except an aborted accept, which ends the loop
 * as a success.
 */
#include "jov_desktop/webview/local_ipc_server.hpp"

#include <sys/stat.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "jov_desktop/standins/hooks.hpp"
#include "jov_log/log.hpp"
#include "platform_async/runtime.hpp"

namespace jov_desktop::webview {

namespace {
namespace asio = boost::asio;
constexpr std::string_view kTarget = "jov_desktop::webview";

LocalIpcError os_error(std::string context, int code) {
  // Code 13 on Linux gives "<context>: Permission denied (os error 13)".
  return LocalIpcError{context + ": " + std::strerror(code) + " (os error " + std::to_string(code) + ")"};
}
}  // namespace

asio::awaitable<std::expected<void, LocalIpcError>> start_local_ipc(
    std::filesystem::path socket_path, EventLoopProxy proxy, platform::PlatformState platform_state,
    std::shared_ptr<jov_remote_ipc::JovtermState> jovterm_state,
    std::shared_ptr<notification::WebviewNotificationsState> notifications_state) {
  auto folder = socket_path.parent_path();
  // A bare file name has no parent path, so there is no folder to create or restrict.
  if (!folder.empty()) {
    std::error_code ec;
    if (!std::filesystem::exists(folder, ec)) {
      std::filesystem::create_directories(folder, ec);
      if (ec) co_return std::unexpected(LocalIpcError{"Failed creating socket path: " + ec.message()});
    }
    // Applied to a folder that already existed as well, so its mode ends up owner-only either way.
    if (::chmod(folder.c_str(), 0700) != 0) co_return std::unexpected(os_error("Failed restricting socket path", errno));
  }
  // A socket left by an earlier run.
  ::unlink(socket_path.c_str());

  auto executor = co_await asio::this_coro::executor;
  asio::local::stream_protocol::acceptor acceptor(executor);
  // One error code serves open, bind and listen: a step runs only if those before it succeeded, so
  // the check below reports the first failure.
  boost::system::error_code ec;
  acceptor.open(asio::local::stream_protocol(), ec);
  if (!ec) acceptor.bind(asio::local::stream_protocol::endpoint(socket_path.string()), ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) co_return std::unexpected(LocalIpcError{"Failed to bind " + socket_path.string() + ": " + ec.message()});
  ::chmod(socket_path.c_str(), 0600);

  for (;;) {
    auto [accept_ec, socket] = co_await acceptor.async_accept(platform_async::spread(executor),
                                                                asio::as_tuple(asio::use_awaitable));
    if (accept_ec) {
      if (accept_ec == asio::error::operation_aborted) co_return std::expected<void, LocalIpcError>{};
      jov_log::error(kTarget, "Failed to accept local ipc connection", jov_log::field("err", accept_ec.message()));
      // The waiting connection stays queued when descriptors run out, so an immediate retry would
      // fail again and spin.
      if (accept_ec == asio::error::no_descriptors || accept_ec.value() == ENFILE) {
        // Out of descriptors: give the connections being served time to close some.
        asio::steady_timer pause(executor, std::chrono::milliseconds(100));
        co_await pause.async_wait(asio::use_awaitable);
      }
      continue;
    }
    // The connection's coroutine runs on the executor its socket was accepted with, not on the
    // accept loop's.
    auto connection_executor = socket.get_executor();
    local_ipc::LocalIpcContext context{jov_os_shim::Context::real(), proxy, platform_state, jovterm_state,
                                       notifications_state};
    platform_async::spawn(connection_executor,
                          local_ipc::handle_local_ipc(jov_ipc::BufferedReader<jov_ipc::UnixStream>(std::move(socket)),
                                                      std::move(context)));
  }
}

}  // namespace jov_desktop::webview
