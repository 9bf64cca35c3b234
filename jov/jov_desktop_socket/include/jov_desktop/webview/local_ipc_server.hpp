// The desktop-socket server: binds desktop.sock with jov_ipc::listen_private (a private
// folder of our own, a stale socket replaced, a live one never) and serves each connection as
// its own task through jov_ipc::accept_loop, which logs a failed accept and goes on.
#pragma once

#include <base_error/result.hpp>
#include <boost/asio/awaitable.hpp>
#include <filesystem>
#include <memory>
#include <string>

#include "jov_desktop/platform/state.hpp"
#include "jov_desktop/proxy.hpp"
#include "jov_desktop/webview/notification.hpp"

namespace jov_auth {
class SignIn;
}

namespace jov_remote_ipc {
class JovtermState;
}

namespace jov_desktop::webview {

struct LocalIpcError {
  std::string text;
  const std::string& display() const { return text; }
};

// Serves until accepting stops; returns only an error of setting up the socket.
[[nodiscard]] boost::asio::awaitable<base_error::Result<void, LocalIpcError>> start_local_ipc(
    std::filesystem::path socket_path, EventLoopProxy proxy, platform::PlatformState platform_state,
    std::shared_ptr<jov_remote_ipc::JovtermState> jovterm_state,
    std::shared_ptr<notification::WebviewNotificationsState> notifications_state,
    std::shared_ptr<jov_auth::SignIn> sign_in);

}  // namespace jov_desktop::webview
