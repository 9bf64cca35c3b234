// The operating-system services the platform layer reads: the accessibility system and the
// workspace. One set per process, made on first use from the real backends (AT-SPI,
// libwnck) on the main thread; tests install fakes before the first use.
#pragma once

#include <memory>

#include "platform_accessibility/element.hpp"
#include "platform_workspace/workspace.hpp"

namespace jov_platform {

struct Services {
  std::shared_ptr<platform_accessibility::System> accessibility;
  // Null when there is no window system (no X display).
  std::shared_ptr<platform_workspace::Workspace> workspace;
};

// The process's services; the real ones unless `install_services` came first.
Services services();
// Replaces the process's services (tests).
void install_services(Services services);
// The real services: AT-SPI, and libwnck when an X display can be opened (main thread).
Services real_services();

// The frame, owner, layer and id of the element's window, as the workspace reports it. With
// `all_windows` false only windows on screen (and no desktop windows) are considered.
struct WindowInfo {
  platform_accessibility::Rect bounds;
  std::int64_t owner_pid = 0;
  std::int64_t layer = 0;
  std::uint32_t window_id = 0;
  bool operator==(const WindowInfo&) const = default;
};
std::optional<WindowInfo> window_info(const platform_accessibility::UIElement& element,
                                      platform_workspace::Workspace* workspace, bool all_windows);

}  // namespace jov_platform
