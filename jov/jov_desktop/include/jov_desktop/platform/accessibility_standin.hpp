// Stand-ins for the accessibility layer's records until that layer exists: an element
// handle, the frame query on it and the application key of the window-server observer.
// The accessibility layer replaces this file with its own types of the same names.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace jov_desktop::platform {

// A window's frame in logical units of the global display space.
struct WindowBounds {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
};

struct WindowInfo {
  std::uint32_t window_id = 0;
  WindowBounds bounds;
};

// One owned reference to an accessibility element. The stand-in carries the frame that the
// real element would report.
struct UIElement {
  std::uint64_t handle = 0;
  std::optional<WindowInfo> frame;

  // The window record of the element's window, when it can be read.
  std::optional<WindowInfo> window_info(bool all_windows) const;
};

// The key of an observed application.
struct ApplicationSpecifier {
  std::string bundle_id;
  std::int32_t pid = 0;
};

}  // namespace jov_desktop::platform
