// The windows' notification subscriptions: per window, which notification types its page
// subscribed to and the message id of the subscribing request. Web-API tasks add and remove
// subscriptions from any thread; the UI loop only reads.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <unordered_map>

#include "jov_desktop/webview/window_id.hpp"

namespace jov_desktop::webview::notification {

using window_id::WindowId;
// A `jov.NotificationType` value.
using NotificationType = std::int32_t;

class WebviewNotificationWindowState {
 public:
  void subscribe(NotificationType type, std::int64_t message_id);
  void unsubscribe(NotificationType type);
  // Calls `f` with the subscribing message id under the entry's read lock; false when the
  // type has no subscription.
  bool with_subscription(NotificationType type, const std::function<void(std::int64_t)>& f) const;

 private:
  mutable std::shared_mutex mutex_;
  std::unordered_map<NotificationType, std::int64_t> subscriptions_;
};

class WebviewNotificationsState {
 public:
  // The window's subscriptions, created empty on first use.
  std::shared_ptr<WebviewNotificationWindowState> window_or_insert(const WindowId& id);
  // The window's subscriptions, or null when it never subscribed.
  std::shared_ptr<WebviewNotificationWindowState> window(const WindowId& id) const;

 private:
  mutable std::shared_mutex mutex_;
  std::unordered_map<WindowId, std::shared_ptr<WebviewNotificationWindowState>> windows_;
};

}  // namespace jov_desktop::webview::notification
