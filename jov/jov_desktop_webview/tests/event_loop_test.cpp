// The event loop's handler on the fake windowing layer: routing, the disabled-window
// filter, native window events, menus, deep links while running, the tray, dialogs and the
// end of the loop.
#include <gtest/gtest.h>

#include "fixture.hpp"
#include "jov_desktop/webview/menu.hpp"
#include "jov_log/testing.hpp"

namespace jov_desktop {
namespace {

namespace pw = platform_windowing;
using namespace event;
using event::window_event::Api;
using event::window_event::Batch;
using event::window_event::Emit;
using event::window_event::Hide;
using event::window_event::NavigateBack;
using event::window_event::SetEnabled;
using event::window_event::Show;
using event::window_event::UpdateWindowGeometry;
using webview::window_id::AUTOCOMPLETE_ID;
using webview::window_id::DASHBOARD_ID;

// The few commands that get through to a disabled window are checked twice for each case: by the
// trace line logged when a command is dropped, and by the calls that reach the fake backend. The
// last part posts one command to every window and shows that the filter is applied window by
// window.
TEST(EventLoop, ADisabledWindowReceivesOnlyItsFewCommands) {
  testing::Desktop d(true, /*autocomplete_enabled=*/false);
  d.window(AUTOCOMPLETE_ID).set_visible(true);
  // A Batch is judged as a whole, not by its contents: Hide alone is delivered, but a Batch
  // holding nothing except Hide is dropped. An Emit is judged by its event name, so Notification
  // is dropped while ProtoMessageReceived passes. SetEnabled{false} is delivered and still leaves
  // the window disabled, which the part after the loop relies on.
  struct Case {
    const char* what;
    WindowEvent::Variant command;
    bool delivered;
  } cases[] = {
      {"Show", Show{}, false},
      {"UpdateWindowGeometry", UpdateWindowGeometry{}, false},
      {"Emit Notification", Emit{EmitEventName::Notification, "n"}, false},
      {"Batch of Hide", Batch{{WindowEvent{Hide{}}}}, false},
      {"empty Batch", Batch{}, false},
      {"NavigateBack", NavigateBack{}, false},
      {"Emit ProtoMessageReceived", Emit{EmitEventName::ProtoMessageReceived, "p"}, true},
      {"Emit GlobalErrorOccurred", Emit{EmitEventName::GlobalErrorOccurred, "g"}, true},
      {"Api", Api{"a"}, true},
      {"Hide", Hide{}, true},
      {"SetEnabled", SetEnabled{false}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh capture for each case keeps the "Ignoring" line of an earlier case from counting for
    // this one.
    jov_log::testing::Capture capture;
    // Calls recorded so far are thrown away, so the emptiness check below sees only what this
    // command caused.
    d.take_calls();
    d.post(to_window(AUTOCOMPLETE_ID, WindowEvent{c.command}));
    bool ignored = capture.contains(jov_log::Level::Trace, "Ignoring event for disabled window");
    EXPECT_EQ(ignored, !c.delivered);
    // A dropped command must leave no call behind and a delivered one must leave at least one. Api
    // is the exception: it is delivered without touching the windowing layer, so for it the list
    // is expected to be empty although the filter let it through.
    EXPECT_EQ(d.take_calls().empty(), !c.delivered || std::holds_alternative<Api>(c.command));
  }
  // The same commands to every window: the enabled dashboard gets them, the disabled one not.
  d.take_scripts(DASHBOARD_ID);
  // The delivered Emit and SetEnabled cases may have left scripts here, and these would spoil the
  // exact comparisons that follow.
  d.take_scripts(AUTOCOMPLETE_ID);
  d.post(Event{WindowEventAll{WindowEvent{NavigateBack{}}}});
  EXPECT_EQ(d.take_scripts(DASHBOARD_ID), (std::vector<std::string>{"window.history.back();"}));
  EXPECT_TRUE(d.take_scripts(AUTOCOMPLETE_ID).empty());
  // SetEnabled has to pass the filter, or a disabled window could not be enabled by a command
  // again. It also runs a script of its own, which is why the list expected below starts with the
  // "enabled = true" script and ends with the navigation.
  d.post(to_window(AUTOCOMPLETE_ID, WindowEvent{SetEnabled{true}}));
  d.post(Event{WindowEventAll{WindowEvent{NavigateBack{}}}});
  EXPECT_EQ(d.take_scripts(AUTOCOMPLETE_ID),
            (std::vector<std::string>{"if (location.protocol + '//' + location.host === "
                                      "\"yelmcliresource://localhost\") {window.jov.enabled = "
                                      "true;}",
                                      "window.history.back();"}));
}

// A command for an id with no window is logged as a warning and dropped before it causes any
// backend call.
TEST(EventLoop, UnknownWindowsAreReported) {
  testing::Desktop d;
  jov_log::testing::Capture capture;
  d.post(to_window(WindowId("settings"), WindowEvent{Show{}}));
  EXPECT_TRUE(capture.contains(jov_log::Level::Warn, "No window settings available for event"));
  EXPECT_TRUE(d.take_calls().empty());
}

// Native events carry the windowing layer's own window id, so the test injects them by that id and
// then checks three results: the visibility of the windows, the events passed on to the platform
// layer, and that an event with a foreign id has no effect.
TEST(EventLoop, FocusAndCloseOfTheWindows) {
  testing::Desktop d;
  // The platform events are read back from the log, so the capture has to let the platform target
  // through at debug level.
  jov_log::testing::Capture capture("jov_desktop::platform=debug");
  auto native = [&](const WindowId& id) { return d.manager.windows_by_id().at(id)->window().id(); };
  // Returns the platform events logged since the previous call, in order and without their prefix.
  // Taking the lines empties the capture, so each comparison covers only the step just before it.
  auto platform_events = [&] {
    std::vector<std::string> out;
    constexpr std::string_view kPrefix = "Handling platform event: ";
    for (const auto& e : capture.take()) {
      if (e.message.starts_with(kPrefix)) out.push_back(e.message.substr(kPrefix.size()));
    }
    return out;
  };
  d.window(AUTOCOMPLETE_ID).set_visible(true);

  // Focusing the dashboard hides the autocomplete window.
  d.backend->inject(pw::WindowEvent{native(DASHBOARD_ID), pw::WindowEvent::Kind::Focused, true});
  d.pump();
  EXPECT_FALSE(d.window(AUTOCOMPLETE_ID).is_visible());
  // The platform layer follows with the dashboard's full-screen state.
  EXPECT_EQ(platform_events(), (std::vector<std::string>{
                                   "AppWindowFocusChanged { window_id: WindowId(\"dashboard\"), "
                                   "focused: true, fullscreen: false, visible: true }",
                                   "FullscreenStateUpdated { fullscreen: false, dashboard_visible: "
                                   "Some(true) }"}));
  // Focusing the autocomplete window, or losing the focus, hides nothing.
  d.window(AUTOCOMPLETE_ID).set_visible(true);
  d.backend->inject(pw::WindowEvent{native(AUTOCOMPLETE_ID), pw::WindowEvent::Kind::Focused, true});
  d.backend->inject(pw::WindowEvent{native(DASHBOARD_ID), pw::WindowEvent::Kind::Focused, false});
  d.pump();
  EXPECT_TRUE(d.window(AUTOCOMPLETE_ID).is_visible());
  // Only the number of platform events for the two injected focus changes is checked here, not
  // their contents.
  EXPECT_EQ(platform_events().size(), 2u);

  // Closing the dashboard hides it and keeps it.
  d.take_calls();
  d.backend->inject(pw::WindowEvent{native(DASHBOARD_ID), pw::WindowEvent::Kind::CloseRequested});
  d.pump();
  // The close request ends in a hidden window, not a destroyed one. The platform event below
  // therefore still names the dashboard, now with visible: false, and the later Show can bring the
  // same window back.
  EXPECT_FALSE(d.window(DASHBOARD_ID).is_visible());
  EXPECT_EQ(platform_events(), (std::vector<std::string>{
                                   "AppWindowFocusChanged { window_id: WindowId(\"dashboard\"), "
                                   "focused: true, fullscreen: false, visible: false }",
                                   "FullscreenStateUpdated { fullscreen: false, dashboard_visible: "
                                   "Some(false) }"}));
  d.post(to_window(DASHBOARD_ID, WindowEvent{Show{}}));
  EXPECT_TRUE(d.window(DASHBOARD_ID).is_visible());
  // Events of windows that are not ours are ignored.
  d.take_calls();
  // 999 is the id of no window built here, so the close request must not fall through to the
  // dashboard or the autocomplete window.
  d.backend->inject(pw::WindowEvent{999, pw::WindowEvent::Kind::CloseRequested});
  d.pump();
  EXPECT_TRUE(d.take_calls().empty());
}

// First the text of the whole menu bar is compared, then each id is chosen as if clicked. "Close
// Window" and "Quit Orvane Yelm (UI)" share the id dashboard-quit, so both only hide the
// dashboard; ending the loop is left to the separate id "quit".
TEST(EventLoop, MenuBarItemsActOnTheDashboard) {
  auto bar = webview::menu::menu_bar();
  EXPECT_EQ(
      pw::fake::describe(bar),
      "[Submenu(\"Orvane Yelm\" [Item(\"Backward\" id=dashboard-back accel=super+[), "
      "Item(\"Forward\" "
      "id=dashboard-forward accel=super+]), Item(\"Reload\" id=dashboard-reload accel=super+r), "
      "Item(\"Close "
      "Window\" id=dashboard-quit accel=super+w), Item(\"Quit Orvane Yelm (UI)\" id=dashboard-quit "
      "accel=super+q)]), Submenu(\"Edit\" [Predefined(Undo \"Undo\"), Predefined(Redo \"Redo\"), "
      "Separator, "
      "Predefined(Copy \"Copy\"), Predefined(Paste \"Paste\"), Predefined(Cut \"Cut\"), "
      "Predefined(SelectAll "
      "\"Select All\")]), Submenu(\"Window\" [Predefined(Minimize \"Minimize\")]), "
      "Submenu(\"Help\" [])]");

  testing::Desktop d;
  struct Case {
    const char* id;
    std::vector<std::string> scripts;
    bool hides;
  } cases[] = {
      {"dashboard-back", {"window.history.back();"}, false},
      {"dashboard-forward", {"window.history.forward();"}, false},
      {"dashboard-reload",
       {"if (window.location.href === 'about:blank') {console.log('Reloading window to', "
        "\"yelmcliresource://localhost\");window.location.href = \"yelmcliresource://localhost\";} "
        "else {console.log('Reloading window');window.location.reload();}"},
       false},
      {"dashboard-quit", {}, true},
      {"dashboard-Back", {}, false},  // ids compare exactly
      {"quit-ish", {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    // The dashboard-quit case hides the window, and the cases after it expect it visible, so
    // visibility is restored before each one.
    d.window(DASHBOARD_ID).set_visible(true);
    jov_log::testing::Capture capture;
    d.backend->choose_menu_item(c.id);
    d.pump();
    // The choice is logged before it is known whether the id means anything: the two ids that
    // match nothing must produce this line as well.
    EXPECT_TRUE(capture.contains(jov_log::Level::Info, "Menu Event"));
    EXPECT_EQ(d.take_scripts(DASHBOARD_ID), c.scripts);
    EXPECT_EQ(d.window(DASHBOARD_ID).is_visible(), !c.hides);
    // No id in the table may end the loop, dashboard-quit included.
    EXPECT_FALSE(d.exit_code);
  }
  // The tray's "quit" ends the loop with 0; nothing posted afterwards is handled.
  d.backend->choose_menu_item("quit");
  d.pump();
  EXPECT_EQ(d.exit_code, 0);
  // Once the loop has ended, the proxy reports failure to the sender instead of accepting an event
  // nobody will handle.
  EXPECT_FALSE(d.manager.event_loop().create_proxy().send_event(
      to_window(DASHBOARD_ID, WindowEvent{NavigateBack{}})));
}

TEST(EventLoop, DeepLinksWhileRunningBecomeOneBatchForTheDashboard) {
  testing::Desktop d;
  auto subscriptions = d.manager.notifications_state()->window_or_insert(DASHBOARD_ID);
  subscriptions->subscribe(11, 5);
  jov_log::testing::Capture capture;
  // Four addresses arrive in one event. The first and last are valid and give the two scripts
  // counted below, "other" is not an accepted host and gives one "Invalid deep link", and https
  // gives one "Invalid scheme". A bad address does not stop those after it.
  d.backend->inject(pw::OpenUrls{
      {"yelm://dashboard/a", "yelm://other/b", "https://x.org/", "yelm://dashboard/c"}});
  d.pump();
  EXPECT_EQ(d.take_scripts(DASHBOARD_ID).size(), 2u);  // one navigation notification per valid link
  EXPECT_EQ(capture.find("Invalid deep link", jov_log::Level::Error).size(), 1u);
  EXPECT_EQ(capture.find("Invalid deep link")[0].fields.at(0).value, "Some(Domain(\"other\"))");
  EXPECT_EQ(capture.find("Invalid scheme", jov_log::Level::Error).size(), 1u);
  EXPECT_TRUE(d.window(DASHBOARD_ID).is_visible());  // neither shown nor hidden by this

  capture.clear();
  // The posted batch is visible only in the loop's trace output, so a second capture opens the
  // webview target at that level.
  jov_log::testing::Capture trace("jov_desktop::webview=trace");
  d.backend->inject(pw::OpenUrls{{"yelm://nothing/"}});
  d.pump();
  bool posted = false;  // an empty batch is still posted
  for (const auto& e : trace.find("Main loop event"))
    posted |= e.fields.at(0).value.find("Batch([])") != std::string::npos;
  EXPECT_TRUE(posted);
}

// The autocomplete window is enabled only while the setting does not disable it and accessibility
// is granted. The test switches off one condition at a time and checks the state after each
// reload.
TEST(EventLoop, AccessibilityAndCredentialReloadsReevaluateTheAutocompleteWindow) {
  testing::Desktop d(true, false);
  auto& ac = *d.manager.windows_by_id().at(AUTOCOMPLETE_ID);
  d.post(Event{ReloadCredentials{}});
  // The window was built disabled, so being enabled here shows that the credential reload worked
  // the state out anew.
  EXPECT_TRUE(ac.enabled());
  d.home.write_settings({{"autocomplete.disable", true}});
  d.post(Event{ReloadAccessibility{}});
  EXPECT_FALSE(ac.enabled());
  // The disabling setting is removed before accessibility is withdrawn, so the missing permission
  // is the only reason left for the window to stay disabled.
  d.home.write_settings({});
  d.post(
      Event{platform::PlatformBoundEvent{platform::platform_bound::AccessibilityUpdated{false}}});
  d.post(Event{ReloadAccessibility{}});
  EXPECT_FALSE(ac.enabled());
  d.post(Event{platform::PlatformBoundEvent{platform::platform_bound::AccessibilityUpdated{true}}});
  d.post(Event{ReloadAccessibility{}});
  EXPECT_TRUE(ac.enabled());
}

// Tray failures must be logged without stopping later steps, and a dialog's buttons, parent and
// answer depend on the result channel and the window id it was requested with.
TEST(EventLoop, TrayAndDialogs) {
  testing::Desktop d;
  jov_log::testing::Capture capture;
  // The failure is armed for the next tray operation only, so it has to be set again before the
  // reload below.
  d.backend->tray()->fail_next("no panel");
  d.post(Event{SetTrayVisible{false}});
  EXPECT_TRUE(capture.contains(jov_log::Level::Error, "Failed to set tray visible"));
  d.take_calls();
  d.backend->tray()->fail_next("bad icon");
  d.post(Event{ReloadTray{true}});
  // The template mark and the menu follow even after an icon error.
  EXPECT_EQ(d.take_calls(),
            (std::vector<std::string>{"tray set_icon 36x36", "tray set_icon_as_template true",
                                      "tray set_menu [Item(\"Settings\" id=settings), Separator, "
                                      "Item(\"User Guide\" id=user-manual), "
                                      "Item(\"Orvane Yelm not working?\" id=not-working), "
                                      "Separator, Item(\"Version: 1.12.7\" id= disabled), "
                                      "Item(\"Check for updates...\" id=update), Separator, "
                                      "Item(\"Quit Orvane Yelm\" id=quit)]"}));

  auto [tx, rx] = platform_async::unbounded_channel<pw::DialogAnswer>();
  // The dialog call names its parent by native id, so the dashboard's is looked up for the
  // comparison.
  auto dash = d.manager.windows_by_id().at(DASHBOARD_ID)->window().id();
  d.post(Event{ShowMessageNotification{"T", "B", DASHBOARD_ID, pw::DialogButtons::YesNo, tx}});
  d.post(Event{ShowMessageNotification{"T2", "B2", WindowId("nope"), pw::DialogButtons::YesNo,
                                       std::nullopt}});
  EXPECT_EQ(d.take_calls(),
            (std::vector<std::string>{
                "dialog async title=\"T\" description=\"B\" level=Info buttons=YesNo parent=" +
                    std::to_string(dash),
                // buttons without a result channel: the default buttons, and no parent for an
                // unknown window
                "dialog async title=\"T2\" description=\"B2\" level=Info buttons=Ok parent=none"}));
  // Both dialogs are open at this point; the answer has to arrive on the channel given with the
  // first one.
  ASSERT_TRUE(d.backend->answer_dialog(pw::DialogAnswer::No));
  // The receiver is moved into the coroutine's own parameter, so the coroutine frame owns it for
  // as long as recv may be suspended.
  auto answer = d.runtime.block_on([](platform_async::Receiver<pw::DialogAnswer> rx)
                                       -> boost::asio::awaitable<std::optional<pw::DialogAnswer>> {
    co_return co_await rx.recv();
  }(std::move(rx)));
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, pw::DialogAnswer::No);
}

// An exit requested by an event carries its code to two places: the loop's result and the
// request_exit call, which must be the only call made.
TEST(EventLoop, ControlFlowExitEndsTheLoopWithItsCode) {
  testing::Desktop d;
  d.post(exit_with(3));
  EXPECT_EQ(d.exit_code, 3);
  EXPECT_EQ(d.take_calls(), (std::vector<std::string>{"request_exit 3"}));
}

}  // namespace
}  // namespace jov_desktop
