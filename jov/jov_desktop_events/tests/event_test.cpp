// The event vocabulary: rectangles, ids, names and debug forms.
#include "jov_desktop/event.hpp"

#include <gtest/gtest.h>

namespace jov_desktop {
namespace {

namespace pw = platform_windowing;
using namespace event;
using namespace event::window_event;

TEST(Rect, ContainsWithBothEdgesInsideInLogicalUnits) {
  utils::Rect physical{pw::PhysicalPosition{100, 100},
                       pw::PhysicalSize{200, 200}};  // logical 50..150 at scale 2
  utils::Rect logical{pw::LogicalPosition{0, 0}, pw::LogicalSize{10, 10}};
  struct Case {
    const utils::Rect& rect;
    pw::Position point;
    double scale;
    bool inside;
  } cases[] = {
      {physical, pw::LogicalPosition{150, 150}, 2, true},
      {physical, pw::LogicalPosition{50, 50}, 2, true},
      {physical, pw::PhysicalPosition{301, 200}, 2, false},  // logical 150.5
      {physical, pw::PhysicalPosition{300, 300}, 2, true},
      {physical, pw::LogicalPosition{49.9, 100}, 2, false},
      {physical, pw::LogicalPosition{150, 150}, 1, true},  // 100..300 at scale 1
      {logical, pw::LogicalPosition{10, 10}, 3, true},     // logical values ignore the scale
      {logical, pw::LogicalPosition{11, 10}, 3, false},
      {logical, pw::PhysicalPosition{30, 30}, 3, true},
      {logical, pw::PhysicalPosition{31, 0}, 3, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.rect.contains(c.point, c.scale), c.inside)
        << pw::debug_string(c.point) << " scale " << c.scale;
  }
}

TEST(EventVocabulary, IdsNamesAndDebugForms) {
  std::string owned = "dashboard";
  EXPECT_EQ(WindowId(owned), webview::window_id::DASHBOARD_ID);
  EXPECT_EQ(std::hash<WindowId>{}(WindowId(owned)),
            std::hash<WindowId>{}(webview::window_id::DASHBOARD_ID));
  EXPECT_EQ(WindowId("a\"b").debug(), "WindowId(\"a\\\"b\")");
  EXPECT_EQ(display(EmitEventName::Notification), "JovProtoMessageReceived");
  EXPECT_EQ(display(EmitEventName::ProtoMessageReceived), "JovProtoMessageReceived");
  EXPECT_EQ(display(EmitEventName::GlobalErrorOccurred), "JovGlobalErrorOccurred");

  EXPECT_EQ(debug_string(to_window(
                webview::window_id::DASHBOARD_ID,
                WindowEvent{Batch{{WindowEvent{Show{}}, WindowEvent{SetEnabled{true}}}}})),
            "WindowEvent { window_id: WindowId(\"dashboard\"), window_event: Batch([Show, "
            "SetEnabled(true)]) }");
  EXPECT_EQ(debug_string(WindowEvent{Emit{EmitEventName::GlobalErrorOccurred, "x\ny"}}),
            "Emit { event_name: GlobalErrorOccurred, payload: \"x\\ny\" }");
  EXPECT_EQ(debug_string(WindowEvent{UpdateWindowGeometry{
                WindowPosition{WindowPosition::RelativeToCaret{
                    pw::PhysicalPosition{1, 2}, pw::LogicalSize{3, 4}, Origin::BottomLeft}},
                std::nullopt, pw::LogicalSize{0, 8}, true, std::nullopt}}),
            "UpdateWindowGeometry { position: Some(RelativeToCaret { caret_position: "
            "Physical(PhysicalPosition { x: "
            "1, y: 2 }), caret_size: Logical(LogicalSize { width: 3.0, height: 4.0 }), origin: "
            "BottomLeft }), size: "
            "None, anchor: Some(Logical(LogicalSize { width: 0.0, height: 8.0 })), dry_run: true, "
            "tx: None }");
  EXPECT_EQ(debug_string(exit_with(3)), "ControlFlow(ExitWithCode(3))");
}

}  // namespace
}  // namespace jov_desktop
