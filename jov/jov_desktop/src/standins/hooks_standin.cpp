// Stand-in for the desktop's watchers and listeners: they only say that they are not there.
#include "jov_desktop/standins/hooks.hpp"

#include "jov_log/log.hpp"

namespace jov_desktop {

namespace file_watcher {
void setup_listeners(std::shared_ptr<webview::notification::WebviewNotificationsState>, EventLoopProxy) {
  jov_log::debug("jov_desktop::file_watcher", "Settings file watching is not available yet");
}
}  // namespace file_watcher

namespace auth_watcher {
void spawn_auth_watcher() { jov_log::debug("jov_desktop::auth_watcher", "Sign-in watcher is not available yet"); }
}  // namespace auth_watcher

namespace webview {
void init_webview_notification_listeners(EventLoopProxy) {
  jov_log::debug("jov_desktop::webview", "Settings listeners are not available yet");
}
}  // namespace webview

}  // namespace jov_desktop
