#include "jov_desktop/webview/notification.hpp"

#include <base_error/result.hpp>
#include <map>
#include <mutex>
#include <vector>

#include "base_encoding/base64.hpp"
#include "base_json/nlohmann.hpp"
#include "jov_log/log.hpp"

namespace jov_desktop::webview::notification {

namespace {

namespace jov = jov_proto::proto::jov;
using Submessage = jov::server_originated_message::Submessage;
constexpr std::string_view kNotificationTarget = "jov_desktop::webview::notification";

Submessage success() { return Submessage(Submessage::Success{true}); }
Submessage error(std::string text) { return Submessage(Submessage::Error{std::move(text)}); }

}  // namespace

std::string type_text_name(NotificationType type) {
  const char* label = jov::enum_label(static_cast<jov::NotificationType>(type));
  return label ? label : std::to_string(type);
}

std::string type_json_name(NotificationType type) {
  switch (type) {
    case jov::NOTIFICATION_TYPE_ALL:
      return "all";
    case jov::NOTIFICATION_TYPE_NOTIFY_ON_EDITBUFFFER_CHANGE:
      return "editbuffer_change";
    case jov::NOTIFICATION_TYPE_NOTIFY_ON_SETTINGS_CHANGE:
      return "settings_change";
    case jov::NOTIFICATION_TYPE_NOTIFY_ON_PROMPT:
      return "prompt";
    case jov::NOTIFICATION_TYPE_NOTIFY_ON_LOCATION_CHANGE:
      return "location_change";
    case jov::NOTIFICATION_TYPE_NOTIFY_ON_PROCESS_CHANGED:
      return "process_change";
    case jov::NOTIFICATION_TYPE_NOTIFY_ON_KEYBINDING_PRESSED:
      return "keybinding_pressed";
    case jov::NOTIFICATION_TYPE_NOTIFY_ON_FOCUS_CHANGED:
      return "focus_change";
    case jov::NOTIFICATION_TYPE_NOTIFY_ON_HISTORY_UPDATED:
      return "history_update";
    case jov::NOTIFICATION_TYPE_NOTIFY_ON_APPLICATION_UPDATE_AVAILABLE:
      return "application_update_available";
    case jov::NOTIFICATION_TYPE_NOTIFY_ON_LOCAL_STATE_CHANGED:
      return "local_state_change";
    case jov::NOTIFICATION_TYPE_NOTIFY_ON_EVENT:
      return "event";
    case jov::NOTIFICATION_TYPE_NOTIFY_ON_ACCESSIBILITY_CHANGE:
      return "accessibility_change";
    default:
      return std::to_string(type);
  }
}

std::string encode_notification(std::int64_t message_id, const jov::Notification& notification) {
  jov::ServerOriginatedMessage message;
  message.id = message_id;
  message.submessage = Submessage(Submessage::Notification{notification});
  return base_encoding::base64::encode(message.encode_to_vec());
}

bool WebviewNotificationWindowState::subscribe(NotificationType type, std::int64_t message_id) {
  std::unique_lock lock(mutex_);
  return subscriptions_.try_emplace(type, message_id).second;
}

bool WebviewNotificationWindowState::unsubscribe(NotificationType type) {
  std::unique_lock lock(mutex_);
  return subscriptions_.erase(type) > 0;
}

void WebviewNotificationWindowState::clear() {
  std::unique_lock lock(mutex_);
  subscriptions_.clear();
}

bool WebviewNotificationWindowState::with_subscription(
    NotificationType type, const std::function<void(std::int64_t)>& f) const {
  std::shared_lock lock(mutex_);
  auto it = subscriptions_.find(type);
  if (it == subscriptions_.end()) return false;
  f(it->second);
  return true;
}

std::optional<std::int64_t> WebviewNotificationWindowState::message_id(
    NotificationType type) const {
  std::shared_lock lock(mutex_);
  auto it = subscriptions_.find(type);
  if (it == subscriptions_.end()) return std::nullopt;
  return it->second;
}

std::string WebviewNotificationWindowState::to_json() const {
  nlohmann::json object = nlohmann::json::object();
  std::shared_lock lock(mutex_);
  for (const auto& [type, id] : subscriptions_) object[type_json_name(type)] = id;
  return object.dump();
}

std::string WebviewNotificationWindowState::debug_string() const {
  std::map<NotificationType, std::int64_t> sorted;
  {
    std::shared_lock lock(mutex_);
    sorted.insert(subscriptions_.begin(), subscriptions_.end());
  }
  std::string out = "WebviewNotificationWindowState({";
  bool first = true;
  for (const auto& [type, id] : sorted) {
    if (!first) out += ", ";
    first = false;
    out += type_text_name(type) + ": " + std::to_string(id);
  }
  return out + "})";
}

std::shared_ptr<WebviewNotificationWindowState> WebviewNotificationsState::window_or_insert(
    const WindowId& id) {
  std::unique_lock lock(mutex_);
  auto& slot = windows_[id];
  if (!slot) slot = std::make_shared<WebviewNotificationWindowState>();
  return slot;
}

std::shared_ptr<WebviewNotificationWindowState> WebviewNotificationsState::window(
    const WindowId& id) const {
  std::shared_lock lock(mutex_);
  auto it = windows_.find(id);
  return it == windows_.end() ? nullptr : it->second;
}

Submessage WebviewNotificationsState::subscribe(const WindowId& window, std::int64_t message_id,
                                                NotificationType type) {
  if (type == jov::NOTIFICATION_TYPE_ALL) return error("Cannot subscribe to All notification type");
  std::unique_lock lock(mutex_);
  auto& slot = windows_[window];
  if (!slot) slot = std::make_shared<WebviewNotificationWindowState>();
  if (!slot->subscribe(type, message_id))
    return error("Already subscribed to notification type " + type_text_name(type));
  return success();
}

Submessage WebviewNotificationsState::unsubscribe(const WindowId& window, NotificationType type) {
  std::shared_lock lock(mutex_);
  auto it = windows_.find(window);
  if (type == jov::NOTIFICATION_TYPE_ALL) {
    if (it != windows_.end()) it->second->clear();
    return success();
  }
  if (it == windows_.end() || !it->second->unsubscribe(type)) {
    return error("Not subscribed notification type " + type_text_name(type));
  }
  return success();
}

bool WebviewNotificationsState::any_subscribed(NotificationType type) const {
  // The walk stops at the first subscribed window.
  return !for_each_subscribed(type, [](const WindowId&, std::int64_t) { return false; });
}

bool WebviewNotificationsState::for_each_subscribed(
    NotificationType type, const std::function<bool(const WindowId&, std::int64_t)>& f) const {
  std::shared_lock lock(mutex_);
  for (const auto& [window, subscriptions] : windows_) {
    auto id = subscriptions->message_id(type);
    if (id && !f(window, *id)) return false;
  }
  return true;
}

base_error::Result<void, BroadcastError> WebviewNotificationsState::broadcast_notification_all(
    NotificationType type, jov::Notification notification, const EventLoopProxy& proxy) const {
  JOV_LOG_DEBUG(kNotificationTarget, "Broadcasting webview notification",
                jov_log::Field{"notification_type", type_text_name(type)});
  bool all_posted = for_each_subscribed(type, [&](const WindowId& window, std::int64_t message_id) {
    auto payload = encode_notification(message_id, notification);
    auto sent = proxy.send_event(
        event::to_window(window, event::WindowEvent{event::window_event::Emit{
                                     event::EmitEventName::Notification, std::move(payload)}}));
    return sent.has_value();
  });
  if (!all_posted) return std::unexpected(BroadcastError{});
  return {};
}

std::string WebviewNotificationsState::to_json() const {
  nlohmann::json object = nlohmann::json::object();
  std::shared_lock lock(mutex_);
  for (const auto& [window, subscriptions] : windows_) {
    nlohmann::json inner = nlohmann::json::object();
    std::shared_lock inner_lock(subscriptions->mutex_);
    for (const auto& [type, id] : subscriptions->subscriptions_) inner[type_json_name(type)] = id;
    object[window.text()] = std::move(inner);
  }
  return object.dump(2);
}

}  // namespace jov_desktop::webview::notification

namespace jov_desktop::request::notifications {

jov_proto::proto::jov::server_originated_message::Submessage subscribe(
    const webview::window_id::WindowId& window, std::int64_t message_id,
    webview::notification::NotificationType type,
    webview::notification::WebviewNotificationsState& state) {
  return state.subscribe(window, message_id, type);
}

jov_proto::proto::jov::server_originated_message::Submessage unsubscribe(
    const webview::window_id::WindowId& window, webview::notification::NotificationType type,
    webview::notification::WebviewNotificationsState& state) {
  return state.unsubscribe(window, type);
}

}  // namespace jov_desktop::request::notifications
