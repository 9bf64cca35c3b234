#include "jov_desktop/notification_bus.hpp"

#include <mutex>

namespace jov_desktop {

namespace {
// A channel's first receiver is dropped at once: a channel starts without listeners.
template <class T>
platform_async::BroadcastSender<T> new_channel() {
  auto [tx, rx] = platform_async::broadcast_channel<T>(NotificationBus::kCapacity);
  return std::move(tx);
}

const nlohmann::json* remaining_value(const JsonNotification& n) {
  if (const auto* a = std::get_if<JsonNotification::Added>(&n.value)) return &a->value;
  if (const auto* c = std::get_if<JsonNotification::Changed>(&n.value)) return &c->new_value;
  return nullptr;
}
}  // namespace

std::optional<bool> JsonNotification::as_bool() && {
  const auto* v = remaining_value(*this);
  if (!v || !v->is_boolean()) return std::nullopt;
  return v->get<bool>();
}

std::optional<std::string> JsonNotification::as_string() && {
  auto* v = const_cast<nlohmann::json*>(remaining_value(*this));
  if (!v || !v->is_string()) return std::nullopt;
  return std::move(v->get_ref<std::string&>());
}

NotificationBus::NotificationBus() : durnhold_(new_channel<DurnholdSignal>()) {}

platform_async::BroadcastReceiver<JsonNotification> NotificationBus::subscribe_settings(
    std::string key) {
  // Made and subscribed under one write lock, so two first subscribers share one channel.
  std::unique_lock lock(mutex_);
  auto it = settings_.find(key);
  if (it == settings_.end())
    it = settings_.emplace(std::move(key), new_channel<JsonNotification>()).first;
  return it->second.subscribe();
}

void NotificationBus::publish_settings(const std::string& key,
                                       JsonNotification notification) const {
  std::shared_lock lock(mutex_);
  auto it = settings_.find(key);
  if (it != settings_.end()) (void)it->second.send(std::move(notification));
}

std::size_t NotificationBus::settings_receivers(const std::string& key) const {
  std::shared_lock lock(mutex_);
  auto it = settings_.find(key);
  return it == settings_.end() ? 0 : it->second.receiver_count();
}

platform_async::BroadcastReceiver<DurnholdSignal> NotificationBus::subscribe_durnhold() const {
  return durnhold_.subscribe();
}

void NotificationBus::publish_durnhold() const { (void)durnhold_.send(DurnholdSignal{}); }

NotificationBus& NOTIFICATION_BUS() {
  static NotificationBus* bus = new NotificationBus();  // never destroyed: tasks may outlive main
  return *bus;
}

}  // namespace jov_desktop
