// The window-server observer: which application and window have the keyboard focus, when a
// window of a tracked application moves or changes size, when an application loses its last
// focused window, and when the active workspace changes. Events of the workspace (window
// manager) and of per-application accessibility observers become one stream of
// `WindowServerEvent` values on an unbounded channel.
//
// Create, use and drop it on the main thread, which runs the backends' main context.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "jov_platform/services.hpp"
#include "platform_accessibility/element.hpp"
#include "platform_async/mpsc.hpp"

namespace jov_platform {

// An application: its process and its key (desktop-file id or WM_CLASS).
struct ApplicationSpecifier {
  std::string bundle_id;
  std::int32_t pid = 0;
  bool operator==(const ApplicationSpecifier&) const = default;
  auto operator<=>(const ApplicationSpecifier&) const = default;
};

namespace window_server_event {
// `window` and its number are read on the main thread (the accessibility layer is not
// thread-safe); both are absent when the number cannot be read.
struct FocusChanged {
  ApplicationSpecifier app;
  std::optional<platform_accessibility::UIElement> window;
  std::optional<std::uint32_t> window_number;
};
struct WindowDestroyed {
  ApplicationSpecifier app;
};
struct ActiveSpaceChanged {
  bool is_fullscreen = false;
};
struct WindowMovedOrResized {};
}  // namespace window_server_event

using WindowServerEvent =
    std::variant<window_server_event::FocusChanged, window_server_event::WindowDestroyed,
                 window_server_event::ActiveSpaceChanged,
                 window_server_event::WindowMovedOrResized>;

// The notifications every tracked application's observer registers, in order.
inline constexpr std::string_view kObservedNotifications[] = {
    "AXWindowCreated",    "AXFocusedWindowChanged", "AXMainWindowChanged",
    "AXApplicationShown", "AXApplicationActivated", "AXWindowResized",
    "AXWindowMoved",      "AXUIElementDestroyed"};

// Keys whose applications are never tracked (the product's own and the web engine's helper
// processes among them). The process itself is never tracked, whatever its key.
bool never_tracked(std::string_view key);

class WindowServer {
 public:
  // Subscribes to the workspace and tracks every running application that passes the filters.
  // `move_pending` coalesces moves and resizes: a report sends `WindowMovedOrResized` and sets
  // it only while it is clear, and the receiver clears it as it takes the change up (right
  // before it reads the caret). One change that the accessibility bus and the window manager
  // both report, or that moves and resizes a window, is sent once; a report after the caret
  // was read is sent again. Reports and the receiver's clearing both run on the main thread,
  // so which reports one event covers does not depend on how the threads between are
  // scheduled. A move or resize that the window manager reports asks once more when the
  // window has stood still for a moment: the terminal learns its new place after the window
  // manager has moved it.
  WindowServer(Services services, platform_async::Sender<WindowServerEvent> sender,
               std::shared_ptr<std::atomic<bool>> move_pending);
  ~WindowServer();
  WindowServer(const WindowServer&) = delete;
  WindowServer& operator=(const WindowServer&) = delete;

  // The tracked applications.
  std::vector<ApplicationSpecifier> tracked() const;

  struct Inner;

 private:
  std::shared_ptr<Inner> inner_;
};

}  // namespace jov_platform
