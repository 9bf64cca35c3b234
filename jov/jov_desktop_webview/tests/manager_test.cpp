// Window construction on the fake windowing layer: the two windows and webviews as they are
// created, their schemes and first pages, and the page's message channel.
#include <gtest/gtest.h>

#include "fixture.hpp"
#include "jov_log/testing.hpp"

namespace jov_desktop {
namespace {

namespace pw = platform_windowing;
using namespace event;
using webview::window_id::AUTOCOMPLETE_ID;
using webview::window_id::DASHBOARD_ID;

struct Built {
  testing::TempHome home;
  platform_async::Runtime runtime{platform_async::RuntimeOptions{1}};
  std::shared_ptr<pw::fake::FakeBackend> backend = std::make_shared<pw::fake::FakeBackend>();
  std::optional<webview::WebviewManager> manager;

  Built(webview::DashboardStartParams params, bool visible = true) {
    auto ctx = jov_os_shim::Context::with(
        jov_os_shim::fs::Fs::fake(), jov_os_shim::env::Env::fake(),
        jov_os_shim::platform::Platform::fake(jov_os_shim::platform::Os::Linux));
    platform::store_activation_policy(pw::ActivationPolicy::Regular);
    manager.emplace(
        webview::WebviewManager::create(backend, ctx, visible, runtime.executor(), {false}));
    EXPECT_TRUE(manager->build_dashboard(params, true));
    EXPECT_TRUE(manager->build_autocomplete(false));
  }
  std::string first_page(const WindowId& id) {
    return backend->webview(manager->windows_by_id().at(id)->window().id())->attributes().url;
  }
};

TEST(WindowConstruction, TheTwoWindowsAndWebviewsAsCreated) {
  Built b({std::nullopt, false, true});
  auto data = (b.home.home() / "Library/Application Support/orvane-yelm/webcontexts").string();
  auto calls = b.backend->calls();
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[0],
            "create_window 1 title=\"Orvane Yelm\" inner=960x720 min=700x480 resizable=true "
            "maximizable=false "
            "decorations=true transparent=false always_on_top=false shadow=true visible=true "
            "focused=true popup=false "
            "icon=64x64 theme=None");
  EXPECT_EQ(calls[1],
            "create_webview 1 url=yelmcliresource://localhost data_directory=" + data +
                "/dashboard schemes=[yelmcliresource,api] devtools=true transparent=false "
                "accept_first_mouse=false");
  EXPECT_EQ(calls[2],
            "create_window 2 title=\"Jov Autocomplete\" inner=1x1 min=none resizable=false "
            "maximizable=true "
            "decorations=false transparent=true always_on_top=true shadow=false visible=false "
            "focused=false "
            "popup=true icon=64x64 theme=None");
  EXPECT_EQ(calls[3], "create_webview 2 url=yelmcliresource://localhost data_directory=" + data +
                          "/autocomplete schemes=[jov,icon,spec,yelmcliresource,api] devtools=true "
                          "transparent=true "
                          "accept_first_mouse=true");
  EXPECT_TRUE(b.manager->windows_by_id().at(DASHBOARD_ID)->enabled());
  EXPECT_FALSE(b.manager->windows_by_id().at(AUTOCOMPLETE_ID)->enabled());
  EXPECT_EQ(b.manager->windows_by_native_id().at(2),
            b.manager->windows_by_id().at(AUTOCOMPLETE_ID));
  auto init = b.backend->webview(1)->attributes().initialization_script;
  EXPECT_NE(init.find("\"supportApiProto\":true"), std::string::npos);
}

TEST(WindowConstruction, TheDashboardsFirstPageFollowsTheSignInStateAndTheDeepLink) {
  struct Case {
    webview::DashboardStartParams params;
    const char* first_page;
  } cases[] = {
      {{"/settings/general", false, true}, "yelmcliresource://localhost/settings/general"},
      {{"/settings/general", true, true},
       "yelmcliresource://localhost/"},  // signed out: onboarding at the root
      {{std::nullopt, false, true}, "yelmcliresource://localhost"},
  };
  for (const auto& c : cases) {
    Built b(c.params);
    EXPECT_EQ(b.first_page(DASHBOARD_ID), c.first_page);
    // The window keeps the base address.
    EXPECT_EQ(b.manager->windows_by_id().at(DASHBOARD_ID)->url().as_str(),
              "yelmcliresource://localhost");
  }
}

TEST(WindowConstruction, HiddenDashboardStartsAsAnAccessory) {
  Built b({std::nullopt, false, false}, /*visible=*/false);
  auto calls = b.backend->calls();
  EXPECT_EQ(calls[0], "set_activation_policy Accessory");
  EXPECT_NE(calls[1].find("visible=false focused=false"), std::string::npos);
}

TEST(WindowConstruction, PageMessagesArriveUnchangedAsApiCommandsOfTheirWindow) {
  Built b({std::nullopt, false, true});
  for (const auto& text : {std::string(""), std::string("not base64 \"\n"), std::string("CAE=")}) {
    b.backend->webview(2)->post_message(text);
  }
  std::vector<std::string> seen;
  b.manager->event_loop().pump([&](pw::LoopEvent<Event> e, pw::ControlFlow&) {
    if (auto* user = std::get_if<Event>(&e)) seen.push_back(debug_string(*user));
  });
  EXPECT_EQ(
      seen,
      (std::vector<std::string>{
          "WindowEvent { window_id: WindowId(\"autocomplete\"), window_event: Api { payload: \"\" "
          "} }",
          "WindowEvent { window_id: WindowId(\"autocomplete\"), window_event: Api { payload: \"not "
          "base64 \\\"\\n\" } }",
          "WindowEvent { window_id: WindowId(\"autocomplete\"), window_event: Api { payload: "
          "\"CAE=\" } "
          "}"}));
}

// Only the window's top-level document at the origin the window was opened at reaches the
// web API; a document elsewhere, or a message of unknown sender (a frame), is dropped and
// logged once per sender origin.
TEST(PageChannel, OnlyTheTopLevelDocumentAtTheWindowsOriginReachesTheWebApi) {
  testing::Desktop d;
  jov_log::testing::Capture capture;
  struct Case {
    const char* document_url;
    bool admitted;
  } cases[] = {
      {"yelmcliresource://localhost", true},
      {"yelmcliresource://localhost/settings?tab=1#top", true},
      {"http://localhost:3000/", false},
      {"http://127.0.0.1/", false},
      {"yelmcliresource://localhost.example", false},
      {"yelmcliresource://localhost:8080/", false},
      {"spec://localhost/", false},
      {"about:blank", false},
      {"", false},  // not through the page's channel: a frame, or a script at the handler
  };
  for (const auto& c : cases) {
    d.webview(DASHBOARD_ID).post_message("CAE=", c.document_url);
    d.pump();
    auto item = d.api.second.try_recv();
    EXPECT_EQ(item.has_value(), c.admitted) << c.document_url;
    if (item) {
      EXPECT_EQ(*item, (std::pair<WindowId, std::string>{DASHBOARD_ID, "CAE="}));
    }
  }
  // Asking again from a refused origin is refused again, without another WARN line.
  d.webview(DASHBOARD_ID).post_message("CAE=", "http://localhost:3000/other");
  d.pump();
  EXPECT_FALSE(d.api.second.try_recv());
  auto refused =
      capture.find("Refused a web API request from another origin", jov_log::Level::Warn);
  ASSERT_EQ(refused.size(), 7u);
  EXPECT_EQ(refused[0].fields,
            (std::vector<jov_log::Field>{{"window_id", "dashboard"},
                                         {"channel", "ipc"},
                                         {"sender", "\"http://localhost:3000\""},
                                         {"origin", "\"yelmcliresource://localhost\""}}));
  EXPECT_EQ(refused.back().fields[2].value, "\"unknown (not the top-level document)\"");
}

// A window sent to a new address (a developer setting changed) moves its origin along: the new
// page may ask, the old origin may not.
TEST(PageChannel, TheOriginFollowsTheWindowToItsNewAddress) {
  testing::Desktop d;
  auto moved = *url::Url::parse("http://127.0.0.1:4000/app");
  d.post(to_window(AUTOCOMPLETE_ID, WindowEvent{window_event::NavigateAbsolute{moved}}));
  d.webview(AUTOCOMPLETE_ID).post_message("old", "yelmcliresource://localhost/");
  d.webview(AUTOCOMPLETE_ID).post_message("new", "http://127.0.0.1:4000/app/index.html");
  d.pump();
  auto item = d.api.second.try_recv();
  ASSERT_TRUE(item);
  EXPECT_EQ(item->second, "new");
  EXPECT_FALSE(d.api.second.try_recv());
}

TEST(WindowConstruction, AFailingScriptIsLoggedAndNothingStops) {
  testing::Desktop d;
  jov_log::testing::Capture capture;
  d.webview(DASHBOARD_ID).fail_next_script("ReferenceError: jov is not defined");
  d.post(to_window(DASHBOARD_ID, WindowEvent{window_event::SetEnabled{true}}));
  auto errors = capture.find("Failed to evaluate script", jov_log::Level::Error);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].fields,
            (std::vector<jov_log::Field>{{"window_id", "dashboard"},
                                         {"err", "ReferenceError: jov is not defined"}}));
  d.post(to_window(DASHBOARD_ID, WindowEvent{window_event::NavigateBack{}}));
  EXPECT_EQ(d.take_scripts(DASHBOARD_ID).back(), "window.history.back();");
}

// build_webview hands each id to its window's builder and refuses what no builder takes.
TEST(WindowConstruction, BuildWebviewTakesEachWindowsOwnBuilder) {
  testing::TempHome home;
  platform_async::Runtime runtime{platform_async::RuntimeOptions{1}};
  auto backend = std::make_shared<pw::fake::FakeBackend>();
  auto ctx = jov_os_shim::Context::with(
      jov_os_shim::fs::Fs::fake(), jov_os_shim::env::Env::fake(),
      jov_os_shim::platform::Platform::fake(jov_os_shim::platform::Os::Linux));
  platform::store_activation_policy(pw::ActivationPolicy::Regular);
  auto manager = webview::WebviewManager::create(backend, ctx, true, runtime.executor(), {false});

  struct Refused {
    WindowId id;
    webview::BuilderParams params;
    std::string error;
  };
  const Refused refused[] = {
      {WindowId("settings"), webview::AutocompleteStartParams{},
       "No window is built for the id settings"},
      {DASHBOARD_ID, webview::AutocompleteStartParams{},
       "The parameters are not those of the builder of dashboard"},
      {AUTOCOMPLETE_ID, webview::DashboardStartParams{},
       "The parameters are not those of the builder of autocomplete"},
  };
  for (const auto& r : refused) {
    auto built = manager.build_webview(r.id, r.params, true);
    ASSERT_FALSE(built) << r.error;
    EXPECT_EQ(built.error().text, r.error);
  }
  EXPECT_TRUE(backend->calls().empty());
  EXPECT_TRUE(manager.windows_by_id().empty());

  ASSERT_TRUE(manager.build_webview(
      DASHBOARD_ID, webview::DashboardStartParams{"/settings", false, false}, true));
  ASSERT_TRUE(manager.build_webview(AUTOCOMPLETE_ID, webview::AutocompleteStartParams{}, false));
  auto calls = backend->calls();
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_NE(calls[0].find("title=\"Orvane Yelm\""), std::string::npos) << calls[0];
  EXPECT_NE(calls[0].find("visible=false"), std::string::npos) << calls[0];
  EXPECT_NE(calls[1].find("url=yelmcliresource://localhost/settings"), std::string::npos)
      << calls[1];
  EXPECT_NE(calls[2].find("title=\"Jov Autocomplete\""), std::string::npos) << calls[2];
  EXPECT_TRUE(manager.windows_by_id().at(DASHBOARD_ID)->enabled());
  EXPECT_FALSE(manager.windows_by_id().at(AUTOCOMPLETE_ID)->enabled());
}

TEST(WindowConstruction, TheThemeSettingIsReadExactly) {
  // The theme is read once per process; "Dark" with a capital is no preference.
  testing::TempHome home;
  home.write_settings({{"app.theme", "Dark"}});
  EXPECT_EQ(webview::THEME(), std::nullopt);
}

}  // namespace
}  // namespace jov_desktop
