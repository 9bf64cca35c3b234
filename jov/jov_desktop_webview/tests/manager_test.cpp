// Window construction on the fake windowing layer: the two windows and webviews as they are
// created, their schemes and first pages, and the page's message channel.
#include <gtest/gtest.h>

#include <functional>

#include "fixture.hpp"
#include "jov_desktop/webview/page_origin.hpp"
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

// A window sent to a new address (a developer setting changed) moves its origin there once
// the new address's page is in it: until then the page on screen may ask and the new address
// may not. A navigation that the policy refuses commits nothing, so the page on screen keeps
// the web API; a page that leaves by itself for another origin takes none of it along.
TEST(PageChannel, TheOriginMovesOnceTheNewAddressesPageIsInTheWindow) {
  testing::Desktop d;
  auto& page = d.webview(AUTOCOMPLETE_ID);
  const std::string old_page = "yelmcliresource://localhost/";
  const std::string new_page = "http://127.0.0.1:4000/app/index.html";
  auto admitted = [&](const std::string& document_url) {
    page.post_message("CAE=", document_url);
    d.pump();
    return d.api.second.try_recv().has_value();
  };
  auto send_to = [&](const char* address) {
    d.post(to_window(AUTOCOMPLETE_ID,
                     WindowEvent{window_event::NavigateAbsolute{*url::Url::parse(address)}}));
  };
  struct Step {
    const char* what;
    std::function<void()> act;
    std::vector<std::pair<std::string, bool>> asks;  // document, admitted
  } steps[] = {
      {"sent to a new address",
       [&] { send_to("http://127.0.0.1:4000/app"); },
       {{old_page, true}, {new_page, false}}},
      {"its page commits",
       [&] { EXPECT_TRUE(page.navigate("http://127.0.0.1:4000/app")); },
       {{old_page, false}, {new_page, true}}},
      {"sent to a refused address",
       [&] {
         send_to("http://127.0.0.2:4000/app");
         EXPECT_FALSE(page.navigate("http://127.0.0.2:4000/app"));
       },
       {{new_page, true}, {"http://127.0.0.2:4000/app", false}, {old_page, false}}},
      {"the page leaves by itself",
       [&] { EXPECT_TRUE(page.navigate("http://127.0.0.1:4999/")); },
       {{"http://127.0.0.1:4999/", false}}},
      {"and comes back", [&] { EXPECT_TRUE(page.navigate(new_page)); }, {{new_page, true}}},
      {"sent back to where it is",
       [&] { send_to("http://127.0.0.1:4000/other"); },
       {{new_page, true}}},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    step.act();
    for (const auto& [document, expected] : step.asks)
      EXPECT_EQ(admitted(document), expected) << document;
  }
}

// The origin of an address, as a document at that address computes its own.
TEST(PageOrigin, AnAddressesOriginIsItsSchemeHostAndPort) {
  struct Case {
    const char* address;
    std::optional<std::string> origin;
  } cases[] = {
      {"http://127.0.0.1:4100/dashboard", "http://127.0.0.1:4100"},
      // The default port is dropped and the host lower-cased, as the page's location has it.
      {"HTTP://LocalHost:80/x?y#z", "http://localhost"},
      {"http://[::1]:4300/", "http://[::1]:4300"},
      // Other schemes keep the host as written.
      {"yelm://Dashboard/page", "yelm://Dashboard"},
      {"yelmcliresource://localhost/index.html", "yelmcliresource://localhost"},
      {"about:blank", std::nullopt},
      {"data:text/html,x", std::nullopt},
      {"null", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(webview::origin_of(c.address), c.origin) << c.address;

  // A window at an address without a host admits nothing, whatever it shows.
  webview::PageOrigin blank(DASHBOARD_ID, *url::Url::parse("about:blank"));
  blank.committed("about:blank");
  EXPECT_EQ(blank.origin(), std::nullopt);
  EXPECT_FALSE(blank.admits_document("about:blank"));
  EXPECT_FALSE(blank.admits_request({{"Origin", "null"}}));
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
