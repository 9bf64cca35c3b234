// From the accessibility bus's events to observers' notifications (the AT-SPI backend's
// dispatch, kept apart from libatspi so that it is tested on its own):
//
// - Each notification an observer may register stands for a set of bus event types
//   ("AXWindowMoved" and "AXWindowResized" both for "object:bounds-changed").
// - One event reaches an observer once, under the first notification it registered that the
//   event stands for: a frame's bounds change asks for one caret refresh, not one per move
//   and one per resize.
// - A top-level frame that reports the bounds it had before (GNOME Terminal does, whenever its
//   scroll bar changes) moved nothing: that event reaches no observer.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform_accessibility/element.hpp"

namespace platform_accessibility {

// The bus event types behind each notification an observer may register.
const std::map<std::string, std::vector<std::string>, std::less<>>& notification_events();

// The notification under which an observer that registered `registered` hears an event of
// `type` (its prefix decides: "object:bounds-changed" covers its detailed forms), or none.
std::optional<std::string> notification_for(std::string_view type,
                                            const std::set<std::string>& registered);

// The last bounds each top-level frame reported, by the frame's identity.
class FrameBounds {
 public:
  // Whether `bounds` differ from the frame's last report (a first report differs); keeps them.
  bool changed(const std::string& frame, const Rect& bounds);
  // The frame went away.
  void forget(const std::string& frame) { bounds_.erase(frame); }

 private:
  std::map<std::string, Rect, std::less<>> bounds_;
};

}  // namespace platform_accessibility
