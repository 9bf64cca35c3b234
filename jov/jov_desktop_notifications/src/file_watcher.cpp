#include "jov_desktop/file_watcher.hpp"

#include <base_error/result.hpp>

#include "jov_desktop/notification_bus.hpp"
#include "jov_log/log.hpp"
#include "jov_settings/json_store.hpp"
#include "jov_util/directories.hpp"
#include "platform_async/blocking_pool.hpp"
#include "platform_async/mpsc.hpp"
#include "platform_async/runtime.hpp"
#include "platform_file_watch/watcher.hpp"

namespace jov_desktop::file_watcher {

namespace {

namespace fs = std::filesystem;
namespace jov = jov_proto::proto::jov;
namespace fw = platform_file_watch;
using nlohmann::json;

constexpr std::string_view kFileWatcherTarget = "jov_desktop::file_watcher";

struct Watched {
  std::optional<fs::path> settings;
  std::optional<fs::path> cookie;
};

bool concerns(const fw::Event& event, const fs::path& path) {
  for (const auto& p : event.paths) {
    if (p == path) return true;
  }
  return false;
}

bool is_settings_change(const fw::Event& e) {
  return e.kind == fw::EventKind::Create || e.kind == fw::EventKind::Modify;
}

bool is_cookie_change(const fw::Event& e) {
  return e.kind == fw::EventKind::Create ||
         (e.kind == fw::EventKind::Modify &&
          (e.modify == fw::ModifyKind::Any || e.modify == fw::ModifyKind::Data ||
           e.modify == fw::ModifyKind::Name));
}

// Watches the folder of the file that `path` gives; the file's path when that worked.
template <class PathResult>
std::optional<fs::path> watch_folder(fw::Watcher& watcher, PathResult path, std::string_view name,
                                     std::string_view what) {
  if (!path) {
    JOV_LOG_ERROR(kFileWatcherTarget, "failed to get " + std::string(name) + " file path",
                  jov_log::Field{"err", path.error().display()});
    return std::nullopt;
  }
  fs::path file = *path;
  if (!file.has_parent_path()) {
    JOV_LOG_ERROR(kFileWatcherTarget, "failed to get " + std::string(name) + " file dir");
    return std::nullopt;
  }
  if (auto r = watcher.watch(file.parent_path()); !r) {
    JOV_LOG_ERROR(kFileWatcherTarget, "failed to watch " + std::string(name) + " dir",
                  jov_log::field("err", r.error()));
    return std::nullopt;
  }
  JOV_LOG_TRACE(kFileWatcherTarget,
                "watching " + std::string(what) + " file at " + file.parent_path().string());
  return file;
}

// Reads the settings file on the blocking pool: the read waits for the file locks (another
// process may hold them) and must never stall a worker of the runtime. What it reads becomes
// the process's settings, so an edit by another program is kept by the next save.
boost::asio::awaitable<base_error::Result<jov_settings::SettingsMap, jov_settings::Error>>
load_settings() {
  auto job =
      platform_async::spawn_blocking([] { return jov_settings::OldSettings::refresh_global(); });
  auto joining = job.join();
  auto joined = co_await std::move(joining);
  if (!joined) {
    co_return std::unexpected(jov_settings::Error(jov_os_shim::IoError::custom(
        jov_os_shim::IoErrorKind::Other,
        "the settings read ended without a result: " + joined.error().to_string())));
  }
  co_return std::move(*joined);
}

// Owns the watcher, whose thread feeds `events`, for as long as it runs.
boost::asio::awaitable<void> watcher_task(
    [[maybe_unused]] std::unique_ptr<fw::Watcher> watcher,
    platform_async::Receiver<fw::Event> events, Watched watched,
    std::shared_ptr<webview::notification::WebviewNotificationsState> notifications,
    EventLoopProxy proxy) {
  json::object_t current;
  if (auto loaded = co_await load_settings()) {
    current = std::move(*loaded);
  } else {
    JOV_LOG_ERROR(kFileWatcherTarget, "failed to initialize settings",
                  jov_log::Field{"err", loaded.error().display()});
  }
  // Tells whether `event` asks for a reload of the settings; a change of the cookie file is
  // signalled at once.
  const auto take = [&](const fw::Event& event) {
    JOV_LOG_TRACE(kFileWatcherTarget, "Settings event",
                  jov_log::Field{"event", fw::debug_string(event)});
    if (watched.cookie && is_cookie_change(event) && concerns(event, *watched.cookie)) {
      JOV_LOG_DEBUG(kFileWatcherTarget, "Durnhold file changed");
      NOTIFICATION_BUS().publish_durnhold();
    }
    return watched.settings && is_settings_change(event) && concerns(event, *watched.settings);
  };
  while (auto event = co_await events.recv()) {
    bool reload = take(*event);
    // The events that came while a read was pending are answered together by one more read
    // of the file as it then is: a program rewriting a large file in a loop sends them
    // faster than the file reads, and a read per event would keep the desktop busy long
    // after the writer stopped.
    while (reload) {
      auto loaded = co_await load_settings();
      if (!loaded) {
        JOV_LOG_ERROR(kFileWatcherTarget, "Failed to get settings",
                      jov_log::Field{"err", loaded.error().display()});
      } else {
        JOV_LOG_DEBUG(kFileWatcherTarget, "Settings file changed");
        jov::SettingsChangedNotification changed;
        changed.json_blob = json(*loaded).dump(-1, ' ', false, json::error_handler_t::replace);
        jov::Notification notification;
        notification.type =
            jov::notification::Type(jov::notification::Type::SettingsChangedNotification{changed});
        if (auto r = notifications->broadcast_notification_all(
                jov::NOTIFICATION_TYPE_NOTIFY_ON_SETTINGS_CHANGE, std::move(notification), proxy);
            !r) {
          JOV_LOG_ERROR(kFileWatcherTarget, "Failed to broadcast settings notification",
                        jov_log::Field{"err", r.error().display()});
        }
        json_map_diff(current, *loaded);
        current = std::move(*loaded);
      }
      reload = false;
      while (auto more = events.try_recv()) reload = take(*more) || reload;
    }
  }
  // The queue closes only with the watcher, which this task owns: not reached.
}

}  // namespace

bool json_equal(const json& a, const json& b) {
  if (a.type() != b.type()) return false;
  if (a.is_object()) {
    if (a.size() != b.size()) return false;
    for (auto it = a.begin(); it != a.end(); ++it) {
      auto other = b.find(it.key());
      if (other == b.end() || !json_equal(*it, *other)) return false;
    }
    return true;
  }
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (!json_equal(a[i], b[i])) return false;
    }
    return true;
  }
  return a == b;  // same type: strings, booleans, null and numbers of one kind
}

void json_map_diff(const json::object_t& previous, const json::object_t& current) {
  auto& bus = NOTIFICATION_BUS();
  for (const auto& [key, old_value] : previous) {
    auto it = current.find(key);
    if (it == current.end()) {
      JOV_LOG_DEBUG(kFileWatcherTarget, "Setting removed", jov_log::Field{"key", key},
                    jov_log::Field{"value", old_value.dump()});
      bus.publish_settings(key, JsonNotification{JsonNotification::Removed{old_value}});
    } else if (!json_equal(old_value, it->second)) {
      JOV_LOG_DEBUG(kFileWatcherTarget, "Setting change", jov_log::Field{"key", key},
                    jov_log::Field{"old", old_value.dump()},
                    jov_log::Field{"new", it->second.dump()});
      bus.publish_settings(key, JsonNotification{JsonNotification::Changed{old_value, it->second}});
    }
  }
  for (const auto& [key, value] : current) {
    if (previous.contains(key)) continue;
    JOV_LOG_DEBUG(kFileWatcherTarget, "Setting added", jov_log::Field{"key", key},
                  jov_log::Field{"value", value.dump()});
    bus.publish_settings(key, JsonNotification{JsonNotification::Added{value}});
  }
}

void setup_listeners(
    const boost::asio::any_io_executor& executor,
    std::shared_ptr<webview::notification::WebviewNotificationsState> notifications,
    EventLoopProxy proxy) {
  auto [tx, rx] = platform_async::unbounded_channel<fw::Event>();
  auto watcher = fw::Watcher::create(
      [tx = std::move(tx)](base_error::Result<fw::Event, fw::WatchError> event) {
        if (!event) {
          JOV_LOG_ERROR(kFileWatcherTarget, "notify watcher", jov_log::field("err", event.error()));
          return;
        }
        if (!tx.send(std::move(*event))) {
          JOV_LOG_ERROR(kFileWatcherTarget, "failed to send notify event",
                        jov_log::Field{"err", "receiver gone"});
        }
      });
  if (!watcher) {
    JOV_LOG_ERROR(kFileWatcherTarget, "notify watcher", jov_log::field("err", watcher.error()));
    return;
  }
  Watched watched;
  watched.settings =
      watch_folder(**watcher, jov_settings::JsonStore::path(), "settings", "settings");
  watched.cookie = watch_folder(**watcher, jov_util::directories::durnhold_cookie_path(),
                                "durnhold", "durnhold");
  platform_async::spawn(executor,
                        watcher_task(std::move(*watcher), std::move(rx), std::move(watched),
                                     std::move(notifications), std::move(proxy)));
}

}  // namespace jov_desktop::file_watcher
