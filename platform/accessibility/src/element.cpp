/*
 * Forwards element calls to the backend node and settles what the backend leaves open. Reads pass
 * through the two copy functions, which turn an empty value into an error, so the typed reads
 * built on them only have to check the kind. The caret read prefers the node's batch and otherwise
 * chains single reads, each depending on the one before.
 */
#include "platform_accessibility/element.hpp"

#include <fmt/format.h>

#include <base_error/result.hpp>
#include <cstdio>
#include <cstdlib>

namespace platform_accessibility {

UIElement::UIElement(std::shared_ptr<Node> node) : node_(std::move(node)) {
  // The other methods dereference the node without a check, so a null one stops the program here,
  // where it was passed in.
  if (!node_) {
    std::fprintf(stderr, "an accessibility element needs a node\n");
    std::abort();
  }
}

base_error::Result<Value, AxError> UIElement::copy_attribute(std::string_view name) const {
  auto value = node_->copy_attribute(name);
  // A successful result therefore never holds monostate, and callers need no separate test for it.
  if (value && std::holds_alternative<std::monostate>(value->v))
    return std::unexpected(ax_error::kMissing);
  return value;
}

base_error::Result<Value, AxError> UIElement::copy_parameterized_attribute(
    std::string_view name, const Value& parameter) const {
  auto value = node_->copy_parameterized_attribute(name, parameter);
  if (value && std::holds_alternative<std::monostate>(value->v))
    return std::unexpected(ax_error::kMissing);
  return value;
}

AxError UIElement::set_attr(std::string_view name, const Value& value) const {
  return node_->set_attribute(name, value);
}

base_error::Result<Rect, AxError> UIElement::frame() const {
  auto value = copy_attribute("AXFrame");
  if (!value) return std::unexpected(value.error());
  if (auto* rect = std::get_if<Rect>(&value->v)) return *rect;
  return std::unexpected(ax_error::kMissing);
}

CaretBounds UIElement::caret_bounds(bool one_char_range) const {
  if (auto batch = node_->caret_bounds(one_char_range)) return std::move(*batch);
  CaretBounds out{copy_attribute("AXSelectedTextRange"), std::unexpected(ax_error::kMissing),
                  std::unexpected(ax_error::kMissing)};
  const Range* range = out.range ? std::get_if<Range>(&out.range->v) : nullptr;
  // A caret has length 0 and goes on; a selection of 2 or more stops here with bounds and frame
  // still -1. For a caret {5, 0}, the range asked for is {5, 1} with one_char_range and {5, 0}
  // without.
  if (!range || range->length > 1) return out;
  const Range asked = one_char_range ? Range{range->location, 1} : *range;
  out.bounds = copy_parameterized_attribute("AXBoundsForRange", Value(asked));
  // When the bounds read fails, the frame is not read either and stays -1.
  if (out.bounds) out.frame = frame();
  return out;
}

AxError UIElement::enable_screen_reader_accessibility() const {
  AxError first = set_attr("AXManualAccessibility", Value(true));
  // Only "unsupported" leads to the second attribute; another error, such as kCannotComplete, goes
  // back to the caller as it is.
  if (first == ax_error::kAttributeUnsupported)
    return set_attr("AXEnhancedUserInterface", Value(true));
  return first;
}

base_error::Result<std::uint32_t, AxError> UIElement::window_number() const {
  return node_->window_number();
}

std::int32_t UIElement::pid() const { return node_->pid(); }

bool UIElement::same_element(const UIElement& other) const {
  // Two elements may hold different nodes for the same thing, so identities are compared when the
  // pointers differ.
  return node_ == other.node_ || node_->identity() == other.node_->identity();
}

std::string UIElement::identity() const { return node_->identity(); }

std::string frame_corners(const Rect& f) {
  return fmt::format("({:.3f}, {:.3f}) - ({:.3f}, {:.3f})", f.x, f.y, f.x + f.width,
                     f.y + f.height);
}

namespace {
std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}
}  // namespace

std::string debug_string(const UIElement& element) {
  // Each read fails on its own: an unreadable role prints its bare code, such as -25212, while the
  // position still shows.
  auto role = element.get_attr<std::string>("AXRole");
  auto frame = element.frame();
  return fmt::format("UIElement {{ role: {}, position: {} }}",
                     role ? quoted(*role) : std::to_string(role.error()),
                     frame ? quoted(frame_corners(*frame)) : std::to_string(frame.error()));
}

}  // namespace platform_accessibility
