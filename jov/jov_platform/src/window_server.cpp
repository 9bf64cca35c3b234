#include "jov_platform/window_server.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <base_error/result.hpp>

#include "jov_log/log.hpp"

namespace jov_platform {

namespace {

namespace ax = platform_accessibility;
namespace ws = platform_workspace;
namespace wse = window_server_event;
constexpr std::string_view kTarget = "jov_platform::window_server";
constexpr auto kFocusCheckDelay = std::chrono::milliseconds(250);
// How long a window must stand still after the window manager's last move before the caret
// is asked for once more.
constexpr auto kMoveSettleDelay = std::chrono::milliseconds(400);

std::string quoted(std::string_view text) { return fmt::format("\"{}\"", text); }

// Applications that draw their interface in a web engine and expose their whole tree only
// when asked to.
bool wants_screen_reader(std::string_view key) {
  static constexpr std::string_view keys[] = {
      "org.tabby", "co.zeit.hyper", "com.microsoft.VSCode", "com.microsoft.VSCodeInsiders",
      "com.todesktop.230313mzl4w4u92", "com.todesktop.23052492jqa5xjo",
      // Their Linux desktop-file ids and window classes.
      "code", "Code", "code-insiders", "Code - Insiders", "tabby", "Tabby", "hyper", "Hyper",
      "cursor", "Cursor"};
  for (auto k : keys) {
    if (k == key) return true;
  }
  return false;
}

// A failed send is logged with the send error's debug form; the active-space notification
// has a text of its own.
void send(const platform_async::Sender<WindowServerEvent>& sender, WindowServerEvent event) {
  const bool active_space = std::holds_alternative<wse::ActiveSpaceChanged>(event);
  if (auto r = sender.send(std::move(event)); !r) {
    JOV_LOG_WARN(kTarget, active_space
                              ? "Error sending active space changed notif: SendError { .. }"
                              : "Error sending focus changed event: SendError { .. }");
  }
}

// A top-level window of an application that exposes nothing over accessibility (or not
// yet): its number and process come from the window manager; every read fails.
class UnreachableWindow final : public ax::Node {
 public:
  UnreachableWindow(std::uint32_t xid, std::int32_t pid) : xid_(xid), pid_(pid) {}
  base_error::Result<ax::Value, ax::AxError> copy_attribute(std::string_view) const override {
    return std::unexpected(ax::ax_error::kCannotComplete);
  }
  base_error::Result<ax::Value, ax::AxError> copy_parameterized_attribute(
      std::string_view, const ax::Value&) const override {
    return std::unexpected(ax::ax_error::kCannotComplete);
  }
  ax::AxError set_attribute(std::string_view, const ax::Value&) override {
    return ax::ax_error::kCannotComplete;
  }
  base_error::Result<std::uint32_t, ax::AxError> window_number() const override { return xid_; }
  std::int32_t pid() const override { return pid_; }
  std::string identity() const override { return fmt::format("window:{}", xid_); }

 private:
  std::uint32_t xid_;
  std::int32_t pid_;
};

// A focused window's element with its number, read once: a window keeps its number for its
// life, and reading it again asks the application for the window's role, title and frame
// (round trips on every placement of the autocomplete window).
class NumberedWindow final : public ax::Node {
 public:
  NumberedWindow(ax::UIElement window, std::uint32_t number)
      : window_(std::move(window)), number_(number) {}
  base_error::Result<ax::Value, ax::AxError> copy_attribute(std::string_view name) const override {
    return window_.copy_attribute(name);
  }
  base_error::Result<ax::Value, ax::AxError> copy_parameterized_attribute(
      std::string_view name, const ax::Value& parameter) const override {
    return window_.copy_parameterized_attribute(name, parameter);
  }
  ax::AxError set_attribute(std::string_view name, const ax::Value& value) override {
    return window_.set_attr(name, value);
  }
  base_error::Result<std::uint32_t, ax::AxError> window_number() const override { return number_; }
  std::int32_t pid() const override { return window_.pid(); }
  std::string identity() const override { return window_.identity(); }

 private:
  ax::UIElement window_;
  std::uint32_t number_;
};

wse::FocusChanged focus_changed(const ApplicationSpecifier& app, ax::UIElement window) {
  auto number = window.window_number();
  if (!number) return wse::FocusChanged{app, std::nullopt, std::nullopt};
  return wse::FocusChanged{
      app, ax::UIElement(std::make_shared<NumberedWindow>(std::move(window), *number)), *number};
}

}  // namespace

bool never_tracked(std::string_view key) {
  static constexpr std::string_view keys[] = {
      "com.apple.controlcenter", "com.orvane.lanternscribe", "com.apple.WebKit.WebContent",
      "com.apple.WebKit.Networking", "com.apple.ViewBridgeAuxiliary",
      "com.apple.notificationcenterui", "com.orvane.yelm.desktop",
      // The desktop's own windows and the web engine's helper processes on Linux.
      "yelm_desktop", "Yelm_desktop", "WebKitWebProcess", "WebKitNetworkProcess",
      "WebKitGPUProcess"};
  for (auto k : keys) {
    if (k == key) return true;
  }
  return false;
}

struct WindowServer::Inner : std::enable_shared_from_this<Inner> {
  struct Tracked {
    std::unique_ptr<ax::Observer> observer;
  };

  Services services;
  platform_async::Sender<WindowServerEvent> sender;
  std::shared_ptr<std::atomic<bool>> move_pending;
  std::map<ApplicationSpecifier, Tracked> observers;
  std::shared_ptr<void> subscription;

  Inner(Services s, platform_async::Sender<WindowServerEvent> tx,
        std::shared_ptr<std::atomic<bool>> pending)
      : services(std::move(s)), sender(std::move(tx)), move_pending(std::move(pending)) {}

  static void moved_or_resized(const platform_async::Sender<WindowServerEvent>& sender,
                               std::atomic<bool>& pending) {
    if (!pending.exchange(true)) send(sender, wse::WindowMovedOrResized{});
  }

  // The window manager reports a move once it has moved the frame; the terminal learns its
  // new place later (a loaded Qt terminal much later), and the caret it reports until then is
  // where it was. So the window manager's move of a tracked window asks for the caret at once
  // and, once the window has stood still for kMoveSettleDelay, once more.
  std::uint64_t window_manager_moves = 0;  // main thread, like the reports
  void window_manager_moved() {
    moved_or_resized(sender, *move_pending);
    const auto seen = ++window_manager_moves;
    std::weak_ptr<Inner> weak = weak_from_this();
    services.workspace->call_later(kMoveSettleDelay, [weak, seen] {
      auto self = weak.lock();
      if (!self || self->window_manager_moves != seen) return;  // a later move asks itself
      moved_or_resized(self->sender, *self->move_pending);
    });
  }

  void init() {
    observers.clear();
    if (!services.workspace) {
      JOV_LOG_INFO(kTarget, "Tracking 0 applications");
      return;
    }
    if (auto front = services.workspace->frontmost_application()) register_app(*front, true);
    for (const auto& app : services.workspace->running_applications()) register_app(app, false);
    JOV_LOG_INFO(kTarget, fmt::format("Tracking {} applications", observers.size()));
  }

  void register_app(const ws::Application& app, bool focus_check) {
    if (!services.accessibility->is_trusted()) {
      JOV_LOG_INFO(kTarget,
                   "Cannot register to observer window events without accessibility perms");
      return;
    }
    if (app.key.empty()) {
      JOV_LOG_DEBUG(kTarget, "Ignoring empty bundle id");
      return;
    }
    if (never_tracked(app.key) || app.pid == static_cast<std::int32_t>(getpid())) {
      JOV_LOG_DEBUG(kTarget, "Ignoring bundle id " + quoted(app.key));
      return;
    }
    ApplicationSpecifier spec{app.key, app.pid};
    if (observers.contains(spec)) {
      JOV_LOG_DEBUG(kTarget, fmt::format("app {} is already registered", app.key));
      std::erase_if(observers, [&](const auto& entry) { return entry.first.bundle_id == app.key; });
    }
    ax::UIElement element = services.accessibility->application(app.pid);
    if (focus_check) {
      // libatspi is not thread-safe, so the delayed read runs on the main loop.
      std::weak_ptr<Inner> weak = weak_from_this();
      services.workspace->call_later(kFocusCheckDelay, [weak, spec, element] {
        auto self = weak.lock();
        if (!self) return;
        if (auto window = element.get_attr<ax::UIElement>("AXFocusedWindow")) {
          send(self->sender, focus_changed(spec, std::move(*window)));
        }
      });
    }
    if (wants_screen_reader(app.key)) (void)element.enable_screen_reader_accessibility();

    auto sender_copy = sender;
    auto system = services.accessibility;
    auto observer = services.accessibility->create_observer(
        app.pid, [spec, sender_copy, system, pending = move_pending](const ax::UIElement& e,
                                                                     std::string_view name) {
          callback(spec, sender_copy, *pending, *system, e, name);
        });
    bool ok = observer.has_value();
    if (ok) {
      for (auto name : kObservedNotifications) {
        if ((*observer)->add_notification(element, name) != ax::ax_error::kSuccess) {
          ok = false;
          break;
        }
      }
    }
    if (!ok) {
      JOV_LOG_WARN(kTarget, fmt::format("Error setting up tracking for '{}'", quoted(app.key)));
      return;
    }
    JOV_LOG_DEBUG(kTarget, "Began tracking " + quoted(app.key));
    observers[spec] = Tracked{std::move(*observer)};
  }

  static void callback(const ApplicationSpecifier& app,
                       const platform_async::Sender<WindowServerEvent>& sender,
                       std::atomic<bool>& move_pending, ax::System& system,
                       const ax::UIElement& element, std::string_view name) {
    if (name == "AXWindowMoved" || name == "AXWindowResized") {
      moved_or_resized(sender, move_pending);
    } else if (name == "AXFocusedWindowChanged" || name == "AXMainWindowChanged") {
      send(sender, focus_changed(app, element));
    } else if (name == "AXApplicationActivated" || name == "AXApplicationShown") {
      if (auto window = element.get_attr<ax::UIElement>("AXFocusedWindow")) {
        send(sender, focus_changed(app, std::move(*window)));
      }
    } else if (name == "AXUIElementDestroyed") {
      if (!system.application(app.pid).get_attr<ax::UIElement>("AXFocusedWindow")) {
        send(sender, wse::WindowDestroyed{app});
      }
    } else {
      JOV_LOG_INFO(kTarget, fmt::format("Unhandled AX event: {}", name));
    }
  }

  bool tracks_pid(std::int64_t pid) const {
    for (const auto& [spec, t] : observers) {
      if (spec.pid == pid) return true;
    }
    return false;
  }

  std::optional<ApplicationSpecifier> tracked_by_pid(std::int64_t pid) const {
    for (const auto& [spec, t] : observers) {
      if (spec.pid == pid) return spec;
    }
    return std::nullopt;
  }

  // The application a top-level window belongs to, by its process.
  std::optional<ApplicationSpecifier> application_of(const ws::WindowRecord& window) const {
    for (const auto& app : services.workspace->running_applications()) {
      if (app.pid == window.pid) return ApplicationSpecifier{app.key, app.pid};
    }
    return std::nullopt;
  }

  // The window manager's active window changed: the focus left the window the user typed in,
  // whatever application has it now, so the focus event goes out at once (without a window:
  // the autocomplete window hides). Accessible applications report their focused window
  // themselves; for one that still has none on the accessibility bus after the focus-check
  // delay, the window manager's record stands in for it (its number, process and key), so
  // that the active window is no longer the one before.
  void active_window_changed(const ws::WindowRecord& window) {
    if (window.pid == static_cast<std::int64_t>(getpid())) return;
    auto spec = window.pid != 0 ? application_of(window) : std::nullopt;
    if (spec && never_tracked(spec->bundle_id)) return;
    send(sender,
         wse::FocusChanged{spec.value_or(ApplicationSpecifier{}), std::nullopt, std::nullopt});
    if (!spec || spec->bundle_id.empty()) return;
    std::weak_ptr<Inner> weak = weak_from_this();
    services.workspace->call_later(kFocusCheckDelay, [weak, spec = *spec, xid = window.xid] {
      auto self = weak.lock();
      if (!self) return;
      auto active = self->services.workspace->active_window();
      if (!active || active->xid != xid) return;
      if (self->services.accessibility->application(spec.pid).get_attr<ax::UIElement>(
              "AXFocusedWindow"))
        return;
      JOV_LOG_DEBUG(kTarget, fmt::format("Window {} of {} exposes no accessibility", xid,
                                         quoted(spec.bundle_id)));
      send(self->sender,
           wse::FocusChanged{
               spec, ax::UIElement(std::make_shared<UnreachableWindow>(xid, spec.pid)), xid});
    });
  }

  void on_event(const ws::WorkspaceEvent& event) {
    namespace we = ws::workspace_event;
    if (const auto* e = std::get_if<we::ActiveWindowChanged>(&event)) {
      if (e->window) active_window_changed(*e->window);
    } else if (const auto* e = std::get_if<we::ApplicationActivated>(&event)) {
      JOV_LOG_TRACE(kTarget, "Activated application Some(" + quoted(e->app.key) + ")");
      register_app(e->app, true);
    } else if (const auto* e = std::get_if<we::ApplicationLaunched>(&event)) {
      JOV_LOG_TRACE(kTarget, "Launched application - Some(" + quoted(e->app.key) + ")");
      register_app(e->app, true);
    } else if (const auto* e = std::get_if<we::ApplicationTerminated>(&event)) {
      if (e->app.key.empty()) return;
      JOV_LOG_TRACE(kTarget, "Terminated application - " + quoted(e->app.key));
      for (const auto& other : services.workspace->running_applications()) {
        if (other.key == e->app.key && other.pid != e->app.pid) return;
      }
      JOV_LOG_TRACE(kTarget,
                    fmt::format("Deregistering app {} since no other instances are running",
                                quoted(e->app.key)));
      std::erase_if(observers,
                    [&](const auto& entry) { return entry.first.bundle_id == e->app.key; });
    } else if (const auto* e = std::get_if<we::ActiveWorkspaceChanged>(&event)) {
      send(sender, wse::ActiveSpaceChanged{e->fullscreen});
    } else if (const auto* e = std::get_if<we::WindowMoved>(&event)) {
      if (tracks_pid(e->window.pid)) window_manager_moved();
    } else if (const auto* e = std::get_if<we::WindowResized>(&event)) {
      if (tracks_pid(e->window.pid)) window_manager_moved();
    } else if (const auto* e = std::get_if<we::WindowClosed>(&event)) {
      if (auto spec = tracked_by_pid(e->window.pid)) {
        if (!services.accessibility->application(spec->pid).get_attr<ax::UIElement>(
                "AXFocusedWindow")) {
          send(sender, wse::WindowDestroyed{*spec});
        }
      }
    }
  }
};

WindowServer::WindowServer(Services services, platform_async::Sender<WindowServerEvent> sender,
                           std::shared_ptr<std::atomic<bool>> move_pending)
    : inner_(std::make_shared<Inner>(std::move(services), std::move(sender),
                                     std::move(move_pending))) {
  if (inner_->services.workspace) {
    std::weak_ptr<Inner> weak = inner_;
    inner_->subscription =
        inner_->services.workspace->subscribe([weak](const ws::WorkspaceEvent& event) {
          if (auto self = weak.lock()) self->on_event(event);
        });
  }
  inner_->init();
}

WindowServer::~WindowServer() {
  inner_->subscription.reset();
  inner_->observers.clear();
}

std::vector<ApplicationSpecifier> WindowServer::tracked() const {
  std::vector<ApplicationSpecifier> out;
  for (const auto& [spec, t] : inner_->observers) out.push_back(spec);
  return out;
}

}  // namespace jov_platform
