// One desktop window and its webview, as the UI loop keeps them, and the window commands.
//
// Everything here runs on the main thread, inside the loop. Scripts reach the page through
// the webview's script evaluation; values that are not fixed words go into scripts as JSON
// string literals, so the page receives exactly the text. A script that carries data or
// state runs only in a document at the window's origin; navigation commands run in any. Lock order:
// a window's geometry lock before the platform state's lock.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "jov_desktop/event.hpp"
#include "jov_desktop/platform/state.hpp"
#include "jov_desktop/url.hpp"
#include "jov_desktop/webview/notification.hpp"
#include "jov_desktop/webview/page_origin.hpp"
#include "platform_async/mpsc.hpp"
#include "platform_windowing/backend.hpp"

namespace jov_proto::proto::jov {
struct Notification;
}

namespace jov_remote_ipc {
class JovtermState;
}

namespace jov_desktop::webview::window {

using event::WindowEvent;
using event::WindowGeometryResult;
using event::WindowPosition;
using window_id::WindowId;

// The web-API intake: (window, base64 text of a request) pairs.
using ApiSender = platform_async::Sender<std::pair<WindowId, std::string>>;

// What `handle` needs besides the command, in the order the loop passes it.
struct HandleContext {
  std::shared_ptr<jov_remote_ipc::JovtermState> sessions;
  const platform::PlatformState& platform_state;
  const notification::WebviewNotificationsState& notifications;
  platform_windowing::Backend& event_loop_target;
  const ApiSender& api_sender;
};

// JSON string literal of `text`: quotes, backslash and control characters escaped.
std::string json_string(std::string_view text);

// `script`, made to run only in a document whose origin is `origin` (as `origin_of` writes
// it); in a document of any other origin it does nothing.
std::string guarded_script(std::string_view origin, std::string_view script);

class WindowState {
 public:
  // Reads the window's position and size once. A window whose position cannot be read, or
  // whose scale factor is invalid, stops the process.
  WindowState(std::shared_ptr<platform_windowing::Window> window, WindowId window_id,
              std::shared_ptr<platform_windowing::Webview> webview, std::filesystem::path context,
              bool enabled, url::Url url);

  void handle(WindowEvent event, const HandleContext& ctx);

  // Delivers the notification to the page when it subscribed to its type.
  void notification(const notification::WebviewNotificationsState& notifications,
                    const jov_proto::proto::jov::Notification& notification);

  // Places and sizes the window; returns (is_above, is_clipped). Nothing moves in a dry run.
  WindowGeometryResult update_window_geometry(const std::optional<WindowPosition>& position,
                                              const std::optional<event::LogicalSize>& size,
                                              const std::optional<event::LogicalSize>& anchor,
                                              const platform::PlatformState& platform_state,
                                              bool dry_run, platform_windowing::Backend& backend);

  // The origin that may speak to the web API from this window, which is told each new
  // address the window is sent to (and moves there once the address's document commits).
  void follow_page_origin(std::shared_ptr<PageOrigin> origin);

  const WindowId& window_id() const { return window_id_; }
  bool enabled() const { return enabled_.load(); }
  url::Url url() const;
  platform_windowing::Window& window() const { return *window_; }
  platform_windowing::Webview& webview() const { return *webview_; }
  const std::filesystem::path& context() const { return context_; }

 private:
  struct Geometry {
    WindowPosition position;
    event::LogicalSize size;
    event::LogicalSize anchor;
  };

  void eval(std::string script);
  // For a script that carries data or state to the page: evaluated only in a document at
  // the window's origin (and not at all when the window has none), since the navigation
  // policy lets the page leave for another port of the loopback host while answers and
  // pushes are still on their way.
  void eval_in_page(std::string_view script);
  void send_visibility(const std::shared_ptr<jov_remote_ipc::JovtermState>& sessions, bool visible);
  void show_autocomplete(const HandleContext& ctx);
  // Placed at a caret since the keyboard focus last moved between external windows.
  bool placed_for_focus(const HandleContext& ctx) const;

  std::shared_ptr<platform_windowing::Webview> webview_;
  std::filesystem::path context_;
  WindowId window_id_;
  std::shared_ptr<platform_windowing::Window> window_;
  std::mutex geometry_mutex_;
  Geometry geometry_;
  mutable std::mutex url_mutex_;
  url::Url url_;
  std::shared_ptr<PageOrigin> page_origin_;
  std::atomic<bool> enabled_;
  // Whether a position was ever applied; a Show before that waits for it (the autocomplete
  // window is not shown where nothing placed it).
  bool placed_ = false;
  // The platform's focus generation when the window was last placed (see
  // PlatformState::focus_generation).
  std::uint64_t placed_generation_ = 0;
  bool show_pending_ = false;
};

// The platform layer's view of `windows`: the visibility of the window with an id, none
// when it is not built. It reads `windows` at each call.
platform::PlatformState::WindowVisibility visibility(const WindowMap& windows);

}  // namespace jov_desktop::webview::window
