/*
 * Translates bus event types into the notification names that observers registered, using a fixed
 * table, and separates a frame's real bounds change from a repeated report.
 */
#include "platform_accessibility/bus_events.hpp"

#include <algorithm>

namespace platform_accessibility {

const std::map<std::string, std::vector<std::string>, std::less<>>& notification_events() {
  static const std::map<std::string, std::vector<std::string>, std::less<>> table{
      {"AXWindowCreated", {"window:create"}},
      {"AXFocusedWindowChanged", {"window:activate"}},
      // Application activation comes from the window manager; AT-SPI has nothing of its own.
      {"AXMainWindowChanged", {}},
      {"AXApplicationShown", {}},
      {"AXApplicationActivated", {}},
      {"AXWindowResized", {"object:bounds-changed"}},
      {"AXWindowMoved", {"object:bounds-changed"}},
      {"AXUIElementDestroyed", {"window:destroy"}},
  };
  return table;
}

std::optional<std::string> notification_for(std::string_view type,
                                            const std::set<std::string>& registered) {
  // The map runs in name order, so with AXWindowMoved and AXWindowResized both registered,
  // "object:bounds-changed" gives AXWindowMoved. A name with an empty list never matches.
  for (const auto& [name, types] : notification_events()) {
    if (!registered.contains(name)) continue;
    if (std::any_of(types.begin(), types.end(),
                    [&](const std::string& t) { return type.starts_with(t); })) {
      return name;
    }
  }
  return std::nullopt;
}

bool FrameBounds::changed(const std::string& frame, const Rect& bounds) {
  // try_emplace leaves a known frame's entry untouched, so the previous bounds are still there to
  // compare.
  auto [it, inserted] = bounds_.try_emplace(frame, bounds);
  if (inserted) return true;
  if (it->second == bounds) return false;
  it->second = bounds;
  return true;
}

}  // namespace platform_accessibility
