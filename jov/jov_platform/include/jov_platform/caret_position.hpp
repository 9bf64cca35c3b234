// Where the text caret of the focused application is: from the focused element's selected
// range, or (for terminals drawn in a web engine) the focused xterm.js input text area found
// in the window's accessibility tree.
#pragma once

#include <base_error/result.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform_accessibility/element.hpp"

namespace jov_platform {

using platform_accessibility::AxError;
using platform_accessibility::UIElement;

// The rectangle of the character at the caret, in screen coordinates (top-left origin).
struct CaretPosition {
  bool valid = false;
  double x = 0;
  double y = 0;
  double height = 0;
  bool operator==(const CaretPosition&) const = default;
};

// "CaretPosition { valid: true, x: 10.0, y: 20.0, height: 18.0 }"
std::string debug_string(const CaretPosition& position);

// Asks the focused element for its selected range and the bounds of that range (with
// `one_char_range`, of one character at the range's start). Never fails: every failure is
// logged and gives the invalid position.
// - A focused element without a text interface (a toolkit's container above the text widget)
//   stands for its focused text descendant, else its first one.
// - With `owner`, a focused element of another process gives the invalid position: the focus
//   went to an application that reports none.
// - The bounds are screen coordinates (see `to_screen`).
CaretPosition get_caret_position(platform_accessibility::System& system, bool one_char_range,
                                 std::optional<std::int32_t> owner = std::nullopt);

// Character extents in screen coordinates. Some toolkits report them relative to the text
// widget whatever coordinates were asked for: a rectangle whose corner lies outside the
// widget's own screen frame (`component`), but inside once moved by the frame's corner, is
// moved so. A rectangle inside the frame as it is, or inside neither way, is kept.
platform_accessibility::Rect to_screen(
    const platform_accessibility::Rect& glyph,
    const base_error::Result<platform_accessibility::Rect, AxError>& component);

// The deepest-last path from the focused xterm.js input text area up to `element`: caret
// element first, `element` last; -1 when there is none, or the error of reading
// `element`'s children. The search descends at most `kMaxCaretSearchDepth` levels and never
// visits an element twice, so a cyclic or very deep tree of another application cannot
// exhaust the stack.
inline constexpr int kMaxCaretSearchDepth = 128;
base_error::Result<std::vector<UIElement>, AxError> find_x_term_caret_tree(
    const UIElement& element);

}  // namespace jov_platform
