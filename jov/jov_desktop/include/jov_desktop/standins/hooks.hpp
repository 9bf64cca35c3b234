// The desktop-socket connection handler, the hook handler for terminal sessions, the file
// watcher, the sign-in watcher and the settings listeners, until the desktop's hooks,
// notifications and watchers are built: connections and hooks are logged, the watchers and
// listeners only say that they are not there yet. The hooks subsystem replaces this file and
// src/standins/hooks_standin.cpp.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <memory>

#include "jov_desktop/platform/state.hpp"
#include "jov_desktop/proxy.hpp"
#include "jov_desktop/webview/notification.hpp"
#include "jov_ipc/buffered_reader.hpp"
#include "jov_ipc/unix_socket.hpp"
#include "jov_os_shim/context.hpp"
#include "jov_remote_ipc/remote.hpp"

namespace jov_desktop::local_ipc {

struct LocalIpcContext {
  jov_os_shim::Context ctx;
  EventLoopProxy proxy;
  platform::PlatformState platform_state;
  std::shared_ptr<jov_remote_ipc::JovtermState> jovterm_state;
  std::shared_ptr<webview::notification::WebviewNotificationsState> notifications_state;
};

// Serves one desktop-socket connection until it closes.
boost::asio::awaitable<void> handle_local_ipc(jov_ipc::BufferedReader<jov_ipc::UnixStream> reader,
                                              LocalIpcContext context);

}  // namespace jov_desktop::local_ipc

namespace jov_desktop::remote_ipc {
// The desktop's hook handler for the remote hook server.
std::shared_ptr<jov_remote_ipc::RemoteHookHandler> make_remote_hook(
    std::shared_ptr<webview::notification::WebviewNotificationsState> notifications, EventLoopProxy proxy);
}  // namespace jov_desktop::remote_ipc

namespace jov_desktop::file_watcher {
void setup_listeners(std::shared_ptr<webview::notification::WebviewNotificationsState> notifications,
                     EventLoopProxy proxy);
}
namespace jov_desktop::auth_watcher {
void spawn_auth_watcher();
}
namespace jov_desktop::webview {
void init_webview_notification_listeners(EventLoopProxy proxy);
}
