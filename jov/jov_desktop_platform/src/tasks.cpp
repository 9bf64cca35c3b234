/*
 * Turns window-server events and accessibility changes into events for the desktop event loop, and
 * decides whether the autocomplete window may be enabled for a terminal. The spawn functions start
 * coroutines on the given executor and return without waiting for them. Results come back only
 * through the event loop proxy, so window and platform state is changed by the loop's handlers and
 * not here. The enablement decision combines settings, stored state, the terminal's kind and the
 * accessibility trust at the moment its task runs.
 */
#include "jov_desktop/platform/tasks.hpp"

#include <fmt/format.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>

#include "jov_desktop/webview/notification.hpp"
#include "jov_integrations/input_method.hpp"
#include "jov_log/log.hpp"
#include "jov_proto/proto/jov.hpp"
#include "jov_settings/settings.hpp"
#include "jov_settings/state.hpp"
#include "platform_async/runtime.hpp"

namespace jov_desktop::platform::tasks {

namespace {

namespace asio = boost::asio;
namespace wse = jov_platform::window_server_event;
using jov_util::terminal::Terminal;
using webview::window_id::AUTOCOMPLETE_ID;
constexpr std::string_view kTasksTarget = "jov_desktop::platform::linux";

event::Event hide_autocomplete() {
  return event::to_window(AUTOCOMPLETE_ID, event::WindowEvent{event::window_event::Hide{}});
}

// Maps one window-server event to the loop events it causes, in the order they must be posted. The
// event is taken by value and visited as mutable so that the window handle can be moved out of it.
std::vector<event::Event> events_for(jov_platform::WindowServerEvent received) {
  std::vector<event::Event> out;
  std::visit(
      [&](auto& e) {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, wse::FocusChanged>) {
          // Hiding comes first and is unconditional: a focus change whose window or number is
          // missing still hides the autocomplete window, but reports no new external window.
          out.push_back(hide_autocomplete());
          if (e.window && e.window_number) {
            out.push_back(
                event::Event{PlatformBoundEvent{platform_bound::ExternalWindowFocusChanged{
                    PlatformWindowImpl{*e.window_number, std::move(*e.window), std::nullopt,
                                       e.app.bundle_id, e.app.pid}}}});
          }
        } else if constexpr (std::is_same_v<T, wse::WindowDestroyed>) {
          out.push_back(event::Event{PlatformBoundEvent{platform_bound::WindowDestroyed{e.app}}});
        } else if constexpr (std::is_same_v<T, wse::ActiveSpaceChanged>) {
          out.push_back(hide_autocomplete());
          out.push_back(event::Event{
              PlatformBoundEvent{platform_bound::FullscreenStateUpdated{e.is_fullscreen, {}}}});
        } else {
          // Every remaining alternative lands here, so a new event type added to the variant
          // requests a caret update unless it gets its own branch.
          out.push_back(
              event::Event{PlatformBoundEvent{platform_bound::CaretPositionUpdateRequested{}}});
        }
      },
      received);
  return out;
}

}  // namespace

void spawn_window_server_task(const asio::any_io_executor& executor,
                              platform_async::Receiver<jov_platform::WindowServerEvent> events,
                              EventLoopProxy proxy) {
  // The lambda captures nothing on purpose. It is destroyed when this function returns, while its
  // parameters are moved into the coroutine frame and live as long as the task does.
  auto task = [](platform_async::Receiver<jov_platform::WindowServerEvent> rx,
                 EventLoopProxy proxy) -> asio::awaitable<void> {
    for (;;) {
      auto next = co_await rx.recv();
      // An empty result from the receiver is the loop's only normal exit; a failed send below is
      // logged and the next event is still handled.
      if (!next) co_return;
      for (auto& e : events_for(std::move(*next))) {
        if (auto sent = proxy.send_event(std::move(e)); !sent) {
          JOV_LOG_WARN(kTasksTarget, "Error sending event: EventLoopClosed");
        }
      }
    }
  };
  platform_async::spawn(executor, task(std::move(events), std::move(proxy)));
}

// Each check can only veto. For example, GNOME Terminal with
// `integrations.gnome-terminal.disabled` set to true yields false even when accessibility is
// trusted.
bool autocomplete_enabled_for(const std::optional<Terminal>& terminal, std::int32_t pid,
                              platform_accessibility::System& accessibility,
                              bool exposes_accessibility) {
  if (!terminal) return false;
  // A terminal served by the input method may pass without exposing accessibility, since its caret
  // does not have to come from there; other kinds are rejected.
  if (!exposes_accessibility && !served_by_input_method(*terminal)) return false;
  bool disabled = jov_settings::settings::get_bool_or(
      fmt::format("integrations.{}.disabled", terminal->internal_id()), false);
  bool input_method_ok = true;
  if (served_by_input_method(*terminal)) {
    auto im = jov_integrations::input_method::InputMethod::default_();
    // A failed read and a missing value both count as not enabled, and the per-instance check runs
    // only once the stored flag is true.
    auto enabled = jov_settings::state::get_bool(im.input_method_is_enabled_key());
    input_method_ok =
        enabled && enabled->value_or(false) && im.enabled_for_terminal_instance(*terminal, pid);
  }
  if (disabled || !input_method_ok) return false;
  if (jov_settings::settings::get_bool_or("autocomplete.disable", false)) return false;
  // Trust is required for input-method terminals too, not just for those followed through
  // accessibility.
  return accessibility.is_trusted();
}

// Posts the decision whether it is true or false, so a window enabled for an earlier terminal is
// disabled again. `accessibility` must not be null, as the task dereferences it unchecked.
void spawn_autocomplete_enablement(const asio::any_io_executor& executor,
                                   std::optional<Terminal> terminal, std::int32_t pid,
                                   bool exposes_accessibility,
                                   std::shared_ptr<platform_accessibility::System> accessibility,
                                   EventLoopProxy proxy) {
  auto task = [](std::optional<Terminal> terminal, std::int32_t pid, bool exposes_accessibility,
                 std::shared_ptr<platform_accessibility::System> accessibility,
                 EventLoopProxy proxy) -> asio::awaitable<void> {
    bool enabled = autocomplete_enabled_for(terminal, pid, *accessibility, exposes_accessibility);
    (void)proxy.send_event(event::to_window(
        AUTOCOMPLETE_ID, event::WindowEvent{event::window_event::SetEnabled{enabled}}));
    co_return;
  };
  platform_async::spawn(executor, task(std::move(terminal), pid, exposes_accessibility,
                                       std::move(accessibility), std::move(proxy)));
}

void spawn_accessibility_recheck(const asio::any_io_executor& executor,
                                 std::shared_ptr<platform_accessibility::System> accessibility,
                                 EventLoopProxy proxy) {
  auto task = [](std::shared_ptr<platform_accessibility::System> accessibility,
                 EventLoopProxy proxy) -> asio::awaitable<void> {
    // Trust is read after a 100 ms wait, not at the time of the call, so the event carries the
    // state as it stands then.
    asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds(100));
    co_await timer.async_wait(asio::use_awaitable);
    bool trusted = accessibility->is_trusted();
    (void)proxy.send_event(
        event::Event{PlatformBoundEvent{platform_bound::AccessibilityUpdated{trusted}}});
    if (trusted) accessibility->set_messaging_timeout(0.25);
  };
  platform_async::spawn(executor, task(std::move(accessibility), std::move(proxy)));
}

void spawn_accessibility_broadcast(
    const asio::any_io_executor& executor,
    std::shared_ptr<webview::notification::WebviewNotificationsState> notifications, bool enabled,
    EventLoopProxy proxy) {
  auto task = [](std::shared_ptr<webview::notification::WebviewNotificationsState> notifications,
                 bool enabled, EventLoopProxy proxy) -> asio::awaitable<void> {
    namespace jov = jov_proto::proto::jov;
    jov::AccessibilityChangeNotification change;
    change.enabled = enabled;
    jov::Notification notification;
    notification.type = jov::notification::Type(
        jov::notification::Type::AccessibilityChangeNotification{std::move(change)});
    // A null notifications state ends the task quietly, with nothing sent or logged.
    if (!notifications) co_return;
    auto r = notifications->broadcast_notification_all(
        jov::NOTIFICATION_TYPE_NOTIFY_ON_ACCESSIBILITY_CHANGE, std::move(notification), proxy);
    if (!r)
      JOV_LOG_ERROR(kTasksTarget, "Failed to broadcast notification",
                    jov_log::field("err", r.error().display()));
    co_return;
  };
  platform_async::spawn(executor, task(std::move(notifications), enabled, std::move(proxy)));
}

// Kinds not listed count as not served, which makes `autocomplete_enabled_for` demand that their
// window exposes accessibility. A custom terminal answers from its own definition.
bool served_by_input_method(const Terminal& t) {
  switch (t.kind()) {
    case Terminal::Kind::Alacritty:
    case Terminal::Kind::Kitty:
    case Terminal::Kind::Nova:
    case Terminal::Kind::WezTerm:
    case Terminal::Kind::Zed:
    case Terminal::Kind::Rio:
    case Terminal::Kind::Ghostty:
    case Terminal::Kind::IntelliJ:
      return true;
    case Terminal::Kind::Custom:
      return t.served_by_input_method();
    default:
      return false;
  }
}

void notify_input_method() {
  // The input method listens for this request on macOS; there is none on this system.
  JOV_LOG_DEBUG(kTasksTarget, "There is no input method on this system to report the caret");
}

}  // namespace jov_desktop::platform::tasks
