// The platform facade on Linux: handling of platform events, the caret-following window
// position, and the process-wide values of the platform layer.
#include "jov_desktop/platform/state.hpp"

#include <fmt/format.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <shared_mutex>

#include "jov_desktop/platform/access.hpp"
#include "jov_desktop/platform/tasks.hpp"
#include "jov_log/log.hpp"
#include "jov_platform/applications.hpp"
#include "jov_platform/caret_position.hpp"
#include "jov_platform/window_server.hpp"
#include "jov_util/system_info.hpp"

namespace jov_desktop::platform {

namespace {

namespace ax = platform_accessibility;
namespace pw = platform_windowing;
using jov_util::terminal::Terminal;
using webview::window_id::AUTOCOMPLETE_ID;
using webview::window_id::DASHBOARD_ID;
constexpr std::string_view kStateTarget = "jov_desktop::platform::linux";
// Handed to the accessibility service by `Initialize`, and only when that service already reports
// trust at that moment.
constexpr double kMessagingTimeout = 0.25;

// The three routes by which `refresh_window_position` learns of a caret. `XTerm` reads a cursor
// element's frame from the window itself and `SelectedText` asks the accessibility service; both
// give a rectangle to post. `InputMethod` gives none here, it only asks the input method to
// report.
enum class CaretSource { XTerm, InputMethod, SelectedText };

// Picks the caret route from the terminal that owns the active window. An application that is no
// known terminal gives an empty `terminal` and takes `SelectedText`, the general route. `Custom`
// has its own case so that it never reaches the input-method question in `default`; a terminal
// kind not listed here is decided by `served_by_input_method`.
CaretSource caret_source(const std::optional<Terminal>& terminal) {
  if (!terminal) return CaretSource::SelectedText;
  switch (terminal->kind()) {
    case Terminal::Kind::Hyper:
    case Terminal::Kind::VSCode:
    case Terminal::Kind::VSCodeInsiders:
    case Terminal::Kind::VSCodium:
    case Terminal::Kind::Tabby:
    case Terminal::Kind::Cursor:
    case Terminal::Kind::CursorNightly:
    case Terminal::Kind::Windsurf:
    case Terminal::Kind::WindsurfNext:
    case Terminal::Kind::Trae:
      return CaretSource::XTerm;
    case Terminal::Kind::Custom:
      return CaretSource::SelectedText;
    default:
      return tasks::served_by_input_method(*terminal) ? CaretSource::InputMethod
                                                      : CaretSource::SelectedText;
  }
}

// Used for the log only; every value but `Regular` reads as "Accessory".
std::string policy_name(pw::ActivationPolicy p) {
  return p == pw::ActivationPolicy::Regular ? "Regular" : "Accessory";
}

}  // namespace

// The constexpr constructor makes this ready before any dynamic initialiser runs; the session is
// asked only at the first `load` or `store`.
AccessibilityEnabled ACCESSIBILITY_ENABLED;
ActivationPolicyCell ACTIVATION_POLICY;
Unmanaged& UNMANAGED = *new Unmanaged();

// Asks the process-wide services, not those a `PlatformState` was built with, so a state given its
// own services still shares this one flag. Concurrent first callers wait until the one running the
// call has stored the answer; if that call throws, the next caller tries again.
void AccessibilityEnabled::initialise() const {
  std::call_once(once_,
                 [&] { value_.store(jov_platform::services().accessibility->is_trusted()); });
}

bool AccessibilityEnabled::load() const {
  initialise();
  return value_.load();
}

void AccessibilityEnabled::store(bool enabled) {
  initialise();
  value_.store(enabled);
}

PlatformState::PlatformState(EventLoopProxy proxy, boost::asio::any_io_executor executor)
    : PlatformState(std::move(proxy), std::move(executor), jov_platform::services()) {}

// The record sits behind a shared pointer, so copies of a `PlatformState` share one active window,
// one generation count and one pending-move flag. That is also why the const methods can change
// them.
PlatformState::PlatformState(EventLoopProxy proxy, boost::asio::any_io_executor executor,
                             jov_platform::Services services)
    : impl_(std::make_shared<Impl>(std::move(proxy), std::move(executor), std::move(services))) {}

const EventLoopProxy& PlatformState::proxy() const { return impl_->proxy; }

bool PlatformState::accessibility_is_enabled() { return ACCESSIBILITY_ENABLED.load(); }

std::optional<PlatformWindowImpl> PlatformState::active_window() const {
  std::lock_guard lock(impl_->active_window_mutex);
  return impl_->active_window;
}

// Replaces the window only. `focus_generation` stays as it is, unlike in the focus and destruction
// branches of `handle`, which raise it themselves.
void PlatformState::set_active_window(std::optional<PlatformWindowImpl> window) const {
  std::lock_guard lock(impl_->active_window_mutex);
  impl_->active_window = std::move(window);
}

std::optional<jov_platform::WindowInfo> PlatformState::window_info(const UIElement& element,
                                                                   bool all_windows) const {
  return jov_platform::window_info(element, impl_->services.workspace.get(), all_windows);
}

std::uint64_t PlatformState::focus_generation() const { return impl_->focus_generation.load(); }

std::string RefreshPositionError::display() const {
  return kind_ == Kind::NoActiveWindow ? "No active window" : "Failed to get cursor position";
}

// Finds the caret of the active window by the route `caret_source` names and posts it to the
// autocomplete window. The active-window lock is held to the end, accessibility reads included,
// and is not recursive: a caller must not hold it, and nothing called from here may use
// `active_window` or `set_active_window`. An error means that nothing was posted.
base_error::Result<void, RefreshPositionError> PlatformState::refresh_window_position() const {
  using Kind = RefreshPositionError::Kind;
  std::lock_guard lock(impl_->active_window_mutex);
  if (!impl_->active_window) return std::unexpected(RefreshPositionError(Kind::NoActiveWindow));
  // A reference into the guarded optional, valid only while the lock above is held.
  auto& window = *impl_->active_window;
  auto terminal = jov_platform::terminal_for_app(window.bundle_id);

  ax::Rect caret;
  switch (caret_source(terminal)) {
    case CaretSource::XTerm: {
      auto frame = window.get_x_term_cursor_elem();
      if (!frame) return std::unexpected(RefreshPositionError(Kind::NoCursorPosition));
      caret = *frame;
      break;
    }
    case CaretSource::InputMethod:
      // The input method that serves these terminals reports the caret by its own route.
      JOV_LOG_DEBUG(kStateTarget, "Sending notif com.orvane.lanternscribe.edit_buffer_updated");
      // Success on this route means only that the request went out: no geometry is posted and the
      // sender below is not needed.
      tasks::notify_input_method();
      return {};
    case CaretSource::SelectedText: {
      // Only the active window's own focused element: when the focus went to an application
      // that reports none, the last focus known is another application's caret.
      auto position =
          jov_platform::get_caret_position(*impl_->services.accessibility, true, window.pid);
      if (!position.valid) return std::unexpected(RefreshPositionError(Kind::NoCursorPosition));
      // The position has a height but no width, so the width is fixed at 10. A caret at (400, 300)
      // of height 18 is posted as origin (400, 300) and size 10 by 18.
      caret = ax::Rect{position.x, position.y, 10.0, position.height};
      break;
    }
  }

  const pw::LogicalPosition origin{caret.x, caret.y};
  const pw::LogicalSize size{caret.width, caret.height};
  JOV_LOG_DEBUG(kStateTarget,
                "Sending caret update Rect { position: " + pw::debug_string(pw::Position(origin)) +
                    ", size: " + pw::debug_string(pw::Size(size)) + " }");
  auto& u = UNMANAGED;
  // Taken while the active-window lock is held. `Initialize` takes the sender lock without the
  // other, so the two cannot deadlock; code that needs both must keep this order.
  std::shared_lock sender_lock(u.sender_mutex);
  // A missing sender ends the process, so a caret must not be found before `Initialize` has been
  // handled. The earlier returns (no active window, no caret, input method) do not get this far.
  if (!u.event_sender) {
    std::fprintf(stderr, "the platform layer was not initialised\n");
    std::abort();
  }
  event::window_event::UpdateWindowGeometry request;
  request.position = event::WindowPosition{
      event::WindowPosition::RelativeToCaret{origin, size, event::Origin::TopLeft}};
  (void)u.event_sender->send_event(
      event::to_window(AUTOCOMPLETE_ID, event::WindowEvent{std::move(request)}));
  // The result of the send is dropped, so success says that a caret was found, not that the window
  // moved.
  return {};
}

// Looks an icon up, falling back in steps for a path but not for a file type: an unknown type
// gives none at once. For a path such as "/tmp/gone/notes.txt" with no icon of its own, the
// extension is tried next and "text/plain" last.
std::optional<IconAsset> PlatformState::icon_lookup(const IconRequest& request) {
  std::optional<std::vector<std::uint8_t>> png;
  if (request.kind == IconRequest::Kind::FileType) {
    png = jov_platform::png_for_name(request.text);
  } else {
    std::filesystem::path path(request.text);
    png = jov_platform::png_for_path(path);
    // A trailing slash marks a folder, so a path like "/old/dir/" without an icon borrows that of
    // "/bin", a directory. The emptiness test must come first, since `back()` on an empty string
    // is undefined.
    if (!png && !request.text.empty() && request.text.back() == '/')
      png = jov_platform::png_for_path("/bin");
    if (!png) {
      if (auto ext = jov_platform::extension_of(path)) png = jov_platform::png_for_name(*ext);
    }
    if (!png) png = jov_platform::png_for_name("text/plain");
  }
  // Even the plain-text icon can be missing, so callers must expect none.
  if (!png) return std::nullopt;
  return IconAsset{std::make_shared<const std::vector<std::uint8_t>>(std::move(*png)),
                   IconAsset::Kind::Png};
}

// Dispatches on the event's type. The event is taken by value and visited by mutable reference so
// that a branch may move parts out of it. The chain has no final `else`: an event type without a
// branch compiles and is ignored.
void PlatformState::handle(
    PlatformBoundEvent event, pw::Backend& target, const WindowVisibility& window_visible,
    const std::shared_ptr<webview::notification::WebviewNotificationsState>& notifications) const {
  using namespace platform_bound;
  auto keep = impl_;  // one more reference for the duration of the call
  auto& impl = *keep;
  JOV_LOG_DEBUG(kStateTarget, "Handling platform event: " + debug_string(event));
  std::visit(
      [&](auto& e) {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, Initialize>) {
          if (impl.services.accessibility->is_trusted()) {
            impl.services.accessibility->set_messaging_timeout(kMessagingTimeout);
          }
          auto& u = UNMANAGED;
          {
            // The sender is stored before the observer exists, because a caret refresh that finds
            // no sender aborts the process.
            std::unique_lock lock(u.sender_mutex);
            u.event_sender = impl.proxy;
          }
          // The observer gets the sending end and the task started below the receiving end. The
          // channel is unbounded, so events reported before that task runs wait in it.
          auto [tx, rx] = platform_async::unbounded_channel<jov_platform::WindowServerEvent>();
          {
            std::unique_lock lock(u.server_mutex);
            // Lets go of an earlier observer before the new one is built; assignment alone would
            // construct the new one while the old was still held.
            u.window_server.reset();
            u.window_server = std::make_shared<jov_platform::WindowServer>(
                impl.services, std::move(tx), impl.move_pending);
            // The session's accessibility switch, in place of the system's notification.
            u.trust_subscription =
                impl.services.accessibility->subscribe_trust_changes([proxy = impl.proxy] {
                  (void)proxy.send_event(
                      event::Event{PlatformBoundEvent{AccessibilityUpdateRequested{}}});
                });
          }
          tasks::spawn_window_server_task(impl.executor, std::move(rx), impl.proxy);
        } else if constexpr (std::is_same_v<T, InitializePostRun>) {
          // The autocomplete window is a popup that never takes the focus and the single-
          // instance rule shows the dashboard on relaunch: nothing to install at run time.
        } else if constexpr (std::is_same_v<T, EditBufferChanged>) {
          // Unlike `CaretPositionUpdateRequested`, a failure here is logged as an error and also
          // raises `focus_generation`.
          if (auto r = refresh_window_position(); !r) {
            JOV_LOG_ERROR(kStateTarget, "Failed to refresh window position",
                          jov_log::field("err", r.error()));
            // No caret for the focused window: the position the autocomplete window has is
            // another window's, so the Show that follows the edit waits for a new one.
            impl.focus_generation.fetch_add(1);
          }
        } else if constexpr (std::is_same_v<T, FullscreenStateUpdated>) {
          // Full screen decides first, then the visibility the event carries, then the dashboard
          // window itself. With no full screen, no carried value and no dashboard built, this
          // stays false and the policy becomes `Accessory`. A carried value of false is final too:
          // the window is not asked.
          bool regular = false;
          if (e.fullscreen) {
            regular = false;
          } else if (e.dashboard_visible) {
            regular = *e.dashboard_visible;
          } else if (auto visible = window_visible(DASHBOARD_ID)) {
            regular = *visible;
          }
          apply_activation_policy(
              regular ? pw::ActivationPolicy::Regular : pw::ActivationPolicy::Accessory, target);
        } else if constexpr (std::is_same_v<T, AccessibilityUpdated>) {
          // The flag is stored before the broadcast and the reload event go out, so whoever reads
          // it in response sees the new value.
          ACCESSIBILITY_ENABLED.store(e.enabled);
          tasks::spawn_accessibility_broadcast(impl.executor, notifications, e.enabled, impl.proxy);
          (void)impl.proxy.send_event(event::Event{event::ReloadAccessibility{}});
        } else if constexpr (std::is_same_v<T, AccessibilityUpdateRequested>) {
          // The request carries no value: the task reads the switch again later and posts what it
          // finds, and the stored flag stays unchanged until then.
          tasks::spawn_accessibility_recheck(impl.executor, impl.services.accessibility,
                                             impl.proxy);
        } else if constexpr (std::is_same_v<T, AppWindowFocusChanged>) {
          // Only the dashboard gaining focus matters; losing it, or focus on another desktop
          // window, changes nothing. The policy is worked out in a later turn of the loop, from
          // the values passed along here.
          if (e.window_id == DASHBOARD_ID && e.focused) {
            JOV_LOG_DEBUG(kStateTarget, "Sending FullscreenStateUpdated");
            (void)impl.proxy.send_event(
                event::Event{PlatformBoundEvent{FullscreenStateUpdated{e.fullscreen, e.visible}}});
          }
        } else if constexpr (std::is_same_v<T, CaretPositionUpdateRequested>) {
          // Cleared before the refresh, not after: a move reported while the caret is being read
          // sets the flag again and gets its own refresh, where a later clear would wipe it out.
          impl.move_pending->store(false);  // a move from now on asks again
          if (auto r = refresh_window_position(); !r) {
            JOV_LOG_DEBUG(kStateTarget, "Failed to refresh window position",
                          jov_log::field("e", r.error()));
          }
        } else if constexpr (std::is_same_v<T, WindowDestroyed>) {
          std::lock_guard lock(impl.active_window_mutex);
          // The match is by application identifier, so the end of another application's window
          // leaves the active window and the autocomplete window alone. Raising the count under
          // the same lock retires the caret placed for the window that is gone.
          if (impl.active_window && impl.active_window->bundle_id == e.app.bundle_id) {
            impl.active_window.reset();
            impl.focus_generation.fetch_add(1);
            (void)impl.proxy.send_event(
                event::to_window(AUTOCOMPLETE_ID, event::WindowEvent{event::window_event::Hide{}}));
          }
        } else if constexpr (std::is_same_v<T, ExternalWindowFocusChanged>) {
          // Whatever the new window is, the caret known so far is another window's.
          impl.focus_generation.fetch_add(1);
          auto terminal = jov_platform::terminal_for_app(e.window.bundle_id);
          // The layer decides what becomes of the active window. None clears it, 0 makes the new
          // window active, and any other value, say 3, leaves the earlier window stored, although
          // the count raised above has already retired its caret.
          std::optional<std::int64_t> layer;
          if (auto info = window_info(e.window.ui_element, true)) layer = info->layer;
          if (!layer) {
            // A window the workspace knows nothing of: its caret cannot be followed, and the
            // window that had the focus before no longer has it.
            std::lock_guard lock(impl.active_window_mutex);
            impl.active_window.reset();
          }
          if (layer && *layer == 0) {
            // A window known only to the window manager (its application exposes nothing
            // over accessibility) answers no read, its role included.
            bool exposes = e.window.ui_element.template get_attr<std::string>("AXRole").has_value();
            // The terminal, process id and role check are all taken before `e.window` is moved
            // away below. The lock is taken only after them, so the accessibility read does not
            // hold up other users of the active window.
            tasks::spawn_autocomplete_enablement(impl.executor, std::move(terminal), e.window.pid,
                                                 exposes, impl.services.accessibility, impl.proxy);
            std::lock_guard lock(impl.active_window_mutex);
            impl.active_window = std::move(e.window);
          }
          // Tests whether the window has been built, not whether it is visible: the optional is
          // not dereferenced, so a hidden window passes too.
          if (window_visible(AUTOCOMPLETE_ID)) {
            // The autocomplete window is an override-redirect popup: it stays above every
            // managed window, whatever that window's layer.
            JOV_LOG_DEBUG(kStateTarget,
                          fmt::format("Setting window level to {}",
                                      layer ? fmt::format("Some({})", *layer) : "None"));
          }
        }
      },
      event.value);
}

std::string debug_string(const PlatformState&) { return "PlatformState"; }

// Returns a copy, which another thread may make stale as soon as the lock is released.
pw::ActivationPolicy current_activation_policy() {
  std::lock_guard lock(ACTIVATION_POLICY.mutex);
  return ACTIVATION_POLICY.policy;
}

// The lock is held across the call into the backend, so the policy stored and the policy applied
// change in the same order when two threads call. The backend must therefore not call back into
// these policy functions on the same thread, as the mutex is not recursive.
void apply_activation_policy(pw::ActivationPolicy wanted, pw::Backend& target) {
  std::lock_guard lock(ACTIVATION_POLICY.mutex);
  if (ACTIVATION_POLICY.policy == wanted) return;
  JOV_LOG_DEBUG(kStateTarget, "Setting application policy",
                jov_log::field("policy", policy_name(wanted)));
  ACTIVATION_POLICY.policy = wanted;
  target.set_activation_policy(wanted);
}

// A later `apply_activation_policy` with the same value does nothing: after storing `Accessory`,
// applying `Accessory` never reaches the backend. The caller must see to it that the loop starts
// with the stored policy.
void store_activation_policy(pw::ActivationPolicy wanted) {
  std::lock_guard lock(ACTIVATION_POLICY.mutex);
  ACTIVATION_POLICY.policy = wanted;
}

// The session's trust as the platform layer last heard it (the bus's answer at first use,
// then every change signal).
bool is_process_trusted() { return ACCESSIBILITY_ENABLED.load(); }

bool open_accessibility() { return jov_platform::open_accessibility(); }

// An installed release runs from its "Orvane Yelm.app" folder; a program run from anywhere
// else has no bundle.
std::optional<std::filesystem::path> get_bundle_path() {
  // Without a known executable path there is no bundle to look for. Nothing is cached, so each
  // call looks again.
  auto exe = jov_util::current_exe_origin();
  if (!exe) return std::nullopt;
  return jov_util::bundle_holding(*exe);
}

// An empty bundle path is passed on as it is; `bundle_executable` turns it into no result.
std::optional<std::filesystem::path> get_bundle_path_for_executable(std::string_view name) {
  return jov_util::bundle_executable(get_bundle_path(), name);
}

}  // namespace jov_desktop::platform
