/*
 * Locates the text caret through the accessibility interface, in two separate ways.
 * get_caret_position reads the focused element's selection and bounds, turns to a text element
 * below it when the focused one has no text interface, rejects unusable answers and converts the
 * rest to screen coordinates. find_x_term_caret_tree searches depth first for a focused xterm.js
 * input and returns the path to it. Both tree walks remember element identities, so a cycle ends
 * them instead of looping.
 */
#include "jov_platform/caret_position.hpp"

#include <fmt/format.h>

#include <base_error/result.hpp>
#include <set>

#include "debug_render/debug_render.hpp"
#include "jov_log/log.hpp"

namespace jov_platform {

namespace {

namespace ax = platform_accessibility;
namespace ax_error = platform_accessibility::ax_error;
constexpr std::string_view kCaretTarget = "jov_platform::caret_position";
constexpr std::string_view kElementTarget = "jov_platform::window_server::ui_element";

std::string float_debug(double v) { return debug_render::to_debug(v); }

jov_log::Field err_field(AxError code) {
  return jov_log::Field{"err", "accessibility error " + std::to_string(code)};
}

void log_read_failure(AxError code) {
  if (code == ax_error::kNoValue) {
    JOV_LOG_DEBUG(kCaretTarget, "Selected range value did not exist", err_field(code));
  } else {
    JOV_LOG_ERROR(kCaretTarget, "Couldn't get selected range value, error code", err_field(code));
  }
}

// Role, focus and class must all match. An attribute that cannot be read counts as no match, so
// the search carries on elsewhere.
bool is_xterm_caret(const UIElement& e) {
  auto role = e.get_attr<std::string>("AXRole");
  if (!role || *role != "AXTextField") return false;
  auto focused = e.get_attr<bool>("AXFocused");
  if (!focused || !*focused) return false;
  auto classes = e.get_attr<ax::Array>("AXDOMClassList");
  if (!classes) return false;
  for (const auto& item : *classes) {
    if (const auto* text = std::get_if<std::string>(&item.v);
        text && *text == "xterm-helper-textarea")
      return true;
  }
  return false;
}

// Children of other roles are not entered, which keeps the search small; a caret below one of them
// is not found.
bool searched_role(std::string_view role) {
  return role == "AXGroup" || role == "AXWebArea" || role == "AXBrowser" || role == "AXTextField" ||
         role == "AXScrollArea" || role == "AXApplication";
}

base_error::Result<std::vector<UIElement>, AxError> search(const UIElement& e, int depth,
                                                           std::set<std::string>& visited) {
  // Tested before the depth limit, so a caret exactly at depth 128 is still found. The path starts
  // here, and each ancestor appends itself as the recursion unwinds.
  if (is_xterm_caret(e)) return std::vector<UIElement>{e};
  if (depth >= kMaxCaretSearchDepth) return std::unexpected(ax_error::kMissing);
  auto children = e.get_attr<ax::Array>("AXChildren");
  if (!children) return std::unexpected(children.error());
  std::optional<std::vector<UIElement>> found;
  int candidates = 0;
  for (const auto& item : *children) {
    const auto* child = std::get_if<UIElement>(&item.v);
    if (!child) continue;
    auto role = child->get_attr<std::string>("AXRole");
    if (!role || !searched_role(*role)) continue;
    // Marked before descending, in a set shared by the whole search: an element reachable by two
    // routes is entered through the first one only.
    if (!visited.insert(child->identity()).second) continue;
    auto path = search(*child, depth + 1, visited);
    // A failed subtree is skipped whatever its error, so only the root's own unreadable children
    // reach the caller as that error.
    if (!path) continue;
    ++candidates;
    found = std::move(*path);  // the last child in array order wins
  }
  if (candidates > 1) JOV_LOG_WARN(kElementTarget, "Found multiple candidate cursors");
  if (!found) return std::unexpected(ax_error::kMissing);
  found->push_back(e);
  return std::move(*found);
}

// The element below `container` that holds the caret: a focused element with a text range,
// else the first element with one, breadth first. Toolkits report the focus on a container
// (a Qt widget stack, a scroll area) above the text widget itself. Bounded in depth and in
// elements, and no element is visited twice.
std::optional<std::pair<UIElement, ax::Value>> text_below(const UIElement& container) {
  constexpr int kMaxDepth = 8;
  constexpr std::size_t kMaxElements = 256;
  std::set<std::string> visited{container.identity()};
  std::vector<UIElement> level{container};
  std::optional<std::pair<UIElement, ax::Value>> first;
  for (int depth = 0; depth < kMaxDepth && !level.empty() && visited.size() < kMaxElements;
       ++depth) {
    std::vector<UIElement> next;
    for (const auto& parent : level) {
      auto children = parent.get_attr<ax::Array>("AXChildren");
      if (!children) continue;
      for (const auto& item : *children) {
        const auto* child = std::get_if<UIElement>(&item.v);
        // The container is already in visited and counts towards the 256, so at most 255
        // descendants are examined.
        if (!child || visited.size() >= kMaxElements || !visited.insert(child->identity()).second)
          continue;
        if (auto range = child->copy_attribute("AXSelectedTextRange");
            range && std::holds_alternative<ax::Range>(range->v)) {
          auto focused = child->get_attr<bool>("AXFocused");
          // A focused descendant ends the walk at once. An unfocused one is only remembered, since
          // a focused one may still turn up later or deeper.
          if (focused && *focused) return std::pair{*child, std::move(*range)};
          if (!first) first.emplace(*child, std::move(*range));
        }
        next.push_back(*child);
      }
    }
    level = std::move(next);
  }
  return first;
}

bool holds(const ax::Rect& frame, double x, double y) {
  return x >= frame.x && x <= frame.x + frame.width && y >= frame.y && y <= frame.y + frame.height;
}

}  // namespace

ax::Rect to_screen(const ax::Rect& glyph, const base_error::Result<ax::Rect, AxError>& component) {
  if (!component || component->width <= 0 || component->height <= 0) return glyph;
  if (holds(*component, glyph.x, glyph.y)) return glyph;
  // With a frame at (100, 200) of 400 x 300, a glyph at (5, 10) lies outside, but (105, 210) lies
  // inside, so it is moved. A glyph at (150, 250) was already inside and has returned above.
  ax::Rect shifted{glyph.x + component->x, glyph.y + component->y, glyph.width, glyph.height};
  if (holds(*component, shifted.x, shifted.y)) return shifted;
  return glyph;
}

std::string debug_string(const CaretPosition& p) {
  return fmt::format("CaretPosition {{ valid: {}, x: {}, y: {}, height: {} }}", p.valid,
                     float_debug(p.x), float_debug(p.y), float_debug(p.height));
}

CaretPosition get_caret_position(ax::System& system, bool one_char_range,
                                 std::optional<std::int32_t> owner) {
  CaretPosition invalid;
  auto focused = system.system_wide().get_attr<UIElement>("AXFocusedUIElement");
  if (!focused) {
    log_read_failure(focused.error());
    return invalid;
  }
  if (owner && focused->pid() != *owner) {
    // The focus moved to an application that reports none over accessibility (the last
    // focus event is another application's): its caret is not known.
    JOV_LOG_DEBUG(kCaretTarget, fmt::format("The focused element belongs to process {}, not {}",
                                            focused->pid(), *owner));
    return invalid;
  }
  auto read = focused->caret_bounds(one_char_range);
  // Only this error starts the fallback. If no text element is found below, read keeps the first
  // error and the next check logs it.
  if (!read.range && read.range.error() == ax_error::kAttributeUnsupported) {
    if (auto below = text_below(*focused)) {
      focused = std::move(below->first);
      read = focused->caret_bounds(one_char_range);
    }
  }
  if (!read.range) {
    log_read_failure(read.range.error());
    return invalid;
  }
  const auto* range = std::get_if<ax::Range>(&read.range->v);
  if (!range) {
    JOV_LOG_ERROR(kCaretTarget, "Couldn't get selected text range, did types match false");
    return invalid;
  }
  // Length 0 is a plain caret and 1 a single character; a longer selection is refused.
  if (range->length > 1) {
    JOV_LOG_ERROR(kCaretTarget, "selectedRange length > 1");
    return invalid;
  }
  if (!read.bounds) {
    JOV_LOG_ERROR(kCaretTarget,
                  "Selected bounds error, error code " + std::to_string(read.bounds.error()));
    return invalid;
  }
  const auto* rect = std::get_if<ax::Rect>(&read.bounds->v);
  if (!rect) {
    JOV_LOG_ERROR(kCaretTarget, "Couldn't get selected range, did types match false");
    return invalid;
  }
  // Both sizes must be zero to be refused: a caret rectangle with height but no width is still
  // usable.
  if (rect->width == 0 && rect->height == 0) {
    JOV_LOG_ERROR(kCaretTarget, "Prevents flashing autocomplete in bottom corner");
    return invalid;
  }
  ax::Rect screen = to_screen(*rect, read.frame);
  CaretPosition position{true, screen.x, screen.y, screen.height};
  JOV_LOG_DEBUG(kCaretTarget, "Got position " + debug_string(position));
  return position;
}

base_error::Result<std::vector<UIElement>, AxError> find_x_term_caret_tree(
    const UIElement& element) {
  // The root is marked up front, so a descendant that lists it as a child cannot start the search
  // over.
  std::set<std::string> visited{element.identity()};
  return search(element, 0, visited);
}

}  // namespace jov_platform
