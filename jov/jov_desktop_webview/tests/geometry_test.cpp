// Window geometry on the fake windowing layer: absolute, centred and caret placements on
// one and two monitors, with the answer (is_above, is_clipped) and the calls it makes.
#include <gtest/gtest.h>

#include "fixture.hpp"

namespace jov_desktop {
namespace {

namespace pw = platform_windowing;
using namespace event;
using event::window_event::UpdateWindowGeometry;
using webview::window_id::AUTOCOMPLETE_ID;

// The answer to one geometry request together with the backend calls made while it was handled.
struct Placed {
  WindowGeometryResult result;
  std::vector<std::string> calls;
};

// Each test gets a new Desktop, so neither the monitors nor the stored geometry request carries
// over from one test to the next. The default anchor of {0, 5} is the gap of 5 between caret and
// window in the expected positions below.
class Geometry : public ::testing::Test {
 protected:
  Placed place(std::optional<WindowPosition> position, std::optional<pw::LogicalSize> size,
               std::optional<pw::LogicalSize> anchor = pw::LogicalSize{0, 5},
               bool dry_run = false) {
    auto [tx, rx] = platform_async::unbounded_channel<WindowGeometryResult>();
    d.take_calls();
    d.post(to_window(AUTOCOMPLETE_ID,
                     WindowEvent{UpdateWindowGeometry{std::move(position), size, anchor, dry_run,
                                                      std::move(tx)}}));
    // The receive does not wait: the answer must already be in the channel when post returns. If
    // it is not, the expectation fails and a default result is returned, so the test can go on.
    auto result = rx.try_recv();
    EXPECT_TRUE(result);
    return {result.value_or(WindowGeometryResult{}), d.take_calls()};
  }

  static WindowPosition caret(pw::Position p, pw::Size s, Origin origin = Origin::TopLeft) {
    return WindowPosition{WindowPosition::RelativeToCaret{p, s, origin}};
  }

  // The position the window was moved to (both sets name the same).
  static std::string moved_to(const Placed& placed) {
    // A dry run makes no calls, and this guard keeps the indexing below within the list.
    if (placed.calls.size() < 2) return "not moved";
    // 19 is the length of "set_outer_position " with its trailing space, so what remains is the
    // position alone. The two moves are compared, and a difference shows up as "A then B", which
    // matches no expected position.
    auto first = placed.calls[0].substr(placed.calls[0].find("set_outer_position ") + 19);
    auto second = placed.calls[1].substr(placed.calls[1].find("set_outer_position ") + 19);
    return first == second ? first : first + " then " + second;
  }

  testing::Desktop d;
};

std::string logical(double x, double y) {
  return pw::debug_string(pw::Position(pw::LogicalPosition{x, y}));
}

// The window goes below the caret if it fits: 300 + 20 + 5 = 325. At 1000 it would end at 1025 +
// 140 = 1165, past 1080, so it goes above at 1000 - 5 - 140 = 855. Horizontally, 1800 + 400 passes
// 1920, so x becomes 1520 and the result says clipped; with width 2000 the limit would be -80, and
// x stops at 0.
TEST_F(Geometry, AboveBelowAndClampedOnOneMonitor) {
  d.backend->set_monitors({{"m", {0, 0}, {1920, 1080}, 1.0}});
  const pw::LogicalSize size{400, 140};
  const pw::LogicalSize caret_size{2, 20};
  struct Case {
    const char* what;
    pw::LogicalPosition caret;
    pw::LogicalSize size;
    std::string position;
    WindowGeometryResult result;
  } cases[] = {
      {"room below", {100, 300}, size, logical(100, 325), {false, false}},
      {"near the bottom with room above", {100, 1000}, size, logical(100, 855), {true, false}},
      {"near the right edge", {1800, 300}, size, logical(1520, 325), {false, true}},
      {"wider than the monitor", {100, 300}, {2000, 140}, logical(0, 325), {false, true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto placed = place(caret(c.caret, caret_size), c.size);
    EXPECT_EQ(placed.result, c.result);
    EXPECT_EQ(moved_to(placed), c.position);
  }
}

TEST_F(Geometry, NoRoomEitherSideGoesBelowAndIsKeptOnTheMonitor) {
  d.backend->set_monitors({{"short", {0, 0}, {1000, 200}, 1.0}});
  auto placed =
      place(caret(pw::LogicalPosition{10, 100}, pw::LogicalSize{2, 20}), pw::LogicalSize{300, 140});
  // Below, the window would end at 125 + 140 = 265, past 200; above, it would start at 100 - 5 -
  // 140 = -45. With neither side free the answer is "not above", and the vertical limiting is not
  // reported as clipped.
  EXPECT_EQ(placed.result, (WindowGeometryResult{false, false}));
  EXPECT_EQ(moved_to(placed), logical(10, 60));  // 125 limited to 200 - 140: over the caret
}

TEST_F(Geometry, TheTerminalWindowsFrameCanSendTheWindowAbove) {
  d.backend->set_monitors({{"m", {0, 0}, {1920, 1080}, 1.0}});
  // The numbers 40 and 7 must agree between this element, the workspace's window list and the
  // active window, so that all three describe the same terminal.
  auto element = platform_accessibility::fake::FakeNode::make(40);
  element->set_window_number(7);
  d.services.workspace->set_windows(
      {platform_workspace::test_window(7, 40, 0, 0, 800, 400, platform_workspace::layer::kNormal)});
  d.manager.platform_state().set_active_window(platform::PlatformWindowImpl{
      7, platform_accessibility::UIElement(element), std::nullopt, "org.gnome.Terminal", 40});
  auto placed = place(caret(pw::LogicalPosition{100, 300}, pw::LogicalSize{2, 20}),
                      pw::LogicalSize{400, 140});
  // The monitor has plenty of room, but the terminal's frame ends at 400 and the window below the
  // caret would reach 325 + 140 = 465. It goes above instead, at 300 - 5 - 140 = 155.
  EXPECT_EQ(placed.result, (WindowGeometryResult{true, false}));
  EXPECT_EQ(moved_to(placed), logical(100, 155));
}

TEST_F(Geometry, TwoMonitorsWithScaleTwo) {
  // The primary monitor at scale 2 (1920 x 1080 points); a second one at scale 1 to its
  // right, taller and starting higher.
  d.backend->set_monitors(
      {{"primary", {0, 0}, {3840, 2160}, 2.0}, {"side", {1920, -500}, {1920, 2000}, 1.0}});
  const pw::LogicalSize size{400, 140};
  // The physical caret is halved to 200, 200 with height 20, giving y = 200 + 20 + 5 = 225. The
  // side monitor ends at 1920 + 1920 = 3840, so x is limited to 3840 - 400 = 3440 and reported as
  // clipped. The bottom-left caret has its top at -340, giving -340 + 25 = -315, which is valid
  // because that monitor starts at -500. Off every monitor no scale applies: 9000 + 40 + 5 = 9045.
  struct Case {
    const char* what;
    WindowPosition position;
    std::string moved;
    WindowGeometryResult result;
  } cases[] = {
      {"a physical caret on the primary is halved",
       caret(pw::PhysicalPosition{400, 400}, pw::PhysicalSize{4, 40}),
       logical(200, 225),
       {false, false}},
      {"a logical caret on the side monitor",
       caret(pw::LogicalPosition{3700, 300}, pw::LogicalSize{2, 20}),
       logical(3440, 325),
       {false, true}},
      {"bottom-left flips with the primary's height",
       caret(pw::LogicalPosition{2000, 1400}, pw::LogicalSize{2, 20}, Origin::BottomLeft),
       logical(2000, -315),
       {false, false}},  // top of the caret: 1080 - 1400 - 20 = -340
      {"on no monitor: unlimited, numbers taken as they are",
       caret(pw::PhysicalPosition{9000, 9000}, pw::PhysicalSize{4, 40}),
       logical(9000, 9045),
       {false, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto placed = place(c.position, size);
    EXPECT_EQ(placed.result, c.result);
    EXPECT_EQ(moved_to(placed), c.moved);
  }
}

// An absolute position is passed on in the unit it came in, here physical, without conversion. The
// full call list fixes the order, which the other tests rely on when they read the first two calls
// as moves.
TEST_F(Geometry, TheCallsAreTwoMovesThenTheSizeAfterTheEvent) {
  auto placed = place(WindowPosition{WindowPosition::Absolute{pw::PhysicalPosition{10, 20}}},
                      pw::LogicalSize{300, 100});
  auto w = "window " + std::to_string(d.manager.windows_by_id().at(AUTOCOMPLETE_ID)->window().id());
  EXPECT_EQ(placed.calls,
            (std::vector<std::string>{
                w + " set_outer_position Physical(PhysicalPosition { x: 10, y: 20 })",
                w + " set_outer_position Physical(PhysicalPosition { x: 10, y: 20 })",
                w + " set_inner_size Logical(LogicalSize { width: 300.0, height: 100.0 })"}));
  EXPECT_EQ(placed.result, (WindowGeometryResult{false, false}));
}

TEST_F(Geometry, DryRunsAndRequestsWithoutAPositionUseTheStoredRequest) {
  d.backend->set_monitors({{"m", {0, 0}, {1920, 1080}, 1.0}});
  // The stored width of 100 fits at 1800, since it ends at 1900, while the 400 asked for next
  // would not. That difference shows which size was used.
  place(caret(pw::LogicalPosition{1800, 300}, pw::LogicalSize{2, 20}), pw::LogicalSize{100, 140});
  // A dry run with a wider size answers for the stored size and moves nothing.
  auto dry = place(std::nullopt, pw::LogicalSize{400, 140}, std::nullopt, true);
  // With the width of 400 the answer would have been clipped, so false here means the stored size
  // was used.
  EXPECT_EQ(dry.result, (WindowGeometryResult{false, false}));
  EXPECT_TRUE(dry.calls.empty());
  // The next real call without a size still uses the stored size, at the last caret.
  auto again = place(std::nullopt, std::nullopt, std::nullopt);
  // Width 400 would have moved x to 1520; staying at 1800 shows that the dry run did not replace
  // the stored size.
  EXPECT_EQ(moved_to(again), logical(1800, 325));
  // After an absolute request, a request without a position goes back there with a new size.
  place(WindowPosition{WindowPosition::Absolute{pw::LogicalPosition{5, 6}}}, std::nullopt);
  auto resized = place(std::nullopt, pw::LogicalSize{50, 60});
  EXPECT_EQ(moved_to(resized), logical(5, 6));
  // The size is set after both moves, so it is the last call.
  EXPECT_NE(resized.calls.back().find("width: 50.0, height: 60.0"), std::string::npos);
}

TEST_F(Geometry, CenteredOnTheWindowsMonitor) {
  // The monitor is set on the window itself, since centring uses the one the window is on. It
  // starts at x = 1920, so the result is 1920 + 960 - 200 = 2680 across and 540 - 100 = 440 down.
  d.window(AUTOCOMPLETE_ID).set_monitor(pw::Monitor{"m", {1920, 0}, {1920, 1080}, 1.0});
  auto placed = place(WindowPosition{WindowPosition::Centered{}}, pw::LogicalSize{400, 200});
  EXPECT_EQ(placed.result, (WindowGeometryResult{false, false}));
  EXPECT_EQ(moved_to(placed), logical(1920 + 960 - 200, 540 - 100));
}

// With height 140 the window ends at 725 + 140 = 865 and stays below. With the setting at 400 the
// check gives 725 + 400 = 1125, past 1080, so it goes above, yet it is placed with its real
// height: 700 - 5 - 140 = 555.
TEST_F(Geometry, TheAssumedHeightChangesOnlyTheDecision) {
  d.backend->set_monitors({{"m", {0, 0}, {1920, 1080}, 1.0}});
  auto at = caret(pw::LogicalPosition{100, 700}, pw::LogicalSize{2, 20});
  EXPECT_EQ(place(at, pw::LogicalSize{400, 140}).result.is_above, false);
  // The setting is changed between two requests on the same window, so it has to take effect
  // without the window being rebuilt.
  d.home.write_settings({{"autocomplete.height", 400}});
  auto placed = place(at, pw::LogicalSize{400, 140});
  EXPECT_EQ(placed.result.is_above, true);
  EXPECT_EQ(moved_to(placed), logical(100, 555));  // the window's own height, 140, places it
}

}  // namespace
}  // namespace jov_desktop
