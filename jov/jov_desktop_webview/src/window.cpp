/*
 * Turns window events into actions on a native window and on the page in its webview. Each event
 * enters through handle, which either drives the window directly or builds a script. Scripts
 * carrying application data pass through eval_in_page, which wraps them in an origin check, while
 * navigation scripts go straight to eval so that they run whatever page is showing. The address
 * and the page origin share url_mutex_, since both change on navigation. Showing the autocomplete
 * window depends on an earlier geometry update: a show request that comes too soon is remembered
 * and completed by a later update.
 */
#include "jov_desktop/webview/window.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>

#include "base_json/nlohmann.hpp"
#include "jov_log/log.hpp"
#include "jov_log/logging.hpp"
#include "jov_proto/proto/jov.hpp"
#include "jov_remote_ipc/jovterm.hpp"

namespace jov_desktop::webview::window {

namespace {

namespace pw = platform_windowing;
namespace jov = jov_proto::proto::jov;
using namespace event::window_event;

constexpr std::string_view kWindowTarget = "jov_desktop::webview::window";

[[noreturn]] void fatal(const std::string& message) {
  // The process ends without unwinding, so the log guard is never released: write out what
  // is pending, this text included, before leaving.
  jov_log::error(kWindowTarget, message);
  jov_log::stop_outputs();
  std::fprintf(stderr, "%s\n", message.c_str());
  // abort need not flush stdio buffers, so the text is pushed out first.
  std::fflush(stderr);
  std::abort();
}

// The payload becomes a JavaScript string literal, so the page's listener gets detail as text and
// has to parse any JSON in it itself. The event name goes in unescaped between single quotes, so
// it must not contain one. Doubled braces are fmt's escape for literal ones.
std::string emit_script(event::EmitEventName name, std::string_view payload) {
  return fmt::format("document.dispatchEvent(new CustomEvent('{}', {{'detail': {}}}));",
                     event::display(name), json_string(payload));
}

}  // namespace

// The script lands inside a block, so it may hold several statements, but its let and const names
// end with that block. location.host includes a non-default port, so origin has to carry it too or
// the comparison fails and nothing runs.
std::string guarded_script(std::string_view origin, std::string_view script) {
  // Checked where the script runs rather than where it is sent: a navigation may commit
  // between the two. The Location object's attributes cannot be redefined by the page, and
  // "location" cannot be shadowed by a global of the page's, so a foreign document cannot
  // make itself look like ours.
  return fmt::format("if (location.protocol + '//' + location.host === {}) {{{}}}",
                     json_string(origin), script);
}

// The result includes its surrounding quotes, so callers insert it bare: a"b comes back as "a\"b".
// The replace handler swaps invalid UTF-8 for the replacement character, where the default handler
// would throw.
std::string json_string(std::string_view text) {
  return nlohmann::json(std::string(text))
      .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The parameters are moved into the members, so the body must use window_; the window parameter is
// already null there.
WindowState::WindowState(std::shared_ptr<pw::Window> window, WindowId window_id,
                         std::shared_ptr<pw::Webview> webview, std::filesystem::path context,
                         bool enabled, url::Url url)
    : webview_(std::move(webview)),
      context_(std::move(context)),
      window_id_(std::move(window_id)),
      window_(std::move(window)),
      url_(std::move(url)),
      enabled_(enabled) {
  // The scale is checked before anything else because the position and size below are both
  // converted with it.
  double scale = window_->scale_factor();
  if (!pw::valid_scale_factor(scale)) fatal(fmt::format("invalid scale factor {}", scale));
  auto position = window_->outer_position();
  if (!position) fatal("Failed to acquire window position: " + position.error().text);
  auto inner = window_->inner_size();
  geometry_.position =
      WindowPosition{WindowPosition::Absolute{pw::to_logical(pw::Position(*position), scale)}};
  // Stored in logical units: an inner width of 800 physical pixels at scale 2 is kept as 400.
  geometry_.size = {inner.width / scale, inner.height / scale};
  geometry_.anchor = {0, 0};
}

// The current address is handed over under the same lock that navigation takes, so a navigation
// cannot slip between attaching the origin and setting it. Passing null detaches it, after which
// eval_in_page sends nothing.
void WindowState::follow_page_origin(std::shared_ptr<PageOrigin> origin) {
  std::lock_guard lock(url_mutex_);
  page_origin_ = std::move(origin);
  if (page_origin_) page_origin_->set(url_);
}

url::Url WindowState::url() const {
  std::lock_guard lock(url_mutex_);
  return url_;
}

void WindowState::eval(std::string script) { webview_->evaluate_script(std::move(script)); }

void WindowState::eval_in_page(std::string_view script) {
  std::optional<std::string> origin;
  {
    // The lock covers only the copy of the origin; the script is built and evaluated after it is
    // released.
    std::lock_guard lock(url_mutex_);
    if (page_origin_) origin = page_origin_->origin();
  }
  // Whoever may not ask from this window hears nothing from it either.
  if (!origin) return;
  eval(guarded_script(*origin, script));
}

void WindowState::send_visibility(const std::shared_ptr<jov_remote_ipc::JovtermState>& sessions,
                                  bool visible) {
  // Without session state there is nobody to tell, so this does nothing.
  if (!sessions) return;
  sessions->locked([&](jov_remote_ipc::InnerJovtermState& inner) {
    for (auto& [id, session] : inner.linked_sessions) {
      // A session whose command channel has closed is going away; the others still hear it.
      (void)session.sender.send(
          jov_remote_ipc::JovtermCommand{jov_remote_ipc::JovtermCommand::SetVisible{visible}});
    }
  });
}

// A placement counts only for the focus it was made under: placed at generation 4, the window is
// no longer placed once the focus generation reaches 5.
bool WindowState::placed_for_focus(const HandleContext& ctx) const {
  return placed_ && placed_generation_ == ctx.platform_state.focus_generation();
}

void WindowState::show_autocomplete(const HandleContext& ctx) {
  // Sessions are told before the window appears.
  send_visibility(ctx.sessions, true);
  window_->show();
}

// The event is taken by value so that branches can move payloads and the reply channel out of it.
// A return inside the visitor ends only the current event, so the rest of a batch still runs. An
// alternative without a branch would be ignored silently.
void WindowState::handle(WindowEvent event, const HandleContext& ctx) {
  const bool is_autocomplete = window_id_ == window_id::AUTOCOMPLETE_ID;
  const bool is_dashboard = window_id_ == window_id::DASHBOARD_ID;
  std::visit(
      [&](auto& e) {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, SetEnabled>) {
          eval_in_page(fmt::format("window.jov.enabled = {};", e.enabled));
          enabled_.store(e.enabled);
        } else if constexpr (std::is_same_v<T, SetTheme>) {
          // Any theme other than Dark or Light leaves this empty, and the empty value is still
          // passed on to the window.
          std::optional<pw::Theme> theme;
          if (e.theme == event::Theme::Dark) theme = pw::Theme::Dark;
          if (e.theme == event::Theme::Light) theme = pw::Theme::Light;
          window_->set_theme(theme);
        } else if constexpr (std::is_same_v<T, UpdateWindowGeometry>) {
          auto result = update_window_geometry(e.position, e.size, e.anchor, ctx.platform_state,
                                               e.dry_run, ctx.event_loop_target);
          if (e.tx) {
            if (!e.tx->send(result)) {
              JOV_LOG_ERROR(kWindowTarget, "failed to send window geometry update result",
                            jov_log::field("err", "channel closed"));
            }
            e.tx.reset();
          }
          // Completes a Show that came before the placement. The test reads the recorded
          // placement, not result, and the flag is cleared first so that one request shows the
          // window once.
          if (show_pending_ && placed_for_focus(ctx)) {
            show_pending_ = false;
            show_autocomplete(ctx);
          }
        } else if constexpr (std::is_same_v<T, Hide>) {
          // Cleared before the visibility test: a window still waiting for its position is not
          // visible, and the early return would otherwise leave the request alive to pop up after
          // this Hide.
          show_pending_ = false;
          if (!window_->is_visible()) return;
          window_->hide();
          if (is_autocomplete) {
            send_visibility(ctx.sessions, false);
            // Re-applying the resize hint makes the toolkit forget the hidden window's size.
            window_->set_resizable(true);
            window_->set_resizable(false);
          } else if (is_dashboard) {
            platform::apply_activation_policy(pw::ActivationPolicy::Accessory,
                                              ctx.event_loop_target);
          }
        } else if constexpr (std::is_same_v<T, Show>) {
          if (is_autocomplete) {
            if (!placed_for_focus(ctx)) {
              // No caret known yet for the window that has the focus (never placed, or
              // placed at another window's caret): shown once a position is applied.
              JOV_LOG_DEBUG(
                  kWindowTarget,
                  "The autocomplete window has no position yet; it shows once it has one");
              show_pending_ = true;
              return;
            }
            show_autocomplete(ctx);
            return;
          }
          // Reverses the Accessory policy that hiding the dashboard sets.
          if (is_dashboard)
            platform::apply_activation_policy(pw::ActivationPolicy::Regular, ctx.event_loop_target);
          window_->show();
          // The autocomplete window has returned above, so showing it never reaches this focus
          // call.
          if (!window_->is_minimized() && window_->is_visible()) window_->focus();
        } else if constexpr (std::is_same_v<T, Emit>) {
          eval_in_page(emit_script(e.event_name, e.payload));
        } else if constexpr (std::is_same_v<T, NavigateRelative>) {
          // The object is serialised to text because the notification's payload is a string, for
          // example {"path":"/settings"}.
          nlohmann::json payload = {{"path", e.path}};
          jov::EventNotification n;
          n.event_name = "dashboard.navigate";
          n.payload = payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
          jov::Notification notification;
          notification.type =
              jov::notification::Type(jov::notification::Type::EventNotification{std::move(n)});
          // The qualifier is needed: the local variable notification hides the method of that
          // name.
          this->notification(ctx.notifications, notification);
        } else if constexpr (std::is_same_v<T, NavigateAbsolute>) {
          {
            std::lock_guard lock(url_mutex_);
            // Recorded before the page moves, so a later Reload from a blank page goes to this
            // address.
            url_ = e.url;
            // The new address's page may ask once it is in the window; until then, and for
            // good when the navigation is refused, the page on screen is served.
            if (page_origin_) page_origin_->set(url_);
          }
          // Uses eval without the origin check, because page_origin_ may already refer to the new
          // address while the old document is still showing.
          eval(fmt::format("window.location.href = {};", json_string(e.url.as_str())));
        } else if constexpr (std::is_same_v<T, NavigateForward>) {
          eval("window.history.forward();");
        } else if constexpr (std::is_same_v<T, NavigateBack>) {
          eval("window.history.back();");
        } else if constexpr (std::is_same_v<T, event::window_event::Event>) {
          jov::EventNotification n;
          n.event_name = e.event_name;
          n.payload = e.payload;
          jov::Notification notification;
          notification.type =
              jov::notification::Type(jov::notification::Type::EventNotification{std::move(n)});
          this->notification(ctx.notifications, notification);
        } else if constexpr (std::is_same_v<T, Reload>) {
          JOV_LOG_INFO(kWindowTarget, "Reloading window",
                       jov_log::field("self.window_id", window_id_.display()));
          std::string address = json_string(url().as_str());
          // Reloading about:blank would only give a blank page again, so in that case the window
          // is sent to the recorded address.
          eval(
              fmt::format("if (window.location.href === 'about:blank') {{console.log('Reloading "
                          "window to', {});"
                          "window.location.href = {};}} else {{console.log('Reloading "
                          "window');window.location.reload();}}",
                          address, address));
        } else if constexpr (std::is_same_v<T, Api>) {
          if (!ctx.api_sender.send({window_id_, std::move(e.payload)})) {
            fatal("the web-API intake has ended while the event loop runs");
          }
        } else if constexpr (std::is_same_v<T, Devtools>) {
          if (webview_->is_devtools_open()) {
            webview_->close_devtools();
          } else {
            webview_->open_devtools();
          }
        } else if constexpr (std::is_same_v<T, DebugMode>) {
          eval_in_page(
              e.enabled
                  ? "document.querySelector(':root').style.setProperty('background-color', 'red');"
                  : "document.querySelector(':root').style.removeProperty('background-color');");
        } else if constexpr (std::is_same_v<T, Drag>) {
          window_->start_drag();
        } else if constexpr (std::is_same_v<T, Batch>) {
          // Inner events run in order on this same call, and a batch may itself contain batches.
          for (auto& inner : e.events) handle(std::move(inner), ctx);
        }
      },
      event.value);
}

// Delivers to the page only if this window has subscribed to the notification type. The
// subscription supplies the message id, which is encoded with the notification.
void WindowState::notification(const notification::WebviewNotificationsState& notifications,
                               const jov::Notification& notification) {
  // The window commands send event notifications only.
  constexpr notification::NotificationType kType = jov::NOTIFICATION_TYPE_NOTIFY_ON_EVENT;
  // Built only for the lines that are kept.
  auto type_field = [&] {
    return jov_log::field("notification_type", notification::type_text_name(kType));
  };
  auto window_field = [&] { return jov_log::field("window_id", window_id_.display()); };
  auto subscriptions = notifications.window(window_id_);
  if (!subscriptions) {
    JOV_LOG_WARN(kWindowTarget, "No subscriptions for window", type_field(), window_field());
    return;
  }
  bool found = subscriptions->with_subscription(kType, [&](std::int64_t message_id) {
    JOV_LOG_DEBUG(kWindowTarget, "Sending notification", type_field(), window_field());
    eval_in_page(emit_script(event::EmitEventName::ProtoMessageReceived,
                             notification::encode_notification(message_id, notification)));
  });
  // found reports only that a subscription existed; eval_in_page may still have dropped the script
  // for lack of an origin.
  if (!found)
    JOV_LOG_WARN(kWindowTarget, "No subscription for notification type", type_field(),
                 window_field());
}

// The returned function keeps a reference to windows, so the map must outlive it; in return, each
// call sees the current windows. An unknown id gives nullopt, which is distinct from false for a
// hidden window.
platform::PlatformState::WindowVisibility visibility(const WindowMap& windows) {
  return [&windows](const WindowId& id) -> std::optional<bool> {
    auto it = windows.find(id);
    if (it == windows.end()) return std::nullopt;
    return it->second->window().is_visible();
  };
}

}  // namespace jov_desktop::webview::window
