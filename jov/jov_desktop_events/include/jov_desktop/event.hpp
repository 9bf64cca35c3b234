// The vocabulary of the desktop's UI event loop.
//
// Every change to a window, the tray icon or the platform glue is an `Event` posted to the
// loop on the main thread (see proxy.hpp for posting). Nothing else touches a window:
//
//   proxy.send_event(Event{event::WindowEventTo{DASHBOARD_ID, WindowEvent{window_event::Show{}}}});
//
// An event owns what it carries. The channel ends inside `UpdateWindowGeometry` and
// `ShowMessageNotification` are shared handles: dropping the event drops the sender, which
// the waiting side sees as a closed channel.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "jov_desktop/platform/event.hpp"
#include "jov_desktop/url.hpp"
#include "jov_desktop/webview/window_id.hpp"
#include "platform_async/mpsc.hpp"
#include "platform_windowing/types.hpp"

namespace jov_desktop::event {

using platform_windowing::LogicalPosition;
using platform_windowing::LogicalSize;
using platform_windowing::PhysicalPosition;
using platform_windowing::PhysicalSize;
using platform_windowing::Position;
using platform_windowing::Size;
using webview::window_id::WindowId;

enum class Theme { Dark, Light, Auto };

// The screen corner the caret coordinates count from (BottomLeft: y grows upwards from the
// bottom of the main display).
enum class Origin { TopLeft, BottomLeft };

struct WindowPosition {
  struct Absolute {
    Position position;
  };
  struct Centered {};
  struct RelativeToCaret {
    Position caret_position;
    Size caret_size;
    Origin origin = Origin::TopLeft;
  };
  std::variant<Absolute, Centered, RelativeToCaret> value;
};

struct WindowGeometryResult {
  bool is_above = false;
  bool is_clipped = false;
  bool operator==(const WindowGeometryResult&) const = default;
};

// The DOM event an `Emit` dispatches. Notification and ProtoMessageReceived reach the page
// under the same name; they differ only for a disabled window.
enum class EmitEventName : std::uint8_t { Notification, ProtoMessageReceived, GlobalErrorOccurred };
// "JovProtoMessageReceived" or "JovGlobalErrorOccurred".
std::string_view display(EmitEventName name);

struct WindowEvent;

namespace window_event {
struct SetEnabled {
  bool enabled = false;
};
struct SetTheme {
  std::optional<Theme> theme;
};
struct UpdateWindowGeometry {
  std::optional<WindowPosition> position;
  std::optional<LogicalSize> size;
  // The offset from the caret: x in width, y in height.
  std::optional<LogicalSize> anchor;
  bool dry_run = false;
  std::optional<platform_async::Sender<WindowGeometryResult>> tx;
};
struct Hide {};
struct Show {};
struct Emit {
  EmitEventName event_name = EmitEventName::Notification;
  std::string payload;
};
struct NavigateRelative {
  std::string path;
};
struct NavigateAbsolute {
  url::Url url;
};
struct NavigateForward {};
struct NavigateBack {};
struct Event {
  std::string event_name;
  std::optional<std::string> payload;
};
struct Reload {};
struct Api {
  std::string payload;
};
struct Devtools {};
struct DebugMode {
  bool enabled = false;
};
struct Drag {};
struct Batch {
  std::vector<WindowEvent> events;
};
}  // namespace window_event

// A command to one window, in declared order.
struct WindowEvent {
  using Variant = std::variant<
      window_event::SetEnabled, window_event::SetTheme, window_event::UpdateWindowGeometry,
      window_event::Hide, window_event::Show, window_event::Emit, window_event::NavigateRelative,
      window_event::NavigateAbsolute, window_event::NavigateForward, window_event::NavigateBack,
      window_event::Event, window_event::Reload, window_event::Api, window_event::Devtools,
      window_event::DebugMode, window_event::Drag, window_event::Batch>;
  Variant value;

  template <class T>
  bool is() const {
    return std::holds_alternative<T>(value);
  }
};

// The dialog's buttons and the answer the poster receives.
using DialogButtons = platform_windowing::DialogButtons;
using DialogAnswer = platform_windowing::DialogAnswer;

// The user event of the loop, in declared order.
struct WindowEventTo {
  WindowId window_id;
  WindowEvent window_event;
};
struct WindowEventAll {
  WindowEvent window_event;
};
struct ControlFlow {
  platform_windowing::ControlFlow flow;
};
struct SetTrayVisible {
  bool visible = false;
};
struct ReloadCredentials {};
struct ReloadAccessibility {};
struct ReloadTray {
  bool is_logged_in = false;
};
struct ShowMessageNotification {
  std::string title;
  std::string body;
  std::optional<WindowId> parent;
  std::optional<DialogButtons> buttons;
  std::optional<platform_async::Sender<DialogAnswer>> buttons_result;
};

struct Event {
  using Variant = std::variant<WindowEventTo, WindowEventAll, platform::PlatformBoundEvent,
                               ControlFlow, SetTrayVisible, ReloadCredentials, ReloadAccessibility,
                               ReloadTray, ShowMessageNotification>;
  Variant value;

  template <class T>
  bool is() const {
    return std::holds_alternative<T>(value);
  }
};

// Shorthands for the common posts.
Event to_window(const WindowId& id, WindowEvent event);
Event exit_with(std::int32_t code);

// Derived-style debug forms: "WindowEvent { window_id: WindowId(\"dashboard\"), window_event:
// Show }", "SetEnabled(true)", "Emit { event_name: ProtoMessageReceived, payload: \"...\" }".
std::string debug_string(const WindowEvent& event);
std::string debug_string(const Event& event);
// What an event holds while it waits for the UI loop (its own size and the texts it carries),
// for the loop queue's bound in bytes.
std::size_t queued_bytes(const WindowEvent& event);
std::size_t queued_bytes(const Event& event);
std::string debug_string(const WindowPosition& position);
std::string debug_string(EmitEventName name);
std::string debug_string(const std::optional<Theme>& theme);

}  // namespace jov_desktop::event

namespace jov_desktop::utils {

// A rectangle of the global display space in physical or logical units.
struct Rect {
  platform_windowing::Position position;
  platform_windowing::Size size;

  // Whether the point lies in the rectangle, both edges included on both axes, after
  // bringing everything physical to logical units with `scale_factor`.
  bool contains(const platform_windowing::Position& point, double scale_factor) const;
};

}  // namespace jov_desktop::utils
