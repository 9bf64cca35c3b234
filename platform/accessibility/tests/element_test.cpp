#include <gtest/gtest.h>

#include "platform_accessibility/fake.hpp"

namespace platform_accessibility {
namespace {

using fake::FakeNode;

TEST(UIElement, TypedReadsGiveTheValueOrMinusOneOrTheSystemCode) {
  auto node = FakeNode::make();
  node->set("AXRole", Value(std::string("AXTextField")));
  node->set("AXFocused", Value(true));
  node->set("AXBroken", std::unexpected(ax_error::kCannotComplete));
  node->set("AXEmpty", Value());
  UIElement e(node);

  EXPECT_EQ(e.get_attr<std::string>("AXRole"), std::string("AXTextField"));
  EXPECT_EQ(e.get_attr<bool>("AXFocused"), true);
  // A string read as a boolean, and a success without a value, are both -1.
  EXPECT_EQ(e.get_attr<bool>("AXRole").error(), ax_error::kMissing);
  EXPECT_EQ(e.get_attr<std::string>("AXEmpty").error(), ax_error::kMissing);
  // The backend's own codes pass unchanged.
  EXPECT_EQ(e.get_attr<std::string>("AXBroken").error(), ax_error::kCannotComplete);
  EXPECT_EQ(e.get_attr<Array>("AXChildren").error(), ax_error::kNoValue);
}

TEST(UIElement, FrameNeedsARectangle) {
  auto node = FakeNode::make();
  UIElement e(node);
  EXPECT_EQ(e.frame().error(), ax_error::kNoValue);
  node->set("AXFrame", Value(std::string("wide")));
  EXPECT_EQ(e.frame().error(), ax_error::kMissing);
  node->set("AXFrame", Value(Rect{10, 20, 100, 50}));
  EXPECT_EQ(e.frame(), (Rect{10, 20, 100, 50}));
}

TEST(UIElement, ScreenReaderSwitchFallsBackOnlyWhenUnsupported) {
  struct Case {
    AxError manual;
    std::optional<AxError> enhanced;
    AxError result;
    std::vector<std::string> writes;
  };
  const Case cases[] = {
      {ax_error::kSuccess, std::nullopt, ax_error::kSuccess, {"AXManualAccessibility=true"}},
      {ax_error::kAttributeUnsupported,
       ax_error::kSuccess,
       ax_error::kSuccess,
       {"AXManualAccessibility=true", "AXEnhancedUserInterface=true"}},
      {ax_error::kAttributeUnsupported,
       ax_error::kCannotComplete,
       ax_error::kCannotComplete,
       {"AXManualAccessibility=true", "AXEnhancedUserInterface=true"}},
      {ax_error::kCannotComplete,
       std::nullopt,
       ax_error::kCannotComplete,
       {"AXManualAccessibility=true"}},
  };
  for (const auto& c : cases) {
    auto node = FakeNode::make();
    node->set_write_result("AXManualAccessibility", c.manual);
    if (c.enhanced) node->set_write_result("AXEnhancedUserInterface", *c.enhanced);
    EXPECT_EQ(UIElement(node).enable_screen_reader_accessibility(), c.result);
    EXPECT_EQ(node->writes(), c.writes);
  }
}

TEST(UIElement, DebugRenderingShowsRoleAndCornersOrTheErrorCodes) {
  auto node = FakeNode::make();
  node->set("AXRole", Value(std::string("AXWindow")));
  node->set("AXFrame", Value(Rect{10, 20, 100, 50}));
  EXPECT_EQ(frame_corners(Rect{10, 20, 100, 50}), "(10.000, 20.000) - (110.000, 70.000)");
  EXPECT_EQ(debug_string(UIElement(node)),
            "UIElement { role: \"AXWindow\", position: \"(10.000, 20.000) - (110.000, 70.000)\" }");
  auto bare = FakeNode::make();
  bare->set("AXFrame", std::unexpected(ax_error::kAttributeUnsupported));
  EXPECT_EQ(debug_string(UIElement(bare)), "UIElement { role: -25212, position: -25205 }");
}

TEST(UIElement, CopiesShareOneElement) {
  auto node = FakeNode::make();
  UIElement a(node);
  {
    UIElement b = a;
    EXPECT_TRUE(a.same_element(b));
    EXPECT_EQ(node.use_count(), 3);
  }
  EXPECT_EQ(node.use_count(), 2);
  EXPECT_FALSE(a.same_element(UIElement(FakeNode::make())));
}

TEST(FakeSystem, ObserversReceiveWhatTheyRegisteredWhileTheyLive) {
  fake::FakeSystem system;
  std::vector<std::string> seen;
  auto app = system.application(42);
  auto observer = system.create_observer(
      42, [&](const UIElement&, std::string_view name) { seen.emplace_back(name); });
  ASSERT_TRUE(observer);
  EXPECT_EQ((*observer)->add_notification(app, "AXWindowMoved"), ax_error::kSuccess);
  system.fail_notification("AXWindowCreated", ax_error::kNotificationUnsupported);
  EXPECT_EQ((*observer)->add_notification(app, "AXWindowCreated"),
            ax_error::kNotificationUnsupported);
  system.post(42, app, "AXWindowMoved");
  system.post(42, app, "AXWindowCreated");
  system.post(7, app, "AXWindowMoved");
  EXPECT_EQ(seen, std::vector<std::string>{"AXWindowMoved"});
  EXPECT_EQ(system.registrations(), std::vector<std::string>{"observer 42 AXWindowMoved"});
  observer->reset();
  system.post(42, app, "AXWindowMoved");
  EXPECT_EQ(seen.size(), 1u);
  EXPECT_EQ(system.live_observers(42), 0);

  system.fail_observer(9, ax_error::kCannotComplete);
  EXPECT_EQ(system.create_observer(9, {}).error(), ax_error::kCannotComplete);
}

TEST(FakeSystem, TrustChangesReachSubscribersOnlyWhenTheFlagChanges) {
  fake::FakeSystem system;
  int calls = 0;
  auto sub = system.subscribe_trust_changes([&] { ++calls; });
  system.set_trusted(true);
  EXPECT_EQ(calls, 0);
  system.set_trusted(false);
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(system.is_trusted());
  sub.reset();
  system.set_trusted(true);
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace platform_accessibility
