/*
 * Keeps the process's one set of accessibility and workspace services, and matches accessibility
 * elements to workspace windows. The set lives in an optional guarded by a mutex, filled by the
 * first services() call unless install_services came earlier. The real accessibility system finds
 * an element's X11 window through a callback into the workspace, so the workspace has to be made
 * first.
 */
#include "jov_platform/services.hpp"

#include <mutex>
#include <optional>

#include "platform_accessibility/atspi.hpp"
#include "platform_workspace/wnck.hpp"

namespace jov_platform {

namespace {
std::mutex& services_mutex() {
  static std::mutex m;
  return m;
}
std::optional<Services>& installed() {
  static std::optional<Services> s;
  return s;
}

// The X11 window of a process's top-level window: the one with the same title whose frame
// holds the element's frame, else the process's only window.
std::optional<std::uint32_t> resolve(const std::weak_ptr<platform_workspace::Workspace>& weak,
                                     std::int32_t pid, std::string_view title,
                                     const platform_accessibility::Rect& frame) {
  auto workspace = weak.lock();
  if (!workspace || pid == 0) return std::nullopt;
  std::vector<platform_workspace::WindowRecord> candidates;
  for (auto& w : workspace->windows()) {
    if (w.pid == pid) candidates.push_back(std::move(w));
  }
  // The frame's centre is tested, not its corners, so a frame that sticks out slightly past the
  // window still matches.
  const double cx = frame.x + frame.width / 2;
  const double cy = frame.y + frame.height / 2;
  std::optional<std::uint32_t> by_title;
  for (const auto& w : candidates) {
    bool holds = cx >= w.x && cx <= w.x + w.width && cy >= w.y && cy <= w.y + w.height;
    if (w.title == title && holds) return w.xid;
    // Remembers the first window with the right title, used only if no such window holds the
    // centre.
    if (w.title == title && !by_title) by_title = w.xid;
  }
  if (by_title) return by_title;
  if (candidates.size() == 1) return candidates.front().xid;
  return std::nullopt;
}
}  // namespace

Services real_services() {
  Services s;
  s.workspace = platform_workspace::wnck::make_workspace();
  // Weak, so the callback does not keep the workspace alive; once it is gone, resolve() gives
  // nullopt.
  std::weak_ptr<platform_workspace::Workspace> weak = s.workspace;
  s.accessibility = platform_accessibility::atspi::make_system(
      [weak](std::int32_t pid, std::string_view title, const platform_accessibility::Rect& frame) {
        return resolve(weak, pid, title, frame);
      });
  return s;
}

Services services() {
  std::lock_guard lock(services_mutex());
  // Built under the lock, so two first callers cannot make two sets.
  if (!installed()) installed() = real_services();
  return *installed();
}

void install_services(Services services) {
  std::lock_guard lock(services_mutex());
  // Copies handed out earlier by services() keep sharing the old backends.
  installed() = std::move(services);
}

std::optional<WindowInfo> window_info(const platform_accessibility::UIElement& element,
                                      platform_workspace::Workspace* workspace, bool all_windows) {
  if (!workspace) return std::nullopt;
  auto number = element.window_number();
  if (!number) return std::nullopt;
  for (const auto& w : workspace->windows()) {
    if (!all_windows && (!w.on_screen || w.layer == platform_workspace::layer::kDesktop)) continue;
    if (w.xid != *number) continue;
    if (w.pid == 0) return std::nullopt;
    return WindowInfo{{w.x, w.y, w.width, w.height}, w.pid, w.layer, w.xid};
  }
  return std::nullopt;
}

}  // namespace jov_platform
