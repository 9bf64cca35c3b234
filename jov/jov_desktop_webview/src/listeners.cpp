/*
 * Turns changes announced on the notification bus into events for the desktop's windows, and runs
 * a periodic sign-in check beside them. Each watched settings key gets its own task, which waits
 * for a notification, works out the new value or address and sends an event through the event loop
 * proxy. Durnhold notifications take a longer path: one task drains the bus and hands signals to a
 * second, which waits for a quiet spell before it clears the autocomplete cache. The sign-in check
 * is a separate endless loop that shares no state with the listeners except the settings and state
 * stores.
 */
#include "jov_desktop/listeners.hpp"

#include <fmt/format.h>

#include "jov_auth/sign_in.hpp"
#include "jov_desktop/notification_bus.hpp"
#include "jov_desktop/protocol.hpp"
#include "jov_desktop/webview/navigation.hpp"
#include "jov_log/log.hpp"
#include "jov_settings/state.hpp"
#include "platform_async/mpsc.hpp"
#include "platform_async/race.hpp"
#include "platform_async/runtime.hpp"
#include "platform_async/sleep.hpp"

namespace jov_desktop::webview {

namespace {

namespace asio = boost::asio;
using event::WindowEvent;
using platform_async::BroadcastRecvError;
namespace we = event::window_event;
constexpr std::string_view kListenersTarget = "jov_desktop::webview";

// What a listener does with one notification of its key.
using OnChange = std::function<void(JsonNotification, const EventLoopProxy&)>;

// The key, handler and proxy are taken by value because the coroutine outlives the call that
// spawns it, and its frame must own them.
asio::awaitable<void> settings_listener(std::string key, OnChange on_change, EventLoopProxy proxy) {
  auto receiver = NOTIFICATION_BUS().subscribe_settings(key);
  for (;;) {
    auto got = co_await receiver.recv();
    // A lag costs the missed notifications but keeps the subscription, so the loop goes on after
    // the warning. Any other receive error ends this listener for good.
    if (got) {
      on_change(std::move(*got), proxy);
    } else if (got.error().kind == BroadcastRecvError::Kind::Lagged) {
      JOV_LOG_WARN(kListenersTarget, fmt::format("Notification bus '{}' lagged by {} messages", key,
                                                 got.error().lagged));
    } else {
      co_return;
    }
  }
}

void on_theme(JsonNotification n, const EventLoopProxy& proxy) {
  // A value that theme_of does not know gives an empty theme, and the event is still sent, so
  // removing the setting also reaches the windows.
  auto theme = theme_of(std::move(n).as_string());
  JOV_LOG_DEBUG(kListenersTarget, "Theme changed",
                jov_log::Field{"theme", event::debug_string(theme)});
  (void)proxy.send_event(event::Event{event::WindowEventAll{WindowEvent{we::SetTheme{theme}}}});
}

void on_tray(JsonNotification n, const EventLoopProxy& proxy) {
  bool enabled = std::move(n).as_bool() != std::optional<bool>(true);  // only true hides the icon
  JOV_LOG_DEBUG(kListenersTarget, "Tray icon",
                jov_log::Field{"enabled", enabled ? "true" : "false"});
  (void)proxy.send_event(event::Event{event::SetTrayVisible{enabled}});
}

// The notification's own value is ignored. The address is worked out afresh by dashboard::url(),
// where a valid DASHBOARD_URL in the environment still wins over the setting that has just
// changed.
void on_dashboard(JsonNotification, const EventLoopProxy& proxy) {
  auto url = dashboard::url();
  JOV_LOG_DEBUG(kListenersTarget, "Dashboard host", jov_log::Field{"url", url.as_str()});
  (void)proxy.send_event(
      event::to_window(window_id::DASHBOARD_ID, WindowEvent{we::NavigateAbsolute{url}}));
}

void on_autocomplete(JsonNotification, const EventLoopProxy& proxy) {
  auto url = autocomplete::url();
  JOV_LOG_DEBUG(kListenersTarget, "Autocomplete host", jov_log::Field{"url", url.as_str()});
  (void)proxy.send_event(
      event::to_window(window_id::AUTOCOMPLETE_ID, WindowEvent{we::NavigateAbsolute{url}}));
}

// Merges a burst of signals into one cache clear. Each signal moves the next tick to `quiet` after
// itself, and a tick acts only when a signal is pending. With quiet at 1000 ms, signals at 1200
// and 1500 move the tick to 2200 and then to 2500, where a single clear happens. `quiet` must be
// greater than zero, or the loop that skips missed ticks would not end.
asio::awaitable<void> durnhold_debounce(EventLoopProxy proxy,
                                        platform_async::Receiver<DurnholdSignal> signals,
                                        std::chrono::milliseconds quiet,
                                        std::shared_ptr<platform_async::Clock> clock) {
  auto next_tick = clock->now();  // the first tick is due at once
  bool pending = false;
  for (;;) {
    auto first = co_await platform_async::race(platform_async::sleep_until(clock, next_tick),
                                               signals.recv());
    auto now = clock->now();
    // Index 1 is the channel and index 0 the timer, following the order of the arguments to race.
    if (first.index() == 1) {
      if (!std::get<1>(first)) co_return;  // the listener has gone: nothing more will come
      JOV_LOG_TRACE(kListenersTarget, "Durnhold change pending");
      pending = true;
      next_tick = now + quiet;
      continue;
    }
    // Missed ticks are skipped, not fired in a row.
    while (next_tick <= now) next_tick += quiet;
    // Ticks go on while nothing has changed; an idle one only sets the time of the next.
    if (!pending) continue;
    JOV_LOG_INFO(kListenersTarget, "clearing autocomplete cache");
    (void)proxy.send_event(event::to_window(window_id::AUTOCOMPLETE_ID,
                                            WindowEvent{we::Event{"clear-cache", std::nullopt}}));
    // Signals that arrive during this wait stay queued in the unbounded channel. They are read on
    // later turns, after pending is reset, and so lead to a clear of their own.
    co_await protocol::spec::clear_index_cache();
    pending = false;
  }
}

// Splits the work over two tasks so that the bus receiver keeps being drained while the debounce
// task sleeps or waits for the cache lock.
asio::awaitable<void> durnhold_listener(EventLoopProxy proxy, std::chrono::milliseconds quiet,
                                        std::shared_ptr<platform_async::Clock> clock) {
  auto receiver = NOTIFICATION_BUS().subscribe_durnhold();
  auto executor = co_await asio::this_coro::executor;
  // Sending on an unbounded channel needs no wait, so a slow cache clear cannot hold up the loop
  // below.
  auto [handover, signals] = platform_async::unbounded_channel<DurnholdSignal>();
  platform_async::spawn(
      executor, durnhold_debounce(std::move(proxy), std::move(signals), quiet, std::move(clock)));
  for (;;) {
    auto got = co_await receiver.recv();
    if (got) {
      // Just the fact of a change is handed over; what the notification carried is dropped.
      if (!handover.send(DurnholdSignal{}))
        JOV_LOG_ERROR(kListenersTarget, "Error sending notification: channel closed");
    } else if (got.error().kind == BroadcastRecvError::Kind::Lagged) {
      JOV_LOG_WARN(
          kListenersTarget,
          fmt::format("Notification bus 'durnhold' lagged by {} messages", got.error().lagged));
    } else {
      co_return;  // drops the hand-over sender, which ends the debounce task
    }
  }
}

}  // namespace

// The match is exact and case-sensitive: "dark" gives Dark, while "Dark", "system" or a missing
// value gives none.
std::optional<event::Theme> theme_of(const std::optional<std::string>& value) {
  if (value == "dark") return event::Theme::Dark;
  if (value == "light") return event::Theme::Light;
  return std::nullopt;
}

// The quiet time and the clock may be left out, as init_webview_notification_listeners does below.
void spawn_durnhold_listener(const asio::any_io_executor& executor, EventLoopProxy proxy,
                             std::chrono::milliseconds quiet,
                             std::shared_ptr<platform_async::Clock> clock) {
  platform_async::spawn(executor, durnhold_listener(std::move(proxy), quiet, std::move(clock)));
}

void init_webview_notification_listeners(const asio::any_io_executor& executor,
                                         EventLoopProxy proxy) {
  // The host and build keys of a page share one handler, since a change of either calls for
  // navigating to the page's current address.
  const std::pair<const char*, OnChange> listeners[] = {
      {"app.theme", on_theme},
      {"app.hideMenubarIcon", on_tray},
      {"developer.dashboard.host", on_dashboard},
      {"developer.dashboard.build", on_dashboard},
      {"developer.autocomplete.host", on_autocomplete},
      {"developer.autocomplete.build", on_autocomplete},
  };
  // Every task gets its own copy of the proxy; the original is moved away only after this loop,
  // into the durnhold listener.
  for (const auto& [key, on_change] : listeners) {
    platform_async::spawn(executor, settings_listener(key, on_change, proxy));
  }
  spawn_durnhold_listener(executor, std::move(proxy));
}

}  // namespace jov_desktop::webview

namespace jov_desktop::auth_watcher {

namespace {
// Runs without an end of its own. The first turn uses the `onboarded` value read by the spawner,
// and later turns read the setting again, so onboarding finished while the desktop runs is noticed
// on the next turn.
boost::asio::awaitable<void> auth_watcher(bool onboarded, std::shared_ptr<jov_auth::SignIn> sign_in,
                                          std::chrono::steady_clock::duration period,
                                          std::shared_ptr<platform_async::Clock> clock) {
  for (bool first = true;; first = false) {
    if (!first) onboarded = jov_settings::state::get_bool_or("desktop.completedOnboarding", false);
    if (onboarded) {
      bool logged_in = co_await sign_in->is_logged_in();
      // Only the logged-out state is recorded here; a successful check leaves the stored value as
      // it was.
      if (!logged_in) (void)jov_settings::state::set_value("desktop.auth-watcher.logged-in", false);
    }
    // The pause starts after the check has finished, so a slow check lengthens the cycle and two
    // checks of this loop cannot overlap.
    co_await platform_async::sleep_for(clock, period);
  }
}
}  // namespace

void spawn_auth_watcher(const boost::asio::any_io_executor& executor,
                        std::shared_ptr<jov_auth::SignIn> sign_in,
                        std::chrono::steady_clock::duration period,
                        std::shared_ptr<platform_async::Clock> clock) {
  // The first cycle's read happens here, during start-up, so that the state store is open
  // (and its migrations logged) before the loop runs rather than at some later moment.
  bool onboarded = jov_settings::state::get_bool_or("desktop.completedOnboarding", false);
  platform_async::spawn(executor,
                        auth_watcher(onboarded, std::move(sign_in), period, std::move(clock)));
}

}  // namespace jov_desktop::auth_watcher
