// The platform layer on the fake accessibility system, workspace and windowing layer:
// caret following by terminal kind, the focused external window, the enablement decision,
// trust, and the accessibility broadcast.
#include <gtest/gtest.h>

#include <base_error/result.hpp>
#include <type_traits>

#include "fixture.hpp"
#include "jov_desktop/platform/access.hpp"
#include "jov_desktop/platform/tasks.hpp"
#include "jov_log/testing.hpp"
#include "test_support/wait.hpp"

namespace jov_desktop {
namespace {

namespace ax = platform_accessibility;
namespace pw = platform_windowing;
namespace pb = platform::platform_bound;
using ax::fake::FakeNode;
using event::Event;
using webview::window_id::AUTOCOMPLETE_ID;
using webview::window_id::DASHBOARD_ID;

std::string logical(double x, double y) {
  return pw::debug_string(pw::Position(pw::LogicalPosition{x, y}));
}

class Platform : public ::testing::Test {
 protected:
  Platform() {
    d.backend->set_monitors({{"m", {0, 0}, {1920, 1080}, 1.0}});
    d.services.workspace->set_windows({platform_workspace::test_window(
        7, 40, 0, 0, 1920, 1080, platform_workspace::layer::kNormal, "term")});
    window_node->set_window_number(7);
    window_node->set("AXRole", ax::Value("AXWindow"));
    d.post(Event{platform::PlatformBoundEvent{pb::Initialize{}}});
  }

  template <class T>
  void post(T e) {
    d.post(Event{platform::PlatformBoundEvent{
        platform::PlatformBoundEvent::Variant(std::in_place_type<T>, std::move(e))}});
  }

  // Pumps until `done` holds (tasks on the runtime post later).
  template <class F>
  bool pump_until(F done) {
    return test_support::wait_until([&] {
      d.pump();
      return done();
    });
  }

  // Focuses a text element whose caret sits at (x, y), 18 high.
  void focus_text_at(double x, double y, double width = 9, double height = 18) {
    auto text = FakeNode::make(40);
    text->set("AXSelectedTextRange", ax::Value(ax::Range{3, 0}));
    text->set_parameterized(
        [x, y, width, height](std::string_view,
                              const ax::Value&) -> base_error::Result<ax::Value, ax::AxError> {
          return ax::Value(ax::Rect{x, y, width, height});
        });
    d.services.accessibility->set_focused(ax::UIElement(text));
  }

  void activate(std::string bundle_id) {
    d.manager.platform_state().set_active_window(platform::PlatformWindowImpl{
        7, ax::UIElement(window_node), std::nullopt, std::move(bundle_id), 40});
  }

  std::vector<std::string> autocomplete_moves() {
    std::vector<std::string> out;
    auto id = std::to_string(d.window(AUTOCOMPLETE_ID).id());
    for (const auto& call : d.take_calls()) {
      auto at = call.find("set_outer_position ");
      if (call.starts_with("window " + id + " ") && at != std::string::npos)
        out.push_back(call.substr(at + 19));
    }
    return out;
  }

  testing::Desktop d;
  std::shared_ptr<FakeNode> window_node = FakeNode::make(40);
};

TEST_F(Platform, WithoutAnActiveWindowNothingMoves) {
  jov_log::testing::Capture capture;
  d.take_calls();
  post(pb::EditBufferChanged{});
  post(pb::CaretPositionUpdateRequested{});
  EXPECT_TRUE(autocomplete_moves().empty());
  auto edits = capture.find("Failed to refresh window position", jov_log::Level::Error);
  ASSERT_EQ(edits.size(), 1u);
  EXPECT_EQ(edits[0].fields.at(0).value, "No active window");
  EXPECT_EQ(capture.find("Failed to refresh window position", jov_log::Level::Debug).size(), 1u);
}

TEST_F(Platform, ASelectedTextTerminalPutsTheWindowBelowItsCaret) {
  focus_text_at(300, 400);
  activate("org.gnome.Terminal");
  jov_log::testing::Capture capture("jov_desktop::platform=debug");
  d.take_calls();
  post(pb::EditBufferChanged{});
  // The caret rectangle becomes a caret-relative position with the top-left origin, 10 wide.
  auto updates = capture.find("Sending caret update");
  ASSERT_EQ(updates.size(), 1u);
  EXPECT_NE(updates[0].message.find("x: 300"), std::string::npos) << updates[0].message;
  EXPECT_NE(updates[0].message.find("width: 10"), std::string::npos) << updates[0].message;
  EXPECT_EQ(autocomplete_moves(), (std::vector<std::string>{logical(300, 418), logical(300, 418)}));

  // A caret near the bottom of the screen sends the window above it.
  focus_text_at(300, 1000);
  post(pb::CaretPositionUpdateRequested{});
  auto moves = autocomplete_moves();
  ASSERT_FALSE(moves.empty());
  auto h = d.window(AUTOCOMPLETE_ID).inner_size().height;
  EXPECT_EQ(moves.front(), logical(300, 1000 - h));
}

TEST_F(Platform, CaretFailuresPostNothing) {
  activate("org.gnome.Terminal");
  struct Case {
    const char* what;
    std::function<void()> set_up;
  } cases[] = {
      {"zero bounds", [&] { focus_text_at(0, 0, 0, 0); }},
      {"a real selection",
       [&] {
         focus_text_at(300, 400);
         auto text = FakeNode::make(40);
         text->set("AXSelectedTextRange", ax::Value(ax::Range{3, 4}));
         d.services.accessibility->set_focused(ax::UIElement(text));
       }},
      {"no focused element", [&] { d.services.accessibility->set_focused(std::nullopt); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.set_up();
    jov_log::testing::Capture capture;
    d.take_calls();
    post(pb::EditBufferChanged{});
    EXPECT_TRUE(autocomplete_moves().empty());
    auto errors = capture.find("Failed to refresh window position", jov_log::Level::Error);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].fields.at(0).value, "Failed to get cursor position");
  }
}

TEST_F(Platform, InputMethodTerminalsAreLeftToTheInputMethod) {
  focus_text_at(300, 400);
  activate("kitty");
  jov_log::testing::Capture capture;
  d.take_calls();
  post(pb::EditBufferChanged{});
  EXPECT_TRUE(autocomplete_moves().empty());
  EXPECT_TRUE(capture.contains("Sending notif com.orvane.lanternscribe.edit_buffer_updated"));
  EXPECT_TRUE(capture.find("Failed to refresh window position").empty());
}

TEST_F(Platform, AnXTermCaretIsFoundOnceAndFollowedThroughTheCachedPath) {
  auto caret = FakeNode::make(40);
  caret->set("AXRole", ax::Value("AXTextField"));
  caret->set("AXFocused", ax::Value(true));
  caret->set("AXDOMClassList", ax::Value(ax::Array{ax::Value("xterm-helper-textarea")}));
  caret->set("AXFrame", ax::Value(ax::Rect{500, 200, 1, 17}));
  auto web = FakeNode::make(40);
  web->set("AXRole", ax::Value("AXWebArea"));
  web->set_children({caret});
  window_node->set_children({web});
  activate("code");

  d.take_calls();
  post(pb::EditBufferChanged{});
  EXPECT_EQ(autocomplete_moves().front(), logical(500, 217));
  auto cache = d.manager.platform_state().active_window()->x_term_tree_cache;
  ASSERT_TRUE(cache);
  EXPECT_EQ(cache->size(), 3u);  // caret, web area, window

  // The next refresh starts at the cached caret and touches nothing above it.
  int window_reads = window_node->reads();
  jov_log::testing::Capture capture("jov_desktop::platform=debug");
  caret->set("AXFrame", ax::Value(ax::Rect{520, 200, 1, 17}));
  post(pb::CaretPositionUpdateRequested{});
  EXPECT_EQ(autocomplete_moves().front(), logical(520, 217));
  EXPECT_EQ(window_node->reads(), window_reads);
  EXPECT_TRUE(capture.contains("About to walk through 3"));
  EXPECT_EQ(d.manager.platform_state().active_window()->x_term_tree_cache->size(), 3u);

  // When the caret loses the focus nothing is found and the cache goes.
  caret->set("AXFocused", ax::Value(false));
  post(pb::CaretPositionUpdateRequested{});
  EXPECT_TRUE(autocomplete_moves().empty());
  EXPECT_FALSE(d.manager.platform_state().active_window()->x_term_tree_cache);
}

// The window's own walk: the rectangle of the caret element, the path cached found or not.
TEST_F(Platform, AnXTermWindowFindsItsCaretRectangleItself) {
  auto caret = FakeNode::make(40);
  caret->set("AXRole", ax::Value("AXTextField"));
  caret->set("AXFocused", ax::Value(true));
  caret->set("AXDOMClassList", ax::Value(ax::Array{ax::Value("xterm-helper-textarea")}));
  window_node->set_children({caret});
  platform::PlatformWindowImpl window{7, ax::UIElement(window_node), std::nullopt, "code", 40};

  EXPECT_FALSE(window.get_x_term_cursor_elem());  // a path, but its caret has no frame
  ASSERT_TRUE(window.x_term_tree_cache);
  EXPECT_EQ(window.x_term_tree_cache->size(), 2u);  // caret, window

  caret->set("AXFrame", ax::Value(ax::Rect{500, 200, 1, 17}));
  const auto rect = window.get_x_term_cursor_elem();
  ASSERT_TRUE(rect);
  EXPECT_EQ(rect->x, 500);
  EXPECT_EQ(rect->height, 17);

  caret->set("AXFocused", ax::Value(false));
  EXPECT_FALSE(window.get_x_term_cursor_elem());
  EXPECT_FALSE(window.x_term_tree_cache);
}

TEST_F(Platform, FocusedExternalWindowsAreKeptOnlyAtTheNormalLayer) {
  auto& ac = *d.manager.windows_by_id().at(AUTOCOMPLETE_ID);
  d.post(event::to_window(AUTOCOMPLETE_ID,
                          event::WindowEvent{event::window_event::SetEnabled{false}}));
  // The autocomplete window exists: each focus change logs the layer it found.
  struct Case {
    const char* what;
    std::int64_t layer;
    bool known;
    bool stored;
    const char* level_log;
  } cases[] = {
      {"a floating window", platform_workspace::layer::kFloating, true, false,
       "Setting window level to Some(3)"},
      {"no window information", 0, false, false, "Setting window level to None"},
      {"a normal window", platform_workspace::layer::kNormal, true, true,
       "Setting window level to Some(0)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    jov_log::testing::Capture logs;
    d.manager.platform_state().set_active_window(std::nullopt);
    auto node = FakeNode::make(41);
    node->set("AXRole", ax::Value("AXWindow"));
    node->set_window_number(c.known ? 9u : 99u);
    d.services.workspace->set_windows(
        {platform_workspace::test_window(9, 41, 0, 0, 0, 0, c.layer)});
    post(pb::ExternalWindowFocusChanged{platform::PlatformWindowImpl{
        9, ax::UIElement(node), std::nullopt, "org.gnome.Terminal", 41}});
    EXPECT_EQ(d.manager.platform_state().active_window().has_value(), c.stored);
    auto levels = logs.find("Setting window level to", jov_log::Level::Debug);
    ASSERT_EQ(levels.size(), 1u);
    EXPECT_EQ(levels[0].message, c.level_log);
    if (c.stored) {
      // The enablement task decides on the runtime: a trusted session and a known terminal.
      EXPECT_TRUE(pump_until([&] { return ac.enabled(); }));
    } else {
      EXPECT_FALSE(ac.enabled());
    }
  }

  // The owner's window goes away: the slot empties and the autocomplete window hides.
  d.window(AUTOCOMPLETE_ID).show();
  post(pb::WindowDestroyed{{"other", 1}});
  EXPECT_TRUE(d.manager.platform_state().active_window());
  post(pb::WindowDestroyed{{"org.gnome.Terminal", 41}});
  EXPECT_FALSE(d.manager.platform_state().active_window());
}

TEST_F(Platform, FocusChangesOfTrackedApplicationsReachTheLoop) {
  // A terminal that runs before the observer starts is tracked once the loop initialises.
  d.services.workspace->set_applications({{"org.gnome.Terminal", 40, "Terminal"}});
  post(pb::Initialize{});
  d.window(AUTOCOMPLETE_ID).show();
  auto unnumbered = FakeNode::make(40);
  d.services.accessibility->post(40, ax::UIElement(unnumbered), "AXFocusedWindowChanged");
  // A window whose number cannot be read only hides the autocomplete window.
  EXPECT_TRUE(pump_until([&] { return !d.window(AUTOCOMPLETE_ID).is_visible(); }));
  EXPECT_FALSE(d.manager.platform_state().active_window());

  d.services.accessibility->post(40, ax::UIElement(window_node), "AXFocusedWindowChanged");
  ASSERT_TRUE(pump_until([&] { return d.manager.platform_state().active_window().has_value(); }));
  EXPECT_EQ(d.manager.platform_state().active_window()->window_id, 7u);
  EXPECT_EQ(d.manager.platform_state().active_window()->bundle_id, "org.gnome.Terminal");

  // Moving the window asks for the caret again, which follows.
  focus_text_at(300, 400);
  d.take_calls();
  d.services.workspace->emit(platform_workspace::workspace_event::WindowMoved{
      platform_workspace::test_window(7, 40, 10, 10, 800, 600)});
  EXPECT_TRUE(pump_until([&] { return !autocomplete_moves().empty(); }));
}

// A tracked terminal's window reports changes in its caret's reads: what the fixture below
// sets up, reports and counts.
class TrackedTerminal : public Platform {
 protected:
  // GNOME Terminal, tracked, its window 7 focused and its caret at (300, 400).
  void SetUp() override {
    d.services.workspace->set_applications({{"org.gnome.Terminal", 40, "Terminal"}});
    post(pb::Initialize{});
    d.services.accessibility->post(40, ax::UIElement(window_node), "AXFocusedWindowChanged");
    ASSERT_TRUE(pump_until([&] { return d.manager.platform_state().active_window().has_value(); }));
    focus_text_at(300, 400);
  }

  void wm_moved() {
    d.services.workspace->emit(platform_workspace::workspace_event::WindowMoved{kWindow});
  }
  void wm_resized() {
    d.services.workspace->emit(platform_workspace::workspace_event::WindowResized{kWindow});
  }
  void bus_moved() {
    d.services.accessibility->post(40, ax::UIElement(window_node), "AXWindowMoved");
  }

  // Runs everything the reports so far asked for: a focus report without a window number only
  // hides the autocomplete window, and it comes through the same queue after them.
  void settle() {
    d.window(AUTOCOMPLETE_ID).show();
    d.services.accessibility->post(40, ax::UIElement(unnumbered_), "AXFocusedWindowChanged");
    ASSERT_TRUE(pump_until([&] { return !d.window(AUTOCOMPLETE_ID).is_visible(); }));
  }

  struct Case {
    const char* what;
    std::vector<std::function<void()>> reports;
    std::size_t refreshes;
  };

  const platform_workspace::WindowRecord kWindow =
      platform_workspace::test_window(7, 40, 10, 10, 800, 600);

 private:
  std::shared_ptr<FakeNode> unnumbered_ = FakeNode::make(40);
};

// Each change of a tracked terminal's window refreshes the caret once, whichever layers report
// it; a change reported after the refresh read the caret refreshes again. (One bounds-changed
// event of the accessibility bus reaches the window server as one notification: see the bus
// events' tests.)
TEST_F(TrackedTerminal, OneWindowChangeRefreshesTheCaretOnce) {
  jov_log::testing::Capture* capture = nullptr;
  const auto refreshed = [&] {
    ASSERT_TRUE(pump_until([&] { return !capture->find("Sending caret update").empty(); }));
  };
  const auto moved = [&] { wm_moved(); };
  const auto resized = [&] { wm_resized(); };
  const auto bus = [&] { bus_moved(); };
  const Case cases[] = {
      {"the accessibility bus reports a frame's new bounds", {bus}, 1},
      {"the window manager reports a move", {moved}, 1},
      {"the window manager reports a resize", {resized}, 1},
      {"one change moves and resizes the window", {moved, resized}, 1},
      {"the bus and the window manager report one move", {bus, moved}, 1},
      {"the window manager and the bus report one move", {moved, bus}, 1},
      {"a second move after the caret was read", {bus, moved, refreshed, moved, bus}, 2},
      {"another process's window moves",
       {[&] {
         d.services.workspace->emit(platform_workspace::workspace_event::WindowMoved{
             platform_workspace::test_window(8, 555, 0, 0, 10, 10)});
       }},
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    jov_log::testing::Capture case_capture;
    capture = &case_capture;
    for (const auto& report : c.reports) report();
    ASSERT_NO_FATAL_FAILURE(settle());
    EXPECT_EQ(case_capture.find("Sending caret update").size(), c.refreshes);
  }
}

// The window manager reports a move before the terminal knows its new place, so its move asks
// for the caret once more when the window has stood still (the workspace's delayed tasks): the
// last move of a drag only, and nothing more for a move the terminal reported itself.
TEST_F(TrackedTerminal, AWindowManagersMoveAsksForTheCaretAgainOnceTheWindowStandsStill) {
  d.services.workspace->run_later_tasks();
  const Case cases[] = {
      {"one move of the window manager's", {[&] { wm_moved(); }}, 2},
      {"a drag: two moves, each after the caret was read",
       {[&] { wm_moved(); }, [&] { wm_moved(); }},
       3},
      {"a move the terminal reported itself", {[&] { bus_moved(); }}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    jov_log::testing::Capture capture;
    std::size_t expected = 0;
    for (const auto& report : c.reports) {
      report();
      ++expected;
      ASSERT_TRUE(
          pump_until([&] { return capture.find("Sending caret update").size() == expected; }));
    }
    d.services.workspace->run_later_tasks();
    ASSERT_NO_FATAL_FAILURE(settle());
    EXPECT_EQ(capture.find("Sending caret update").size(), c.refreshes);
  }
}

TEST_F(Platform, EnablementPerTerminalKindTrustAndSettings) {
  using jov_util::terminal::Terminal;
  struct Case {
    const char* what;
    std::optional<Terminal> terminal;
    nlohmann::json settings;
    bool trusted;
    bool want;
  } cases[] = {
      {"no terminal", std::nullopt, nlohmann::json::object(), true, false},
      {"a selected-text terminal", Terminal(Terminal::Kind::GnomeTerminal),
       nlohmann::json::object(), true, true},
      {"an xterm.js editor", Terminal(Terminal::Kind::VSCode), nlohmann::json::object(), true,
       true},
      {"its integration disabled",
       Terminal(Terminal::Kind::GnomeTerminal),
       {{"integrations.gnome-terminal.disabled", true}},
       true,
       false},
      {"another integration disabled",
       Terminal(Terminal::Kind::GnomeTerminal),
       {{"integrations.kitty.disabled", true}},
       true,
       true},
      {"autocomplete disabled",
       Terminal(Terminal::Kind::Konsole),
       {{"autocomplete.disable", true}},
       true,
       false},
      {"an input-method terminal without the input method", Terminal(Terminal::Kind::Kitty),
       nlohmann::json::object(), true, false},
      {"accessibility off", Terminal(Terminal::Kind::GnomeTerminal), nlohmann::json::object(),
       false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    d.home.write_settings(c.settings);
    d.services.accessibility->set_trusted(c.trusted);
    EXPECT_EQ(platform::tasks::autocomplete_enabled_for(c.terminal, 40, *d.services.accessibility),
              c.want);
  }
  // A window that exposes nothing over accessibility has no caret to follow.
  d.home.write_settings(nlohmann::json::object());
  d.services.accessibility->set_trusted(true);
  EXPECT_FALSE(platform::tasks::autocomplete_enabled_for(Terminal(Terminal::Kind::GnomeTerminal),
                                                         40, *d.services.accessibility, false));
}

// The autocomplete window shows only at a caret of the window that has the focus: once the
// focus went elsewhere (to a window the workspace knows nothing of, or to one whose caret
// cannot be found), the last caret is another window's and is never used again.
TEST_F(Platform, TheCaretOfAWindowThatLostTheFocusIsNeverReused) {
  namespace we = event::window_event;
  const auto edit = [&] {
    post(pb::EditBufferChanged{});
    d.post(event::to_window(AUTOCOMPLETE_ID, event::WindowEvent{we::Show{}}));
    d.pump();
  };
  const auto hide = [&] {
    d.post(event::to_window(AUTOCOMPLETE_ID, event::WindowEvent{we::Hide{}}));
    d.pump();
  };
  activate("org.gnome.Terminal");
  focus_text_at(300, 400);
  edit();
  ASSERT_TRUE(pump_until([&] { return d.window(AUTOCOMPLETE_ID).is_visible(); }));
  hide();

  // A window the workspace has no record of takes the focus.
  auto unknown = FakeNode::make(51);
  unknown->set_window_number(99);
  post(pb::ExternalWindowFocusChanged{
      platform::PlatformWindowImpl{99, ax::UIElement(unknown), std::nullopt, "XTerm", 51}});
  edit();
  EXPECT_FALSE(d.window(AUTOCOMPLETE_ID).is_visible());
  EXPECT_FALSE(d.manager.platform_state().active_window());

  // The terminal has the focus again but its caret cannot be read: still hidden.
  activate("org.gnome.Terminal");
  d.services.accessibility->set_focused(std::nullopt);
  edit();
  EXPECT_FALSE(d.window(AUTOCOMPLETE_ID).is_visible());
  // Once its caret is known again, the window shows there.
  focus_text_at(500, 300);
  edit();
  EXPECT_TRUE(pump_until([&] { return d.window(AUTOCOMPLETE_ID).is_visible(); }));
}

// Tests run outside a bundle: no bundle, and so no executable of one (the rule is
// jov_util's, tested there).
TEST(BundleExecutable, NoneOutsideABundle) {
  EXPECT_EQ(platform::get_bundle_path(), std::nullopt);
  EXPECT_EQ(platform::get_bundle_path_for_executable("sh"), std::nullopt);
}

// The focus goes to a terminal without accessibility (xterm): the window manager's change
// hides the autocomplete window, the terminal becomes the active window (by its number,
// process and class) with the window disabled, and an edit of its session does not move the
// window to the caret of the terminal that had the focus before, whose element the
// accessibility layer still reports as focused.
TEST_F(Platform, FocusToAWindowWithoutAccessibility) {
  namespace we = platform_workspace::workspace_event;
  auto& ac = *d.manager.windows_by_id().at(AUTOCOMPLETE_ID);
  const platform_workspace::Application xterm{"XTerm", 50, "xterm"};
  d.services.workspace->set_applications({{"org.gnome.Terminal", 40, "Terminal"}, xterm});
  post(pb::Initialize{});
  d.services.workspace->run_later_tasks();
  activate("org.gnome.Terminal");
  focus_text_at(300, 400);
  post(pb::EditBufferChanged{});
  d.post(event::to_window(AUTOCOMPLETE_ID, event::WindowEvent{event::window_event::Show{}}));
  ASSERT_TRUE(pump_until([&] { return d.window(AUTOCOMPLETE_ID).is_visible(); }));

  auto window = platform_workspace::test_window(11, 50, 900, 600, 400, 200);
  d.services.workspace->set_windows(
      {platform_workspace::test_window(7, 40, 0, 0, 1920, 1080), window});
  d.services.workspace->set_active_window(window);
  d.services.workspace->emit(we::ActiveWindowChanged{window});
  EXPECT_TRUE(pump_until([&] { return !d.window(AUTOCOMPLETE_ID).is_visible(); }));
  d.services.workspace->run_later_tasks();  // the focus-check delay
  ASSERT_TRUE(pump_until([&] {
    auto active = d.manager.platform_state().active_window();
    return active && active->bundle_id == "XTerm";
  }));
  EXPECT_EQ(d.manager.platform_state().active_window()->window_id, 11u);
  EXPECT_EQ(d.manager.platform_state().active_window()->pid, 50);
  EXPECT_TRUE(pump_until([&] { return !ac.enabled(); }));

  d.take_calls();
  post(pb::EditBufferChanged{});
  d.post(event::to_window(AUTOCOMPLETE_ID, event::WindowEvent{event::window_event::Show{}}));
  d.pump();
  EXPECT_TRUE(autocomplete_moves().empty());
  EXPECT_FALSE(d.window(AUTOCOMPLETE_ID).is_visible());
}

TEST_F(Platform, TrustChangesAreRecheckedAndBroadcastToSubscribedWindows) {
  auto subscriptions = d.manager.notifications_state()->window_or_insert(DASHBOARD_ID);
  subscriptions->subscribe(12, 77);  // accessibility changes
  auto& ac = *d.manager.windows_by_id().at(AUTOCOMPLETE_ID);
  d.take_scripts(DASHBOARD_ID);
  d.take_scripts(AUTOCOMPLETE_ID);

  // The session's switch goes off: the re-check posts the new state, the loop re-evaluates
  // the autocomplete window and the subscribed page hears of it.
  d.services.accessibility->set_trusted(false);
  ASSERT_TRUE(pump_until([&] { return !platform::PlatformState::accessibility_is_enabled(); }));
  EXPECT_TRUE(pump_until([&] { return !ac.enabled(); }));
  std::vector<std::string> scripts;
  EXPECT_TRUE(pump_until([&] {
    for (auto& s : d.take_scripts(DASHBOARD_ID)) scripts.push_back(s);
    return !scripts.empty();
  }));
  ASSERT_EQ(scripts.size(), 1u);
  EXPECT_NE(scripts[0].find("JovProtoMessageReceived"), std::string::npos);
  for (const auto& script : d.take_scripts(AUTOCOMPLETE_ID)) {  // not subscribed
    EXPECT_EQ(script.find("JovProtoMessageReceived"), std::string::npos);
  }

  d.services.accessibility->set_trusted(true);
  EXPECT_TRUE(pump_until(
      [&] { return platform::PlatformState::accessibility_is_enabled() && ac.enabled(); }));
}

TEST_F(Platform, DashboardFocusDrivesTheActivationPolicy) {
  platform::store_activation_policy(pw::ActivationPolicy::Regular);
  d.take_calls();
  post(pb::AppWindowFocusChanged{DASHBOARD_ID, false, false, true});
  post(pb::AppWindowFocusChanged{AUTOCOMPLETE_ID, true, false, false});
  EXPECT_TRUE(d.take_calls().empty());
  post(pb::AppWindowFocusChanged{DASHBOARD_ID, true, false, false});
  post(pb::FullscreenStateUpdated{false, false});  // the same policy again: applied once
  EXPECT_EQ(d.take_calls(), std::vector<std::string>{"set_activation_policy Accessory"});
  post(pb::FullscreenStateUpdated{true, true});
  EXPECT_TRUE(d.take_calls().empty());
  post(pb::FullscreenStateUpdated{false, true});
  EXPECT_EQ(d.take_calls(), std::vector<std::string>{"set_activation_policy Regular"});
}

// The process-wide values are the ones the handling reads and writes: the accessibility flag,
// the activation policy last applied, and the observer's slots that `Initialize` fills and a
// second `Initialize` replaces, releasing what the first stored.
TEST_F(Platform, TheProcessWideValuesAreTheOnesTheHandlingUses) {
  static_assert(std::is_same_v<platform::PlatformState::Impl, platform::PlatformStateImpl>);

  post(pb::AccessibilityUpdated{false});
  EXPECT_FALSE(platform::ACCESSIBILITY_ENABLED.load());
  EXPECT_FALSE(platform::PlatformState::accessibility_is_enabled());
  platform::ACCESSIBILITY_ENABLED.store(true);
  EXPECT_TRUE(platform::PlatformState::accessibility_is_enabled());

  platform::apply_activation_policy(pw::ActivationPolicy::Accessory, *d.backend);
  {
    std::lock_guard lock(platform::ACTIVATION_POLICY.mutex);
    EXPECT_EQ(platform::ACTIVATION_POLICY.policy, pw::ActivationPolicy::Accessory);
  }
  platform::store_activation_policy(pw::ActivationPolicy::Regular);

  std::weak_ptr<jov_platform::WindowServer> first;
  {
    std::shared_lock sender(platform::UNMANAGED.sender_mutex);
    EXPECT_TRUE(platform::UNMANAGED.event_sender.has_value());
    std::shared_lock server(platform::UNMANAGED.server_mutex);
    ASSERT_NE(platform::UNMANAGED.window_server, nullptr);
    first = platform::UNMANAGED.window_server;
  }
  post(pb::Initialize{});
  ASSERT_TRUE(pump_until([&] { return first.expired(); }));
  std::shared_lock server(platform::UNMANAGED.server_mutex);
  EXPECT_NE(platform::UNMANAGED.window_server, nullptr);
}

}  // namespace
}  // namespace jov_desktop
