// The events the UI loop hands to the platform layer, and the records they carry.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "jov_desktop/webview/window_id.hpp"
#include "jov_platform/window_server.hpp"
#include "platform_accessibility/element.hpp"

namespace jov_desktop::platform {

using jov_platform::ApplicationSpecifier;
using platform_accessibility::UIElement;
using webview::window_id::WindowId;

// A focused window of another application.
struct PlatformWindowImpl {
  // The window server's number of the window.
  std::uint32_t window_id = 0;
  UIElement ui_element;
  // The last path found from an xterm.js caret up through its ancestors, caret first.
  std::optional<std::vector<UIElement>> x_term_tree_cache;
  std::string bundle_id;
  std::int32_t pid = 0;

  // The caret rectangle of an xterm.js terminal: the path is found again from the cached one
  // (the first cached element that still leads to the caret, the later ones kept behind it),
  // else from the window's own element; the cache becomes what was found, found or not. None
  // when no path was found or its caret element has no frame.
  std::optional<platform_accessibility::Rect> get_x_term_cursor_elem();
};

namespace platform_bound {
struct Initialize {};
struct InitializePostRun {};
struct EditBufferChanged {};
struct FullscreenStateUpdated {
  bool fullscreen = false;
  std::optional<bool> dashboard_visible;
};
struct AccessibilityUpdated {
  bool enabled = false;
};
struct AccessibilityUpdateRequested {};
struct AppWindowFocusChanged {
  WindowId window_id;
  bool focused = false;
  bool fullscreen = false;
  bool visible = false;
};
struct CaretPositionUpdateRequested {};
struct WindowDestroyed {
  ApplicationSpecifier app;
};
struct ExternalWindowFocusChanged {
  PlatformWindowImpl window;
};
}  // namespace platform_bound

struct PlatformBoundEvent {
  using Variant = std::variant<
      platform_bound::Initialize, platform_bound::InitializePostRun,
      platform_bound::EditBufferChanged, platform_bound::FullscreenStateUpdated,
      platform_bound::AccessibilityUpdated, platform_bound::AccessibilityUpdateRequested,
      platform_bound::AppWindowFocusChanged, platform_bound::CaretPositionUpdateRequested,
      platform_bound::WindowDestroyed, platform_bound::ExternalWindowFocusChanged>;
  Variant value;
};

// "Initialize", "AppWindowFocusChanged { window_id: WindowId(\"dashboard\"), focused: true, ... }".
std::string debug_string(const PlatformBoundEvent& event);

}  // namespace jov_desktop::platform
