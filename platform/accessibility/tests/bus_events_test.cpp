#include "platform_accessibility/bus_events.hpp"

#include <gtest/gtest.h>

namespace platform_accessibility {
namespace {

// One bus event reaches an observer once, under the first notification it registered that
// the event stands for.
TEST(BusEvents, AnEventIsHeardOnceUnderTheFirstNotificationItStandsFor) {
  const std::set<std::string> all{"AXFocusedWindowChanged", "AXWindowMoved", "AXWindowResized",
                                  "AXUIElementDestroyed", "AXWindowCreated"};
  struct Case {
    const char* type;
    std::set<std::string> registered;
    std::optional<std::string> heard;
  } cases[] = {
      {"object:bounds-changed", all, "AXWindowMoved"},
      {"object:bounds-changed:detail", all, "AXWindowMoved"},
      {"object:bounds-changed", {"AXWindowResized"}, "AXWindowResized"},
      {"object:bounds-changed", {"AXFocusedWindowChanged"}, std::nullopt},
      {"window:activate", all, "AXFocusedWindowChanged"},
      {"window:create", all, "AXWindowCreated"},
      {"window:destroy", all, "AXUIElementDestroyed"},
      {"object:text-changed:insert", all, std::nullopt},
      {"object:bounds", all, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    EXPECT_EQ(notification_for(c.type, c.registered), c.heard);
  }
}

// A frame that reports the bounds it had (GNOME Terminal does, as its scroll bar changes)
// moved nothing; one that went away starts afresh.
TEST(BusEvents, OnlyChangedFrameBoundsCount) {
  FrameBounds frames;
  struct Step {
    const char* what;
    const char* frame;
    Rect bounds;
    bool changed;
  } steps[] = {
      {"a first report", "a", {0, 0, 800, 600}, true},
      {"the same bounds", "a", {0, 0, 800, 600}, false},
      {"moved", "a", {10, 0, 800, 600}, true},
      {"resized", "a", {10, 0, 800, 700}, true},
      {"another frame with the first's bounds", "b", {10, 0, 800, 700}, true},
      {"the first frame unchanged", "a", {10, 0, 800, 700}, false},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.what);
    EXPECT_EQ(frames.changed(s.frame, s.bounds), s.changed);
  }
  frames.forget("a");
  EXPECT_TRUE(frames.changed("a", {10, 0, 800, 700}));
}

}  // namespace
}  // namespace platform_accessibility
