// The file watcher, the sign-in watcher and the settings listeners, until they are built:
// they only say that they are not there yet. The hooks subsystem replaces this file and
// src/standins/hooks_standin.cpp.
#pragma once

#include <memory>

#include "jov_desktop/proxy.hpp"
#include "jov_desktop/webview/notification.hpp"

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
