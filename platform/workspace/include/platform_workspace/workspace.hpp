// Our workspace interface: the running applications with windows, their top-level windows,
// and what the window manager reports about them (activation, launch and exit, workspace
// switches, windows moved, resized and closed).
//
// An application is keyed by its desktop-file id (without ".desktop"), else by its WM_CLASS
// class name. Two implementations: libwnck on X11 (wnck.hpp) and a fake (fake.hpp). Events
// and `call_later` tasks run on the main thread, which runs the backend's main context.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace platform_workspace {

struct Application {
  // The desktop-file id, else the WM_CLASS class name; may be empty when neither is known.
  std::string key;
  std::int32_t pid = 0;
  std::string name;
  bool operator==(const Application&) const = default;
};

// Window layers: what the window manager stacks a window with.
namespace layer {
inline constexpr std::int64_t kNormal = 0;
inline constexpr std::int64_t kFloating = 3;  // kept above others
inline constexpr std::int64_t kDock = 20;
inline constexpr std::int64_t kDesktop = -1;
}  // namespace layer

// One top-level window.
struct WindowRecord {
  std::uint32_t xid = 0;
  // `_NET_WM_PID`; 0 when the window does not say.
  std::int64_t pid = 0;
  std::string title;
  // The frame in logical screen coordinates (decorations included).
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  std::int64_t layer = layer::kNormal;
  bool fullscreen = false;
  bool on_screen = true;
  bool operator==(const WindowRecord&) const = default;
};

namespace workspace_event {
struct ApplicationActivated {
  Application app;
};
struct ApplicationLaunched {
  Application app;
};
struct ApplicationTerminated {
  Application app;
};
// The active workspace changed; `fullscreen`: the active window now is full-screen.
struct ActiveWorkspaceChanged {
  bool fullscreen = false;
};
struct WindowMoved {
  WindowRecord window;
};
struct WindowResized {
  WindowRecord window;
};
struct WindowClosed {
  WindowRecord window;
};
// The active window changed within the active application (or to none).
struct ActiveWindowChanged {
  std::optional<WindowRecord> window;
};
}  // namespace workspace_event

using WorkspaceEvent =
    std::variant<workspace_event::ApplicationActivated, workspace_event::ApplicationLaunched,
                 workspace_event::ApplicationTerminated, workspace_event::ActiveWorkspaceChanged,
                 workspace_event::WindowMoved, workspace_event::WindowResized,
                 workspace_event::WindowClosed, workspace_event::ActiveWindowChanged>;

class Workspace {
 public:
  virtual ~Workspace() = default;
  virtual std::optional<Application> frontmost_application() = 0;
  virtual std::vector<Application> running_applications() = 0;
  // Every top-level window, bottom of the stack first.
  virtual std::vector<WindowRecord> windows() = 0;
  virtual std::optional<WindowRecord> active_window() = 0;
  // Calls `handler` with every event while the returned handle lives.
  virtual std::shared_ptr<void> subscribe(std::function<void(const WorkspaceEvent&)> handler) = 0;
  // Runs `task` on the main thread after `delay`.
  virtual void call_later(std::chrono::milliseconds delay, std::function<void()> task) = 0;
};

// The window with this id in `windows`, if any.
std::optional<WindowRecord> find_window(const std::vector<WindowRecord>& windows,
                                        std::uint32_t xid);

}  // namespace platform_workspace
