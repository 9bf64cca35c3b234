/*
 * Handles each turn of the desktop event loop: at most one waiting menu event is passed on first,
 * then the loop event itself is dispatched as either a posted user event or a native one. Focus
 * changes and opened links are not acted on directly but posted back through the proxy, so their
 * effects arrive in a later turn as user events. Window commands pass through a single gate that
 * holds back what a disabled window may not receive. The flow value left at the end of a turn
 * tells the loop whether to wait or exit.
 */
#include "jov_desktop/webview/event_loop.hpp"

#include <fmt/format.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "jov_desktop/cli.hpp"
#include "jov_desktop/tray.hpp"
#include "jov_desktop/webview/menu.hpp"
#include "jov_log/log.hpp"
#include "jov_settings/settings.hpp"
#include "platform_async/runtime.hpp"

namespace jov_desktop::webview {

namespace {

namespace pw = platform_windowing;
using namespace event::window_event;
using window_id::AUTOCOMPLETE_ID;
using window_id::DASHBOARD_ID;
constexpr std::string_view kEventLoopTarget = "jov_desktop::webview";

// What a disabled window still receives.
bool reaches_disabled_window(const event::WindowEvent& e) {
  // SetEnabled has to pass, since a disabled window could otherwise never be enabled again. Only
  // the outer command is examined, so a Batch for a disabled window is refused whole, even if it
  // holds a Hide.
  if (e.is<SetEnabled>() || e.is<Hide>() || e.is<Api>()) return true;
  if (const auto* emit = std::get_if<Emit>(&e.value))
    return emit->event_name != event::EmitEventName::Notification;
  return false;
}

}  // namespace

void MainLoopHandler::operator()(pw::LoopEvent<event::Event> loop_event, pw::ControlFlow& flow) {
  // Waiting is the default of every turn; a stop signal or a posted ControlFlow event replaces it
  // for that turn only, because the next call starts from wait again.
  flow = pw::ControlFlow::wait();
  // The check comes first so that the debug text is built only when it will be logged; this code
  // runs for every loop event.
  if (jov_log::enabled(jov_log::Level::Trace, kEventLoopTarget)) {
    std::string text =
        std::holds_alternative<pw::NativeEvent>(loop_event)
            ? pw::debug_string(std::get<pw::NativeEvent>(loop_event))
            : "UserEvent(" + event::debug_string(std::get<event::Event>(loop_event)) + ")";
    JOV_LOG_TRACE(kEventLoopTarget, "Main loop event", jov_log::Field{"event", text});
  }

  // Taken on every call, whatever event woke the loop, and at most one per call. Both handlers see
  // the same id, and the menu bar's one ignores ids that are not its own.
  if (auto menu_event = backend_.try_recv_menu_event()) {
    JOV_LOG_INFO(kEventLoopTarget, "Menu Event",
                 jov_log::Field{"menu_event",
                                fmt::format("MenuEvent {{ id: MenuId(\"{}\") }}", *menu_event)});
    menu::handle_event(*menu_event, state_.proxy);
    tray::handle_event(*menu_event, state_.proxy, tray::default_actions(state_.executor));
  }

  // The event is moved out here, and the early return is needed: the std::get below throws when
  // the variant holds a user event.
  if (auto* user = std::get_if<event::Event>(&loop_event)) {
    user_event(std::move(*user), flow);
    return;
  }
  const auto& native = std::get<pw::NativeEvent>(loop_event);
  if (const auto* e = std::get_if<pw::NewEvents>(&native)) {
    // A cancelled wait is the one cause passed over without any log line.
    if (e->cause == pw::StartCause::Init) {
      JOV_LOG_INFO(kEventLoopTarget, "Jov has started");
    } else if (e->cause != pw::StartCause::WaitCancelled) {
      JOV_LOG_TRACE(kEventLoopTarget, "Unhandled event",
                    jov_log::Field{"event", pw::debug_string(native)});
    }
  } else if (const auto* e = std::get_if<pw::WindowEvent>(&native)) {
    native_window_event(*e);
  } else if (const auto* e = std::get_if<pw::OpenUrls>(&native)) {
    open_urls(e->urls);
  } else if (const auto* e = std::get_if<pw::StopSignal>(&native)) {
    JOV_LOG_INFO(kEventLoopTarget, "Stop signal received",
                 jov_log::field("signal", e->signal == SIGINT ? "SIGINT" : "SIGTERM"));
    // Overwrites the wait set at the top, so a stop signal ends the loop with exit code 0.
    flow = pw::ControlFlow::exit(0);
  } else if (std::holds_alternative<pw::LoopDestroyed>(native)) {
    JOV_LOG_TRACE(kEventLoopTarget, "Unhandled event",
                  jov_log::Field{"event", pw::debug_string(native)});
  }
}

// Queues an event for a later turn. When the loop refuses it, a fatal post aborts the process,
// while a non-fatal one drops the event silently.
void MainLoopHandler::post(event::Event event, bool fatal_on_failure) {
  if (state_.proxy.send_event(std::move(event))) return;
  if (fatal_on_failure) {
    std::fprintf(stderr, "the event loop refused an event while running\n");
    std::abort();
  }
}

void MainLoopHandler::native_window_event(const pw::WindowEvent& e) {
  // Native events name a window by its native id; one that is not in the map is ignored, so the
  // cases below can rely on a live window state.
  auto it = state_.windows_by_native_id.find(e.window);
  if (it == state_.windows_by_native_id.end()) return;
  auto& window = *it->second;
  switch (e.kind) {
    case pw::WindowEvent::Kind::CloseRequested:
      // Closing only hides: both windows live as long as the process.
      window.window().hide();
      if (window.window_id() == DASHBOARD_ID) {
        // The values follow the same order as in the Focused case below: focused, not fullscreen,
        // not visible. They are fixed here instead of being read from the window. The post is not
        // fatal, so closing still works when the loop no longer takes events.
        post(
            event::Event{platform::PlatformBoundEvent{
                platform::platform_bound::AppWindowFocusChanged{DASHBOARD_ID, true, false, false}}},
            false);
      }
      break;
    case pw::WindowEvent::Kind::Focused:
      // Focus on any other window of the application dismisses the autocomplete window. Its own
      // focus must not, or it would hide itself as soon as it was focused. Hide passes the gate
      // even when that window is disabled.
      if (e.focused && window.window_id() != AUTOCOMPLETE_ID) {
        post(event::to_window(AUTOCOMPLETE_ID, event::WindowEvent{Hide{}}), true);
      }
      // Sent for focus gained and focus lost alike, with the fullscreen and visible state read at
      // this moment, not when the event is handled.
      post(
          event::Event{platform::PlatformBoundEvent{platform::platform_bound::AppWindowFocusChanged{
              window.window_id(), e.focused, window.window().is_fullscreen(),
              window.window().is_visible()}}},
          true);
      break;
    case pw::WindowEvent::Kind::ThemeChanged:
      window.window().set_theme(e.theme);
      break;
    default:
      break;
  }
}

// The single way from a user event to a window, so the disabled check applies to commands for one
// window and for all windows alike.
void MainLoopHandler::deliver(window::WindowState& window, event::WindowEvent command) {
  if (!window.enabled() && !reaches_disabled_window(command)) {
    JOV_LOG_TRACE(kEventLoopTarget, "Ignoring event for disabled window",
                  jov_log::field("window_id", window.window_id().display()),
                  jov_log::Field{"window_event", event::debug_string(command)});
    return;
  }
  window.handle(std::move(command),
                window::HandleContext{state_.jovterm_state, state_.platform_state,
                                      *state_.notifications_state, backend_, state_.api_sender});
}

// Takes the event by value and visits it by mutable reference, so that payloads can be moved out
// of it. An event type without a branch here is dropped silently.
void MainLoopHandler::user_event(event::Event user, pw::ControlFlow& flow) {
  std::visit(
      [&](auto& e) {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, event::WindowEventTo>) {
          auto it = state_.windows_by_id.find(e.window_id);
          if (it == state_.windows_by_id.end()) {
            JOV_LOG_WARN(kEventLoopTarget,
                         fmt::format("No window {} available for event", e.window_id.display()));
            JOV_LOG_TRACE(kEventLoopTarget, "Event",
                          jov_log::Field{"window_event", event::debug_string(e.window_event)});
            return;
          }
          deliver(*it->second, std::move(e.window_event));
        } else if constexpr (std::is_same_v<T, event::WindowEventAll>) {
          // The command is copied for each window, since deliver consumes its argument; each
          // window is then judged by its own enabled flag.
          for (auto& [native, window] : state_.windows_by_native_id)
            deliver(*window, e.window_event);
        } else if constexpr (std::is_same_v<T, platform::PlatformBoundEvent>) {
          state_.platform_state.handle(std::move(e), backend_,
                                       window::visibility(state_.windows_by_id),
                                       state_.notifications_state);
        } else if constexpr (std::is_same_v<T, event::ControlFlow>) {
          flow = e.flow;
        } else if constexpr (std::is_same_v<T, event::SetTrayVisible>) {
          if (!state_.tray) return;
          if (auto r = state_.tray->set_visible(e.visible); !r) {
            JOV_LOG_ERROR(kEventLoopTarget, "Failed to set tray visible",
                          jov_log::field("err", r.error()));
          }
        } else if constexpr (std::is_same_v<T, event::ReloadCredentials> ||
                             std::is_same_v<T, event::ReloadAccessibility>) {
          // Both reload events recompute the same value from scratch: a missing setting counts as
          // not disabled, so accessibility alone then decides. With the setting true, the window
          // is disabled whatever accessibility says.
          bool enabled = !jov_settings::settings::get_bool_or("autocomplete.disable", false) &&
                         platform::PlatformState::accessibility_is_enabled();
          post(event::to_window(AUTOCOMPLETE_ID, event::WindowEvent{SetEnabled{enabled}}), true);
        } else if constexpr (std::is_same_v<T, event::ReloadTray>) {
          if (!state_.tray) return;
          // A failed icon change is only logged; the template flag and the menu for the new login
          // state are still applied.
          if (auto r = state_.tray->set_icon(tray::get_icon(e.is_logged_in)); !r) {
            JOV_LOG_ERROR(kEventLoopTarget, "", jov_log::debug_field("err", r.error()));
          }
          state_.tray->set_icon_as_template(true);
          state_.tray->set_menu(tray::get_context_menu(e.is_logged_in));
        } else if constexpr (std::is_same_v<T, event::ShowMessageNotification>) {
          pw::MessageDialog dialog;
          dialog.title = e.title;
          dialog.description = e.body;
          if (e.parent) {
            // A parent that is not in the window map leaves the dialog without one instead of
            // cancelling it.
            if (auto it = state_.windows_by_id.find(*e.parent); it != state_.windows_by_id.end()) {
              dialog.parent = it->second->window().id();
            }
          }
          // Custom buttons are used only when someone is waiting for the answer. This test has to
          // stay ahead of the callback below, which moves the result sender out of the event.
          if (e.buttons && e.buttons_result) dialog.buttons = *e.buttons;
          backend_.show_dialog(
              dialog, [executor = state_.executor,
                       result = std::move(e.buttons_result)](pw::DialogAnswer answer) mutable {
                if (!result) return;
                // The answer travels on from a task, so the loop never waits on the receiver.
                auto task = [](platform_async::Sender<pw::DialogAnswer> tx,
                               pw::DialogAnswer answer) -> boost::asio::awaitable<void> {
                  // The sender and the answer are coroutine parameters, not captures, so they live
                  // in the coroutine's own frame after the callback and its lambda are gone.
                  if (!tx.send(answer)) {
                    JOV_LOG_ERROR(kEventLoopTarget, "Failed to send dialog result",
                                  jov_log::Field{"err", "SendError { .. }"});
                  }
                  co_return;
                };
                platform_async::spawn(executor, task(std::move(*result), answer));
              });
        }
      },
      user.value);
}

// Turns the accepted links into one Batch for the dashboard, in the order given. A bad link is
// skipped without affecting the others, and text that does not parse is skipped without a log
// line.
void MainLoopHandler::open_urls(const std::vector<std::string>& urls) {
  Batch batch;
  for (const auto& text : urls) {
    auto url = url::Url::parse(text);
    if (!url) continue;
    if (url->scheme() != "yelm") {
      JOV_LOG_ERROR(kEventLoopTarget, "Invalid scheme", jov_log::field("scheme", url->scheme()),
                    jov_log::field("url", url->as_str()));
      continue;
    }
    if (!is_dashboard_link(*url)) {
      JOV_LOG_ERROR(
          kEventLoopTarget, "Invalid deep link",
          jov_log::Field{
              "host", url->host() ? "Some(Domain(" + jov_os_shim::debug_quoted(*url->host()) + "))"
                                  : "None"});
      continue;
    }
    batch.events.push_back(event::WindowEvent{NavigateRelative{url->path()}});
  }
  // Sent directly instead of through post, so a closed loop costs only a warning and the links are
  // lost.
  if (auto r = state_.proxy.send_event(
          event::to_window(DASHBOARD_ID, event::WindowEvent{std::move(batch)}));
      !r) {
    JOV_LOG_WARN(kEventLoopTarget, "Error sending event", jov_log::field("err", "EventLoopClosed"));
  }
}

}  // namespace jov_desktop::webview
