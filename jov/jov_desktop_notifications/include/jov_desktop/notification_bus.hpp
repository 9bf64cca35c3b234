// The in-process bus of settings changes: one broadcast channel per settings key (made when
// somebody first subscribes to the key) and one for the corporate sign-on cookie file. The
// file watcher publishes, the listeners subscribe; neither knows the other.
//
// Every channel keeps 8 messages. A publication that nobody listens to is dropped (a key
// nobody subscribed to has no channel and is never published), and a listener more than 8
// behind is told how many it lost. The bus lives as long as the process, so its channels
// never close.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <shared_mutex>
#include <string>
#include <variant>

#include "base_json/nlohmann.hpp"
#include "platform_async/broadcast.hpp"

namespace jov_desktop {

// One change of one settings key; the channel it travels on names the key.
struct JsonNotification {
  struct Added {
    nlohmann::json value;
  };
  struct Changed {
    nlohmann::json old_value;
    nlohmann::json new_value;
  };
  struct Removed {
    nlohmann::json value;
  };
  std::variant<Added, Changed, Removed> value;

  // The value the change leaves in place (none for Removed), when it is a JSON boolean.
  std::optional<bool> as_bool() &&;
  // The same, when it is a JSON string.
  std::optional<std::string> as_string() &&;
};

// The cookie file changed.
struct DurnholdSignal {};

class NotificationBus {
 public:
  static constexpr std::size_t kCapacity = 8;

  NotificationBus();

  // A receiver of the key's changes from now on; makes the key's channel when there is none.
  platform_async::BroadcastReceiver<JsonNotification> subscribe_settings(std::string key);
  // Sends on the key's channel when it has one; drops the notification otherwise.
  void publish_settings(const std::string& key, JsonNotification notification) const;

  // The listeners of the key right now (0 for a key without a channel).
  std::size_t settings_receivers(const std::string& key) const;

  platform_async::BroadcastReceiver<DurnholdSignal> subscribe_durnhold() const;
  std::size_t durnhold_receivers() const { return durnhold_.receiver_count(); }
  void publish_durnhold() const;

 private:
  mutable std::shared_mutex mutex_;
  std::map<std::string, platform_async::BroadcastSender<JsonNotification>> settings_;
  platform_async::BroadcastSender<DurnholdSignal> durnhold_;
};

// The process-wide bus, made on first use.
NotificationBus& NOTIFICATION_BUS();

}  // namespace jov_desktop
