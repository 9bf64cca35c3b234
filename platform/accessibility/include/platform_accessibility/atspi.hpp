// The accessibility system of the session over AT-SPI 2 (libatspi, the accessibility bus).
//
// Linux forms of the element contract:
// - roles are reported under the names the callers know ("AXWindow", "AXGroup",
//   "AXWebArea", "AXTextField", "AXTextArea", ...); a web element's "class" attribute is its
//   "AXDOMClassList";
// - AT-SPI has no query for the focused element: the system-wide element answers
//   "AXFocusedUIElement" from the last `object:state-changed:focused` event;
// - "AXSelectedTextRange" is the caret offset or the first selection, "AXBoundsForRange" the
//   character (or range) extents in screen coordinates;
// - trust is `org.a11y.Status.IsEnabled` of the accessibility bus, and its change signal
//   replaces the system's notification;
// - an element's window number is the X11 window that `WindowResolver` finds for its
//   top-level frame.
// libatspi is not thread-safe: use the system and its elements on the main thread only, whose
// GLib main context delivers the events. Elements of this very process are never queried
// (a synchronous call into ourselves from the main thread could only time out).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "platform_accessibility/element.hpp"

namespace platform_accessibility::atspi {

// The window-system id of a process's top-level window with this title and frame.
using WindowResolver = std::function<std::optional<std::uint32_t>(
    std::int32_t pid, std::string_view title, const Rect& frame)>;

// Connects to the accessibility bus on first use of the system.
std::shared_ptr<System> make_system(WindowResolver resolver);

// Sets `org.a11y.Status.IsEnabled` on the session's accessibility bus; false when the
// session bus or the accessibility bus cannot be reached.
bool set_enabled(bool enabled);

}  // namespace platform_accessibility::atspi
