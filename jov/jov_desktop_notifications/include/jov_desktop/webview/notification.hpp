// The windows' notification subscriptions: per window, which notification types its page
// subscribed to and the message id of the subscribing request; and the broadcast that sends
// one notification to every window subscribed to its type.
//
// Locking: one reader-writer lock over the window map, one per window over its types, always
// taken outer before inner. A subscribe holds the outer lock for writing while it looks up and
// inserts (so two first subscribers of one window meet on one entry); everything else takes
// it for reading. No lock is held across a wait: posting to the loop never waits.
//
// A window entry, once made, stays for the life of the process; unsubscribing everything
// leaves it empty. `NOTIFICATION_TYPE_ALL` is never stored.
#pragma once

#include <base_error/result.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "jov_desktop/proxy.hpp"
#include "jov_desktop/webview/window_id.hpp"
#include "jov_proto/proto/jov.hpp"

namespace jov_desktop::webview::notification {

using window_id::WindowId;
// A `jov.NotificationType` value.
using NotificationType = std::int32_t;

// "NotifyOnPrompt": the type's name in texts (the number for one the schema does not name).
std::string type_text_name(NotificationType type);
// "prompt": the type's member name in the JSON form of the table.
std::string type_json_name(NotificationType type);

class WebviewNotificationWindowState {
 public:
  // Stores the type with its message id; false (nothing changed) when it is already there.
  bool subscribe(NotificationType type, std::int64_t message_id);
  // Removes the type; false when it was not there.
  bool unsubscribe(NotificationType type);
  void clear();
  // Calls `f` with the subscribing message id under the entry's read lock; false when the
  // type has no subscription.
  bool with_subscription(NotificationType type, const std::function<void(std::int64_t)>& f) const;
  std::optional<std::int64_t> message_id(NotificationType type) const;

  // {"prompt": 7, ...}; "{}" when empty.
  std::string to_json() const;
  // WebviewNotificationWindowState({NotifyOnPrompt: 7})
  std::string debug_string() const;

 private:
  friend class WebviewNotificationsState;
  mutable std::shared_mutex mutex_;
  std::unordered_map<NotificationType, std::int64_t> subscriptions_;
};

// A post that failed because the event loop has ended.
struct BroadcastError {
  std::string display() const { return "event loop closed"; }
};

class WebviewNotificationsState {
 public:
  // The window's subscriptions, created empty on first use.
  std::shared_ptr<WebviewNotificationWindowState> window_or_insert(const WindowId& id);
  // The window's subscriptions, or null when it never subscribed.
  std::shared_ptr<WebviewNotificationWindowState> window(const WindowId& id) const;

  // The subscribe and unsubscribe rules; the reply submessage (`success` true or `error`).
  jov_proto::proto::jov::server_originated_message::Submessage subscribe(const WindowId& window,
                                                                         std::int64_t message_id,
                                                                         NotificationType type);
  jov_proto::proto::jov::server_originated_message::Submessage unsubscribe(const WindowId& window,
                                                                           NotificationType type);

  // Whether some window is subscribed to `type`: a producer whose notification costs
  // something to build asks this first (a hook on every keystroke, say).
  bool any_subscribed(NotificationType type) const;
  // Calls `f(window, message_id)` for every window subscribed to `type`, under the read
  // locks, stopping at the first call that returns false. Returns whether none did.
  bool for_each_subscribed(NotificationType type,
                           const std::function<bool(const WindowId&, std::int64_t)>& f) const;

  // Posts to every window subscribed to `type` an Emit of the notification, wrapped in a
  // ServerOriginatedMessage with the window's own message id (protobuf, then base64). Never
  // waits; stops at the first post that fails and returns that failure.
  base_error::Result<void, BroadcastError> broadcast_notification_all(
      NotificationType type, jov_proto::proto::jov::Notification notification,
      const EventLoopProxy& proxy) const;

  // {"autocomplete": {"editbuffer_change": 7}}, pretty-printed with two spaces; "{}" when empty.
  std::string to_json() const;

 private:
  mutable std::shared_mutex mutex_;
  std::unordered_map<WindowId, std::shared_ptr<WebviewNotificationWindowState>> windows_;
};

// The base64 text of a ServerOriginatedMessage with `id` carrying `notification`.
std::string encode_notification(std::int64_t message_id,
                                const jov_proto::proto::jov::Notification& notification);

}  // namespace jov_desktop::webview::notification

namespace jov_desktop::request::notifications {
// What the web API's notification request runs: the rules of WebviewNotificationsState.
jov_proto::proto::jov::server_originated_message::Submessage subscribe(
    const webview::window_id::WindowId& window, std::int64_t message_id,
    webview::notification::NotificationType type,
    webview::notification::WebviewNotificationsState& state);
jov_proto::proto::jov::server_originated_message::Submessage unsubscribe(
    const webview::window_id::WindowId& window, webview::notification::NotificationType type,
    webview::notification::WebviewNotificationsState& state);
}  // namespace jov_desktop::request::notifications
