// Window commands on the fake windowing layer: the exact scripts each command evaluates,
// the notifications it sends, and what it does to the window, the sessions and the
// application's activation policy.
#include <gtest/gtest.h>

#include <algorithm>

#include "base_encoding/base64.hpp"
#include "fixture.hpp"
#include "jov_log/testing.hpp"
#include "jov_proto/proto/jov.hpp"
#include "jov_remote_ipc/jovterm.hpp"

namespace jov_desktop {
namespace {

namespace pw = platform_windowing;
namespace jov = jov_proto::proto::jov;
using namespace event;
using namespace event::window_event;
using webview::window_id::AUTOCOMPLETE_ID;
using webview::window_id::DASHBOARD_ID;

event::Event to(const WindowId& id, WindowEvent::Variant e) {
  return to_window(id, WindowEvent{std::move(e)});
}

// The start of a script that runs only while the document is at `origin`.
std::string guard(std::string_view origin) {
  return "if (location.protocol + '//' + location.host === \"" + std::string(origin) + "\") {";
}

// `script` as a page at `origin` receives it.
std::string at(std::string_view origin, std::string_view script) {
  return guard(origin) + std::string(script) + "}";
}

constexpr std::string_view kResource = "yelmcliresource://localhost";
constexpr std::string_view kDev = "http://localhost:3000";

TEST(WindowCommands, EachCommandEvaluatesItsExactScript) {
  testing::Desktop d;
  struct Case {
    WindowEvent::Variant command;
    std::vector<std::string> scripts;
    // Where the page then goes, as a page does with the navigation script.
    std::optional<std::string> page_goes_to = std::nullopt;
  } cases[] = {
      {SetEnabled{false}, {at(kResource, "window.jov.enabled = false;")}},
      {SetEnabled{true}, {at(kResource, "window.jov.enabled = true;")}},
      {Emit{EmitEventName::ProtoMessageReceived, "AAE="},
       {at(kResource,
           "document.dispatchEvent(new CustomEvent('JovProtoMessageReceived', {'detail': "
           "\"AAE=\"}));")}},
      {Emit{EmitEventName::Notification, "x"},
       {at(kResource,
           "document.dispatchEvent(new CustomEvent('JovProtoMessageReceived', {'detail': "
           "\"x\"}));")}},
      // Quotes, backslashes, line breaks and control characters reach the page unchanged.
      {Emit{EmitEventName::GlobalErrorOccurred, "a\"b\\c\nd\te\x01 é '"},
       {at(kResource,
           "document.dispatchEvent(new CustomEvent('JovGlobalErrorOccurred', {'detail': "
           "\"a\\\"b\\\\c\\nd\\te\\u0001 é '\"}));")}},
      {DebugMode{true},
       {at(kResource,
           "document.querySelector(':root').style.setProperty('background-color', 'red');")}},
      // Navigation commands run in whatever document the window holds.
      {NavigateAbsolute{*url::Url::parse("http://localhost:3000/a\"b")},
       {"window.location.href = \"http://localhost:3000/a%22b\";"},
       "http://localhost:3000/a%22b"},
      {NavigateForward{}, {"window.history.forward();"}},
      {NavigateBack{}, {"window.history.back();"}},
      // Once the new address's page is in the window, it is the page that hears the window.
      {DebugMode{false},
       {at(kDev, "document.querySelector(':root').style.removeProperty('background-color');")}},
      {Reload{},
       {"if (window.location.href === 'about:blank') {console.log('Reloading window to', "
        "\"http://localhost:3000/a%22b\");window.location.href = \"http://localhost:3000/a%22b\";} "
        "else "
        "{console.log('Reloading window');window.location.reload();}"}},
      {Batch{{WindowEvent{NavigateBack{}}, WindowEvent{Batch{{WindowEvent{NavigateForward{}}}}},
              WindowEvent{SetEnabled{true}}}},
       {"window.history.back();", "window.history.forward();",
        at(kDev, "window.jov.enabled = true;")}},
      {Batch{}, {}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(debug_string(WindowEvent{c.command}));
    d.post(to(DASHBOARD_ID, c.command));
    EXPECT_EQ(d.take_scripts(DASHBOARD_ID), c.scripts);
    if (c.page_goes_to) {
      ASSERT_TRUE(d.webview(DASHBOARD_ID).navigate(*c.page_goes_to));
    }
  }
  // Reload used the address NavigateAbsolute stored.
  EXPECT_EQ(d.manager.windows_by_id().at(DASHBOARD_ID)->url().as_str(),
            "http://localhost:3000/a%22b");
}

// Answers, pushes and state reach only a document at the origin of the page the window shows:
// a window sent to a new address moves there once that address's page is in it. Until then,
// and for good when the navigation policy refuses the address, the page on screen keeps
// hearing the window; a page that went to another origin by itself hears nothing.
TEST(WindowCommands, ScriptsForThePageRunOnlyAtTheOriginOfThePageTheWindowShows) {
  testing::Desktop d;
  d.manager.notifications_state()
      ->window_or_insert(DASHBOARD_ID)
      ->subscribe(jov::NOTIFICATION_TYPE_NOTIFY_ON_EVENT, 42);
  const std::string answer =
      "document.dispatchEvent(new CustomEvent('JovProtoMessageReceived', {'detail': \"AAE=\"}));";
  struct Case {
    const char* what;
    std::optional<std::string> sent_to;       // the window is sent to this address
    std::optional<std::string> page_goes_to;  // then the page tries to go here
    bool page_went = true;                    // whether the navigation policy let it
    std::string origin;
  } cases[] = {
      {"opened", std::nullopt, std::nullopt, true, "yelmcliresource://localhost"},
      {"sent, page not yet there", "http://127.0.0.1:4100/dashboard", std::nullopt, true,
       "yelmcliresource://localhost"},
      {"the new page is in", std::nullopt, "http://127.0.0.1:4100/dashboard", true,
       "http://127.0.0.1:4100"},
      {"moved on", "http://127.0.0.1:4200/", "http://127.0.0.1:4200/", true,
       "http://127.0.0.1:4200"},
      // The default port is dropped and the host lower-cased, as the page's location has it.
      {"default port", "HTTP://LocalHost:80/x?y#z", "http://localhost/x?y#z", true,
       "http://localhost"},
      // Refused by the navigation policy: the page on screen stays, and is still served.
      {"another loopback address", "http://127.0.0.2:4300/", "http://127.0.0.2:4300/", false,
       "http://localhost"},
      {"IPv6 loopback", "http://[::1]:4300/", "http://[::1]:4300/", false, "http://localhost"},
      {"no host", "about:blank", "about:blank", false, "http://localhost"},
      // A page that goes by itself to another port of the loopback host is not the window's.
      {"the page leaves", std::nullopt, "http://127.0.0.1:4999/", true, "http://localhost"},
      {"the page comes back", std::nullopt, "http://localhost/again", true, "http://localhost"},
      {"back to the resource", "yelmcliresource://localhost/index.html",
       "yelmcliresource://localhost/index.html", true, "yelmcliresource://localhost"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.sent_to) {
      d.post(to(DASHBOARD_ID, NavigateAbsolute{*url::Url::parse(*c.sent_to)}));
      auto scripts = d.take_scripts(DASHBOARD_ID);
      ASSERT_EQ(scripts.size(), 1u);
      EXPECT_TRUE(scripts[0].starts_with("window.location.href = ")) << scripts[0];
    }
    if (c.page_goes_to) {
      EXPECT_EQ(d.webview(DASHBOARD_ID).navigate(*c.page_goes_to), c.page_went);
    }
    d.post(to(DASHBOARD_ID, Emit{EmitEventName::ProtoMessageReceived, "AAE="}));
    d.post(to(DASHBOARD_ID, SetEnabled{true}));
    d.post(to(DASHBOARD_ID, window_event::Event{"e", "p"}));
    auto scripts = d.take_scripts(DASHBOARD_ID);
    ASSERT_EQ(scripts.size(), 3u);
    EXPECT_EQ(scripts[0], at(c.origin, answer));
    EXPECT_EQ(scripts[1], at(c.origin, "window.jov.enabled = true;"));
    EXPECT_TRUE(scripts[2].starts_with(guard(c.origin) + "document.dispatchEvent(") &&
                scripts[2].ends_with("}));}"))
        << scripts[2];
  }
  // The other window keeps its own origin.
  d.post(to(AUTOCOMPLETE_ID, SetEnabled{false}));
  EXPECT_EQ(d.take_scripts(AUTOCOMPLETE_ID),
            std::vector<std::string>{at(kResource, "window.jov.enabled = false;")});
}

TEST(WindowCommands, EventNotificationsCarryTheSubscribingMessageIdAndTheirPayload) {
  testing::Desktop d;
  jov_log::testing::Capture capture;
  d.post(to(DASHBOARD_ID, NavigateRelative{"/settings"}));
  EXPECT_TRUE(d.take_scripts(DASHBOARD_ID).empty());
  EXPECT_TRUE(capture.contains(jov_log::Level::Warn, "No subscriptions for window"));

  auto subscriptions = d.manager.notifications_state()->window_or_insert(DASHBOARD_ID);
  subscriptions->subscribe(jov::NOTIFICATION_TYPE_NOTIFY_ON_PROMPT, 7);
  d.post(to(DASHBOARD_ID, NavigateRelative{"/settings"}));
  EXPECT_TRUE(d.take_scripts(DASHBOARD_ID).empty());
  EXPECT_TRUE(capture.contains(jov_log::Level::Warn, "No subscription for notification type"));

  subscriptions->subscribe(jov::NOTIFICATION_TYPE_NOTIFY_ON_EVENT, 42);
  struct Case {
    WindowEvent::Variant command;
    std::string event_name;
    std::optional<std::string> payload;
  } cases[] = {
      {NavigateRelative{"/settings/\"x\""}, "dashboard.navigate",
       "{\"path\":\"/settings/\\\"x\\\"\"}"},
      {window_event::Event{"clear-cache", std::nullopt}, "clear-cache", std::nullopt},
      {window_event::Event{"e", "p"}, "e", "p"},
  };
  for (auto& c : cases) {
    d.post(to(DASHBOARD_ID, c.command));
    auto scripts = d.take_scripts(DASHBOARD_ID);
    ASSERT_EQ(scripts.size(), 1u);
    const std::string prefix =
        guard(kResource) +
        "document.dispatchEvent(new CustomEvent('JovProtoMessageReceived', {'detail': \"";
    const std::string suffix = "\"}));}";
    ASSERT_TRUE(scripts[0].starts_with(prefix) && scripts[0].ends_with(suffix)) << scripts[0];
    auto text = scripts[0].substr(prefix.size(), scripts[0].size() - prefix.size() - suffix.size());
    auto bytes = base_encoding::base64::decode(text);
    ASSERT_TRUE(bytes) << text;
    auto message = jov::ServerOriginatedMessage::decode(*bytes);
    ASSERT_TRUE(message);
    EXPECT_EQ(message->id, 42);
    jov::EventNotification expected;
    expected.event_name = c.event_name;
    expected.payload = c.payload;
    jov::Notification notification;
    notification.type =
        jov::notification::Type(jov::notification::Type::EventNotification{expected});
    EXPECT_EQ(message->submessage,
              jov::server_originated_message::Submessage(
                  jov::server_originated_message::Submessage::Notification{notification}));
  }
  // The exact bytes of one: id 42, then field 1000 holding field 11 holding the two texts.
  d.post(to(DASHBOARD_ID, window_event::Event{"e", "p"}));
  auto script = d.take_scripts(DASHBOARD_ID).at(0);
  std::vector<std::uint8_t> bytes = {0x08, 42, 0xC2, 0x3E, 8, 0x5A, 6, 0x0A, 1, 'e', 0x12, 1, 'p'};
  EXPECT_NE(script.find("\"" + base_encoding::base64::encode(bytes) + "\""), std::string::npos)
      << script;
}

// The autocomplete window is not shown where nothing placed it: a Show before its first
// position waits for that position (the edit report's Show arrives before the caret's
// geometry request it caused), a Hide in between cancels it, and a size alone places nothing.
TEST(WindowCommands, TheAutocompleteWindowShowsOnlyOnceItWasPlaced) {
  testing::Desktop d;
  const auto ac = "window " + std::to_string(d.window(AUTOCOMPLETE_ID).id());
  auto place = [](std::optional<WindowPosition> position, std::optional<event::LogicalSize> size,
                  bool dry_run) {
    return UpdateWindowGeometry{std::move(position), size, std::nullopt, dry_run, std::nullopt};
  };
  const WindowPosition at_caret{WindowPosition::RelativeToCaret{
      pw::LogicalPosition{300, 200}, pw::LogicalSize{10, 18}, Origin::TopLeft}};
  auto shows = [&] {
    int n = 0;
    for (const auto& call : d.take_calls()) n += call == ac + " show";
    return n;
  };

  d.post(to(AUTOCOMPLETE_ID, Show{}));
  EXPECT_EQ(shows(), 0);
  EXPECT_FALSE(d.window(AUTOCOMPLETE_ID).is_visible());
  d.post(to(AUTOCOMPLETE_ID,
            place(std::nullopt, event::LogicalSize{400, 140}, false)));  // a size only
  d.post(to(AUTOCOMPLETE_ID, place(at_caret, std::nullopt, true)));      // a dry run
  EXPECT_EQ(shows(), 0);
  d.post(to(AUTOCOMPLETE_ID, Hide{}));
  d.post(to(AUTOCOMPLETE_ID, place(at_caret, std::nullopt, false)));  // the Show was cancelled
  EXPECT_EQ(shows(), 0);

  testing::Desktop fresh;
  const auto fresh_ac = "window " + std::to_string(fresh.window(AUTOCOMPLETE_ID).id());
  fresh.post(to(AUTOCOMPLETE_ID, Show{}));
  fresh.post(to(AUTOCOMPLETE_ID, place(at_caret, std::nullopt, false)));
  auto calls = fresh.take_calls();
  auto moved = std::find_if(calls.begin(), calls.end(), [&](const auto& c) {
    return c.starts_with(fresh_ac + " set_outer_position");
  });
  auto shown = std::find(calls.begin(), calls.end(), fresh_ac + " show");
  ASSERT_NE(moved, calls.end());
  ASSERT_NE(shown, calls.end());
  EXPECT_LT(moved, shown) << "shown before it was placed";
  EXPECT_TRUE(fresh.window(AUTOCOMPLETE_ID).is_visible());
  // Once placed, a Show shows at once.
  fresh.post(to(AUTOCOMPLETE_ID, Hide{}));
  fresh.take_calls();
  fresh.post(to(AUTOCOMPLETE_ID, Show{}));
  EXPECT_EQ(fresh.take_calls(), std::vector<std::string>{fresh_ac + " show"});
}

TEST(WindowCommands, ShowAndHideTellTheSessionsAndSwitchTheDashboardsPolicy) {
  testing::Desktop d;
  auto [tx, rx] = platform_async::unbounded_channel<jov_remote_ipc::JovtermCommand>();
  auto [closed_tx, closed_rx] = platform_async::unbounded_channel<jov_remote_ipc::JovtermCommand>();
  d.manager.jovterm_state()->insert(jov_remote_ipc::JovtermSession::create(
      jov_remote_ipc::new_session_id(), "s", tx, std::nullopt, {}));
  {
    auto dropped = std::move(closed_rx);  // a session whose channel has closed is skipped
  }
  d.manager.jovterm_state()->insert(jov_remote_ipc::JovtermSession::create(
      jov_remote_ipc::new_session_id(), "t", closed_tx, std::nullopt, {}));
  auto visibility = [&rx] {
    std::vector<bool> out;
    while (auto c = rx.try_recv())
      out.push_back(std::get<jov_remote_ipc::JovtermCommand::SetVisible>(c->value).visible);
    return out;
  };

  d.post(
      to(AUTOCOMPLETE_ID,
         UpdateWindowGeometry{WindowPosition{WindowPosition::Absolute{pw::LogicalPosition{40, 50}}},
                              std::nullopt, std::nullopt, false, std::nullopt}));
  d.take_calls();
  d.post(to(AUTOCOMPLETE_ID, Show{}));
  auto ac = d.manager.windows_by_id().at(AUTOCOMPLETE_ID)->window().id();
  auto dash = d.manager.windows_by_id().at(DASHBOARD_ID)->window().id();
  EXPECT_EQ(d.take_calls(), (std::vector<std::string>{"window " + std::to_string(ac) + " show"}));
  EXPECT_EQ(visibility(), (std::vector<bool>{true}));

  d.post(to(AUTOCOMPLETE_ID, Hide{}));
  EXPECT_EQ(d.take_calls(),
            (std::vector<std::string>{"window " + std::to_string(ac) + " hide",
                                      "window " + std::to_string(ac) + " set_resizable true",
                                      "window " + std::to_string(ac) + " set_resizable false"}));
  EXPECT_EQ(visibility(), (std::vector<bool>{false}));
  d.post(to(AUTOCOMPLETE_ID, Hide{}));  // already hidden: nothing at all
  EXPECT_TRUE(d.take_calls().empty());
  EXPECT_TRUE(visibility().empty());

  // The dashboard: hide switches to the accessory policy, show back to regular and focuses.
  std::string w = "window " + std::to_string(dash);
  d.post(to(DASHBOARD_ID, Hide{}));
  EXPECT_EQ(d.take_calls(),
            (std::vector<std::string>{w + " hide", "set_activation_policy Accessory"}));
  d.post(to(DASHBOARD_ID, Show{}));
  EXPECT_EQ(d.take_calls(),
            (std::vector<std::string>{"set_activation_policy Regular", w + " show", w + " focus"}));
  d.post(to(DASHBOARD_ID, Show{}));  // the policy is already regular
  EXPECT_EQ(d.take_calls(), (std::vector<std::string>{w + " show", w + " focus"}));
  d.window(DASHBOARD_ID).set_minimized(true);
  d.post(to(DASHBOARD_ID, Show{}));  // minimised: no focus
  EXPECT_EQ(d.take_calls(), (std::vector<std::string>{w + " show"}));
  EXPECT_TRUE(visibility().empty());  // the dashboard never talks to sessions
}

TEST(WindowCommands, ThemeDevtoolsDragAndApi) {
  testing::Desktop d;
  auto dash = "window " + std::to_string(d.manager.windows_by_id().at(DASHBOARD_ID)->window().id());
  auto view =
      "webview " + std::to_string(d.manager.windows_by_id().at(DASHBOARD_ID)->window().id());
  d.post(to(DASHBOARD_ID, SetTheme{Theme::Dark}));
  d.post(to(DASHBOARD_ID, SetTheme{Theme::Auto}));
  d.post(to(DASHBOARD_ID, SetTheme{std::nullopt}));
  d.post(to(DASHBOARD_ID, Devtools{}));
  d.post(to(DASHBOARD_ID, Devtools{}));
  d.post(to(DASHBOARD_ID, Drag{}));
  EXPECT_EQ(d.take_calls(),
            (std::vector<std::string>{dash + " set_theme Dark", dash + " set_theme None",
                                      dash + " set_theme None", view + " open_devtools",
                                      view + " close_devtools", dash + " start_drag"}));
  d.post(to(DASHBOARD_ID, Api{"not base64 at all"}));
  auto item = d.api.second.try_recv();
  ASSERT_TRUE(item);
  EXPECT_EQ(item->first, DASHBOARD_ID);
  EXPECT_EQ(item->second, "not base64 at all");
}

}  // namespace
}  // namespace jov_desktop
