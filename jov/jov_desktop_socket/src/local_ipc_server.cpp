#include "jov_desktop/webview/local_ipc_server.hpp"

#include <sys/stat.h>

#include <base_error/result.hpp>

#include "jov_desktop/local_ipc.hpp"
#include "jov_ipc/listener.hpp"
#include "jov_log/log.hpp"
#include "jov_remote_ipc/remote.hpp"
#include "platform_async/runtime.hpp"

namespace jov_desktop::webview {

namespace {
namespace asio = boost::asio;
constexpr std::string_view kLocalIpcServerTarget = "jov_desktop::webview";
}  // namespace

asio::awaitable<base_error::Result<void, LocalIpcError>> start_local_ipc(
    std::filesystem::path socket_path, EventLoopProxy proxy, platform::PlatformState platform_state,
    std::shared_ptr<jov_remote_ipc::JovtermState> jovterm_state,
    std::shared_ptr<notification::WebviewNotificationsState> notifications_state,
    std::shared_ptr<jov_auth::SignIn> sign_in) {
  auto acceptor = co_await jov_ipc::listen_private(socket_path);
  if (!acceptor) {
    const auto& failure = acceptor.error();
    co_return std::unexpected(
        LocalIpcError{(failure.context.empty() ? "" : failure.context + ": ") +
                      jov_os_shim::error_chain(failure.cause)});
  }
  ::chmod(socket_path.c_str(), 0600);

  // Named: temporaries of a co_await expression are destroyed twice by g++ 12.
  const jov_ipc::OnAccepted on_accepted = [=](jov_ipc::UnixStream socket,
                                              asio::any_io_executor worker) {
    // Only this user's own programs may drive the desktop.
    if (!jov_remote_ipc::peer_is_same_user(socket.native_handle())) {
      JOV_LOG_WARN(kLocalIpcServerTarget, "Refused local ipc connection from another user");
      return;
    }
    local_ipc::LocalIpcInputs inputs{platform_state,
                                     jovterm_state,
                                     notifications_state,
                                     proxy,
                                     local_ipc::LocalIpcContext{jov_os_shim::Context::real()},
                                     sign_in};
    platform_async::spawn(
        worker,
        local_ipc::handle_local_ipc(jov_ipc::BufferedReader<jov_ipc::UnixStream>(std::move(socket)),
                                    std::move(inputs)));
  };
  const jov_ipc::AcceptLoopOptions options{.target = kLocalIpcServerTarget};
  co_await jov_ipc::accept_loop(*acceptor, on_accepted, options);
  co_return base_error::Result<void, LocalIpcError>{};
}

}  // namespace jov_desktop::webview
