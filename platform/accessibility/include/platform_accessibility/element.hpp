// Our accessibility interface: elements of other applications' user interfaces, their
// attributes, observers of their notifications, and the process's trust.
//
// Every call reports a signed 32-bit error code: 0 is success, the backend's own codes pass
// through unchanged (`ax_error`), and -1 marks a call that succeeded without a value of the
// expected kind. Nothing here retries, waits or logs; callers decide and log. Two backends:
// AT-SPI 2 (atspi.hpp) and a fake that tests build trees with (fake.hpp).
//
//   auto role = element.get_attr<std::string>("AXRole");
//   if (!role) log("no role", role.error());
#pragma once

#include <base_error/result.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace platform_accessibility {

using AxError = std::int32_t;

namespace ax_error {
inline constexpr AxError kSuccess = 0;
// The call succeeded, but its value was missing or not of the expected kind.
inline constexpr AxError kMissing = -1;
inline constexpr AxError kFailure = -25200;
inline constexpr AxError kIllegalArgument = -25201;
inline constexpr AxError kInvalidUIElement = -25202;
inline constexpr AxError kCannotComplete = -25204;
inline constexpr AxError kAttributeUnsupported = -25205;
inline constexpr AxError kNotificationUnsupported = -25207;
inline constexpr AxError kNotImplemented = -25208;
inline constexpr AxError kAPIDisabled = -25211;
inline constexpr AxError kNoValue = -25212;
}  // namespace ax_error

// Screen coordinates in logical units, origin at the top-left corner of the primary
// monitor, y growing downwards.
struct Rect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  bool operator==(const Rect&) const = default;
};

// A text range in characters.
struct Range {
  std::int64_t location = 0;
  std::int64_t length = 0;
  bool operator==(const Range&) const = default;
};

class Node;
struct Value;
struct CaretBounds;

// One owned reference to an element. Copies share the element; the last one releases it.
class UIElement {
 public:
  // `node` must not be null.
  explicit UIElement(std::shared_ptr<Node> node);

  // The attribute as kind T (UIElement, Array, bool or std::string). A value of another
  // kind, or none, gives -1.
  template <class T>
  base_error::Result<T, AxError> get_attr(std::string_view name) const;
  base_error::Result<Value, AxError> copy_attribute(std::string_view name) const;
  base_error::Result<Value, AxError> copy_parameterized_attribute(std::string_view name,
                                                                  const Value& parameter) const;
  AxError set_attr(std::string_view name, const Value& value) const;

  // "AXFrame": the element's rectangle on screen.
  base_error::Result<Rect, AxError> frame() const;
  // What placing a window at a text element's caret reads: the selected range, the bounds of
  // that range (with `one_char_range`, of one character at its start) and the element's frame;
  // read together where the backend can (see `Node::caret_bounds`).
  CaretBounds caret_bounds(bool one_char_range) const;
  // Makes an application that draws its interface in a web engine expose its whole tree:
  // "AXManualAccessibility", else (when that is unsupported) "AXEnhancedUserInterface".
  AxError enable_screen_reader_accessibility() const;
  // The window-system id of the element's window (an X11 window id).
  base_error::Result<std::uint32_t, AxError> window_number() const;
  std::int32_t pid() const;
  // Whether both refer to the same element of the same application.
  bool same_element(const UIElement& other) const;
  // A key that names the element within the process: equal keys, same element.
  std::string identity() const;

  const std::shared_ptr<Node>& node() const { return node_; }

 private:
  std::shared_ptr<Node> node_;
};

using Array = std::vector<Value>;

// An attribute value. `std::monostate` is a call that produced no value.
struct Value {
  std::variant<std::monostate, UIElement, Array, bool, std::string, Rect, Range> v;

  Value() = default;
  Value(UIElement e) : v(std::move(e)) {}      // NOLINT(google-explicit-constructor)
  Value(Array a) : v(std::move(a)) {}          // NOLINT(google-explicit-constructor)
  Value(bool b) : v(b) {}                      // NOLINT(google-explicit-constructor)
  Value(std::string s) : v(std::move(s)) {}    // NOLINT(google-explicit-constructor)
  Value(const char* s) : v(std::string(s)) {}  // NOLINT(google-explicit-constructor)
  Value(Rect r) : v(r) {}                      // NOLINT(google-explicit-constructor)
  Value(Range r) : v(r) {}                     // NOLINT(google-explicit-constructor)
};

// The reads of `UIElement::caret_bounds`.
struct CaretBounds {
  // "AXSelectedTextRange".
  base_error::Result<Value, AxError> range;
  // "AXBoundsForRange" of the range asked for; -1 when it was not asked: the range could not
  // be read, is no range, or spans more than one character.
  base_error::Result<Value, AxError> bounds;
  // "AXFrame"; -1 when the bounds were not asked.
  base_error::Result<Rect, AxError> frame;
};

// One element as a backend sees it.
class Node {
 public:
  virtual ~Node() = default;
  virtual base_error::Result<Value, AxError> copy_attribute(std::string_view name) const = 0;
  virtual base_error::Result<Value, AxError> copy_parameterized_attribute(
      std::string_view name, const Value& parameter) const = 0;
  virtual AxError set_attribute(std::string_view name, const Value& value) = 0;
  virtual base_error::Result<std::uint32_t, AxError> window_number() const = 0;
  virtual std::int32_t pid() const = 0;
  virtual std::string identity() const = 0;
  // The reads of `UIElement::caret_bounds` as one batch (a backend that talks to another
  // process sends every request before it waits for the first answer), or none: the element
  // then reads them one after the other.
  virtual std::optional<CaretBounds> caret_bounds(bool /*one_char_range*/) const {
    return std::nullopt;
  }
};

template <class T>
base_error::Result<T, AxError> UIElement::get_attr(std::string_view name) const {
  static_assert(std::is_same_v<T, UIElement> || std::is_same_v<T, Array> ||
                std::is_same_v<T, bool> || std::is_same_v<T, std::string>);
  auto value = copy_attribute(name);
  if (!value) return std::unexpected(value.error());
  if (auto* t = std::get_if<T>(&value->v)) return std::move(*t);
  return std::unexpected(ax_error::kMissing);
}

// "UIElement { role: \"AXWindow\", position: \"(10.000, 20.000) - (110.000, 70.000)\" }";
// an attribute that cannot be read shows its error code.
std::string debug_string(const UIElement& element);
// "(10.000, 20.000) - (110.000, 70.000)": corners with three decimals.
std::string frame_corners(const Rect& frame);

// Receives the notifications an observer registered: the element concerned and the name.
using ObserverCallback =
    std::function<void(const UIElement& element, std::string_view notification)>;

// Notifications of one application. Dropping it ends them.
class Observer {
 public:
  virtual ~Observer() = default;
  // 0 when registered, else the error code.
  virtual AxError add_notification(const UIElement& element, std::string_view notification) = 0;
};

// The accessibility system of the session.
class System {
 public:
  virtual ~System() = default;
  // The element that answers "AXFocusedUIElement".
  virtual UIElement system_wide() = 0;
  // The application element of a process (its reads fail when the process has none).
  virtual UIElement application(std::int32_t pid) = 0;
  // Whether the session's accessibility is on, so that applications expose their trees.
  virtual bool is_trusted() = 0;
  // How long one call may wait for an application's answer.
  virtual void set_messaging_timeout(double seconds) = 0;
  virtual base_error::Result<std::unique_ptr<Observer>, AxError> create_observer(
      std::int32_t pid, ObserverCallback callback) = 0;
  // Calls `handler` with every change of the trust flag, on the main thread, while the
  // returned handle lives.
  virtual std::shared_ptr<void> subscribe_trust_changes(std::function<void()> handler) = 0;
};

}  // namespace platform_accessibility
