// The text id of a desktop window: "autocomplete" or "dashboard".
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace jov_desktop::webview::window_id {

// Compares, hashes and displays by its text, whether it was made from a constant or an
// owned copy.
class WindowId {
 public:
  explicit WindowId(std::string_view text) : text_(text) {}

  const std::string& text() const { return text_; }
  // The display form: the bare text.
  const std::string& display() const { return text_; }
  // WindowId("dashboard"), with the escapes of debug text.
  std::string debug() const;

  bool operator==(const WindowId&) const = default;
  auto operator<=>(const WindowId&) const = default;

 private:
  std::string text_;
};

inline const WindowId AUTOCOMPLETE_ID{"autocomplete"};
inline const WindowId DASHBOARD_ID{"dashboard"};

}  // namespace jov_desktop::webview::window_id

template <>
struct std::hash<jov_desktop::webview::window_id::WindowId> {
  std::size_t operator()(const jov_desktop::webview::window_id::WindowId& id) const noexcept {
    return std::hash<std::string>{}(id.text());
  }
};
