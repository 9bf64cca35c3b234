/*
 * Records, per window, which message id subscribed to which notification type. Callers get a
 * window's state from the outer map and then work on it under that state's own lock, so the map's
 * lock is not held meanwhile.
 */
#include "jov_desktop/webview/notification.hpp"

#include <mutex>

namespace jov_desktop::webview::notification {

void WebviewNotificationWindowState::subscribe(NotificationType type, std::int64_t message_id) {
  // A second subscription to the same type replaces the earlier id.
  std::unique_lock lock(mutex_);
  subscriptions_[type] = message_id;
}

void WebviewNotificationWindowState::unsubscribe(NotificationType type) {
  std::unique_lock lock(mutex_);
  subscriptions_.erase(type);
}

bool WebviewNotificationWindowState::with_subscription(NotificationType type,
                                                       const std::function<void(std::int64_t)>& f) const {
  std::shared_lock lock(mutex_);
  auto it = subscriptions_.find(type);
  if (it == subscriptions_.end()) return false;
  // Runs under the shared lock, so f must not subscribe or unsubscribe on this same object.
  f(it->second);
  return true;
}

std::shared_ptr<WebviewNotificationWindowState> WebviewNotificationsState::window_or_insert(const WindowId& id) {
  std::unique_lock lock(mutex_);
  auto& slot = windows_[id];
  // operator[] leaves a null pointer for a new id; it is filled before the lock is released.
  if (!slot) slot = std::make_shared<WebviewNotificationWindowState>();
  return slot;
}

std::shared_ptr<WebviewNotificationWindowState> WebviewNotificationsState::window(const WindowId& id) const {
  std::shared_lock lock(mutex_);
  auto it = windows_.find(id);
  return it == windows_.end() ? nullptr : it->second;
}

}  // namespace jov_desktop::webview::notification
