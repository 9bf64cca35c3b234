// The desktop socket's commands and hooks on a recording proxy: what each posts to the loop,
// in order, and what it answers.
#include "jov_desktop/local_ipc.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fixture.hpp"
#include "jov_auth/testing/fake_sign_in.hpp"
#include "jov_log/testing.hpp"
#include "jov_settings/state.hpp"
#include "platform_async/runtime.hpp"
#include "recording_proxy.hpp"
#include "state_store.hpp"
#include "test_support/scoped_env.hpp"
#include "test_support/temp_dir.hpp"

namespace jov_desktop {
namespace {

namespace local = jov_proto::proto::local;
using Command = local::command::Command;
using HookKind = local::hook::Hook;
using local_ipc::LocalResponse;

struct LocalHarness {
  testing::FakeServices services;
  platform_async::Runtime runtime{platform_async::RuntimeOptions{1}};
  testing::RecordingProxy loop;
  std::shared_ptr<jov_auth::testing::FakeSignIn> sign_in =
      std::make_shared<jov_auth::testing::FakeSignIn>();
  local_ipc::LocalIpcInputs inputs{
      platform::PlatformState(loop.proxy(), runtime.executor()),
      std::make_shared<jov_remote_ipc::JovtermState>(),
      std::make_shared<webview::notification::WebviewNotificationsState>(),
      loop.proxy(),
      local_ipc::LocalIpcContext{jov_os_shim::Context::real()},
      sign_in};

  LocalResponse command(Command c) {
    auto task = runtime.spawn(local_ipc::handle_command(std::move(c), inputs));
    auto done = task.wait();
    EXPECT_TRUE(done.has_value());
    return done ? std::move(*done) : LocalResponse::error("the command did not end");
  }
  void hook(HookKind h) {
    local::Hook whole;
    whole.hook = std::move(h);
    auto task = runtime.spawn(local_ipc::handle_hook(std::move(whole), inputs));
    EXPECT_TRUE(task.wait().has_value());
  }
  std::vector<std::string> posted() {
    std::vector<std::string> out;
    for (const auto& e : loop.take()) out.push_back(event::debug_string(e));
    return out;
  }
};

bool answered_success(const LocalResponse& r) {
  const auto* s = std::get_if<LocalResponse::Success>(&r.value);
  return s && !s->message;
}

std::string for_window(std::string_view window, std::string_view window_event) {
  return "WindowEvent { window_id: WindowId(\"" + std::string(window) +
         "\"), window_event: " + std::string(window_event) + " }";
}

TEST(LocalCommands, EachPostsItsEventsInOrderAndAnswersSuccess) {
  testing::FreshState state;
  LocalHarness h;
  // The profile of the signed-in user, which the logout forgets.
  ASSERT_TRUE(jov_settings::state::set_value("api.lanternscribe.profile", R"({"name": "p"})"));
  struct Case {
    const char* what;
    Command command;
    std::vector<std::string> posted;
  };
  local::OpenUiElementCommand settings;
  settings.element = local::UI_ELEMENT_SETTINGS;
  local::OpenUiElementCommand mission;
  mission.element = local::UI_ELEMENT_MISSION_CONTROL;
  mission.route = "/account";
  local::OpenUiElementCommand mission_bare;
  mission_bare.element = local::UI_ELEMENT_MISSION_CONTROL;
  local::OpenUiElementCommand menu_bar;
  menu_bar.element = local::UI_ELEMENT_MENU_BAR;
  local::OpenUiElementCommand input_method;
  input_method.element = local::UI_ELEMENT_INPUT_METHOD_PROMPT;
  local::OpenUiElementCommand unknown;
  unknown.element = 7;
  local::DevtoolsCommand dashboard_tools;
  dashboard_tools.window = local::devtools_command::WINDOW_DEVTOOLS_DASHBOARD;
  local::DevtoolsCommand other_tools;
  other_tools.window = 5;
  const Case cases[] = {
      {"login",
       Command(Command::Login{}),
       {for_window(
            "dashboard",
            "Batch([UpdateWindowGeometry { position: None, size: Some(Logical(LogicalSize { width: "
            "960.0, height: 720.0 })), anchor: None, dry_run: false, tx: None }, Reload, Show])"),
        "ReloadTray { is_logged_in: true }"}},
      {"logout",
       Command(Command::Logout{}),
       {for_window("dashboard", "Batch([Reload, Show])"), "ReloadTray { is_logged_in: false }"}},
      {"settings",
       Command(Command::OpenUiElement{settings}),
       {for_window("dashboard", "Batch([NavigateRelative { path: \"/preferences\" }, Show])")}},
      {"mission control with a route",
       Command(Command::OpenUiElement{mission}),
       {for_window("dashboard", "Batch([NavigateRelative { path: \"/account\" }, Show])")}},
      {"mission control alone",
       Command(Command::OpenUiElement{mission_bare}),
       {for_window("dashboard", "Batch([Show])")}},
      {"menu bar", Command(Command::OpenUiElement{menu_bar}), {}},
      {"input method prompt", Command(Command::OpenUiElement{input_method}), {}},
      {"an unknown element", Command(Command::OpenUiElement{unknown}), {}},
      {"devtools of the dashboard",
       Command(Command::Devtools{dashboard_tools}),
       {for_window("dashboard", "Devtools")}},
      {"devtools of any other window",
       Command(Command::Devtools{other_tools}),
       {for_window("autocomplete", "Devtools")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    jov_log::testing::Capture logs;
    EXPECT_TRUE(answered_success(h.command(c.command)));
    EXPECT_EQ(h.posted(), c.posted);
    auto profile = jov_settings::state::get_value("api.lanternscribe.profile");
    ASSERT_TRUE(profile);
    // Kept until the logout, gone from then on.
    EXPECT_EQ(profile->has_value(), c.what == std::string_view("login"));
    EXPECT_EQ(
        logs.find("Opening menu bar is unimplemented").size(),
        std::string_view(c.what) == "menu bar" || std::string_view(c.what) == "an unknown element"
            ? 1u
            : 0u);
    EXPECT_EQ(logs.find("Opening input method prompt is unimplemented").size(),
              std::string_view(c.what) == "input method prompt" ? 1u : 0u);
  }
  // The logout deleted both keychain items.
  EXPECT_EQ(
      h.sign_in->take_calls(),
      (std::vector<std::string>{"delete_secret(\"egbcslcbekqly:bruu:aeouy\")",
                                "delete_secret(\"lanternscribe:odic:device-registration\")"}));
}

TEST(LocalCommands, DebugModeSetsTogglesOrKeepsAndAlwaysTellsTheAutocompleteWindow) {
  LocalHarness h;
  struct Case {
    std::optional<bool> set, toggle;
    bool value;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, false}, {std::nullopt, true, true},
      {std::nullopt, false, true},         {false, true, false},
      {true, std::nullopt, true},          {std::nullopt, true, false},
  };
  for (const auto& c : cases) {
    local::DebugModeCommand debug;
    debug.set_debug_mode = c.set;
    debug.toggle_debug_mode = c.toggle;
    EXPECT_TRUE(answered_success(h.command(Command(Command::DebugMode{debug}))));
    EXPECT_EQ(h.posted(), std::vector<std::string>{for_window(
                              "autocomplete", c.value ? "DebugMode(true)" : "DebugMode(false)")});
  }
}

TEST(LocalCommands, DiagnosticsBundleMetadataAndAccessibilityPrompt) {
  LocalHarness h;
  h.services.accessibility->set_trusted(true);
  auto diagnostics = h.command(Command(Command::Diagnostics{}));
  auto* message = std::get_if<LocalResponse::Message>(&diagnostics.value);
  ASSERT_TRUE(message);
  auto* d = std::get_if<local::command_response::Response::Diagnostics>(&message->response.value);
  ASSERT_TRUE(d);
  // No terminal session: its fields are absent; tests run outside a bundle.
  EXPECT_EQ(d->value.path_to_bundle, "");
  EXPECT_TRUE(d->value.accessibility == "true" || d->value.accessibility == "false");
  EXPECT_EQ(d->value.autocomplete_active, true);
  EXPECT_FALSE(d->value.edit_buffer_string);
  EXPECT_FALSE(d->value.shell_context);
  EXPECT_FALSE(d->value.intercept_enabled);

  test_support::TempDir dir;
  const auto metadata = dir.path() / "metadata.json";
  { std::ofstream(metadata) << R"({"version": "1.2.3"})"; }
  test_support::ScopedEnv env;
  env.set("YELM_BUNDLE_METADATA_PATH", metadata.string());
  auto bundle = h.command(Command(Command::BundleMetadata{}));
  message = std::get_if<LocalResponse::Message>(&bundle.value);
  ASSERT_TRUE(message);
  auto* b =
      std::get_if<local::command_response::Response::BundleMetadata>(&message->response.value);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->value.json, R"({"version": "1.2.3"})");

  // Trusted already: nothing opens, and the answer is success without a message.
  EXPECT_TRUE(answered_success(h.command(Command(Command::PromptAccessibility{}))));
  EXPECT_TRUE(h.posted().empty());
}

TEST(LocalHooks, WhatEachHookPosts) {
  LocalHarness h;
  struct Case {
    const char* what;
    HookKind hook;
    std::vector<std::string> posted;
    std::size_t legacy_warnings;
  };
  local::EventHook both;
  both.event_name = "e";
  both.payload = "p";
  both.apps = {"autocomplete", "dashboard"};
  local::EventHook all;
  all.event_name = "e";
  local::CaretPositionHook top;
  top.x = 1.5;
  top.y = 2;
  top.width = 3;
  top.height = 4;
  local::CaretPositionHook bottom = top;
  bottom.origin = local::caret_position_hook::ORIGIN_BOTTOM_LEFT;
  local::CaretPositionHook other = top;
  other.origin = 7;
  local::ClearAutocompleteCacheHook two;
  two.clis = {"git", "n\"pm"};
  const std::string caret =
      "UpdateWindowGeometry { position: Some(RelativeToCaret { caret_position: "
      "Logical(LogicalPosition { x: 1.5, y: 2.0 }), caret_size: Logical(LogicalSize { width: "
      "3.0, height: 4.0 }), origin: ";
  const std::string rest = " }), size: None, anchor: None, dry_run: false, tx: None }";
  const Case cases[] = {
      {"event to two windows, in order",
       HookKind(HookKind::Event{both}),
       {for_window("autocomplete", "Event { event_name: \"e\", payload: Some(\"p\") }"),
        for_window("dashboard", "Event { event_name: \"e\", payload: Some(\"p\") }")},
       0},
      {"event to every window",
       HookKind(HookKind::Event{all}),
       {"WindowEventAll { window_event: Event { event_name: \"e\", payload: None } }"},
       0},
      {"caret without origin",
       HookKind(HookKind::CaretPosition{top}),
       {for_window("autocomplete", caret + "TopLeft" + rest)},
       0},
      {"caret from the bottom left",
       HookKind(HookKind::CaretPosition{bottom}),
       {for_window("autocomplete", caret + "BottomLeft" + rest)},
       0},
      {"caret with an unknown origin",
       HookKind(HookKind::CaretPosition{other}),
       {for_window("autocomplete", caret + "TopLeft" + rest)},
       0},
      {"clear cache",
       HookKind(HookKind::ClearAutocompleteCache{two}),
       {for_window("autocomplete",
                   "Event { event_name: \"clear-cache\", payload: "
                   "Some(\"[\\\"git\\\",\\\"n\\\\\\\"pm\\\"]\") }")},
       0},
      {"clear cache of nothing",
       HookKind(HookKind::ClearAutocompleteCache{}),
       {for_window("autocomplete", "Event { event_name: \"clear-cache\", payload: Some(\"[]\") }")},
       0},
      {"focus change", HookKind(HookKind::FocusChange{}), {for_window("autocomplete", "Hide")}, 0},
      {"keyboard focus change",
       HookKind(HookKind::KeyboardFocusChanged{}),
       {for_window("autocomplete", "Hide")},
       0},
      {"file changed", HookKind(HookKind::FileChanged{}), {}, 0},
      {"focused window data", HookKind(HookKind::FocusedWindowData{}), {}, 0},
      {"legacy edit buffer", HookKind(HookKind::EditBuffer{}), {}, 1},
      {"legacy prompt", HookKind(HookKind::Prompt{}), {}, 1},
      {"legacy pre-exec", HookKind(HookKind::PreExec{}), {}, 1},
      {"legacy post-exec", HookKind(HookKind::PostExec{}), {}, 1},
      {"legacy hide", HookKind(HookKind::Hide{}), {}, 1},
      {"legacy intercepted key", HookKind(HookKind::InterceptedKey{}), {}, 1},
      {"legacy init", HookKind(HookKind::Init{}), {}, 1},
      {"legacy tmux pane changed", HookKind(HookKind::TmuxPaneChanged{}), {}, 1},
      {"legacy opened ssh connection", HookKind(HookKind::OpenedSshConnection{}), {}, 1},
      {"legacy callback", HookKind(HookKind::Callback{}), {}, 1},
      {"legacy integration ready", HookKind(HookKind::IntegrationReady{}), {}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    jov_log::testing::Capture logs;
    h.hook(c.hook);
    EXPECT_EQ(h.posted(), c.posted);
    EXPECT_EQ(logs.find("received legacy hook `Hook`").size(), c.legacy_warnings);
  }
  // A hook of no kind: one warning, nothing posted.
  jov_log::testing::Capture logs;
  auto task = h.runtime.spawn(local_ipc::handle_hook(local::Hook{}, h.inputs));
  EXPECT_TRUE(task.wait().has_value());
  EXPECT_TRUE(h.posted().empty());
  EXPECT_EQ(logs.find("Received unknown or empty hook").size(), 1u);
}

TEST(LocalCommands, TheBundlePathIsSentOnlyAsValidUtf8) {
  EXPECT_EQ(local_ipc::bundle_path_text(std::nullopt), "");
  EXPECT_EQ(local_ipc::bundle_path_text(std::filesystem::path("/opt/Orvane Yelm.app")),
            "/opt/Orvane Yelm.app");
  EXPECT_EQ(local_ipc::bundle_path_text(std::filesystem::path("/opt/\xC3\xA9t\xC3\xA9.app")),
            "/opt/\xC3\xA9t\xC3\xA9.app");
  EXPECT_EQ(local_ipc::bundle_path_text(std::filesystem::path("/opt/\xFF.app")), "");
}

// The named handlers end in success or an error of their own: a closed loop is the error the
// dispatch logs.
TEST(LocalHooks, NamedHandlersAnswerSuccessOrTheirError) {
  LocalHarness h;
  const LocalResponse ibus =
      local_ipc::commands::connect_to_ibus(h.inputs.platform_state, h.loop.proxy());
  const auto* refused = std::get_if<LocalResponse::Error>(&ibus.value);
  ASSERT_NE(refused, nullptr);
  EXPECT_EQ(refused->message, "Connecting to IBus is only supported on Linux");

  EXPECT_TRUE(local_ipc::hooks::file_changed(local::FileChangedHook{}).has_value());
  EXPECT_TRUE(h.posted().empty());
  local::ClearAutocompleteCacheHook one;
  one.clis = {"git"};
  EXPECT_TRUE(local_ipc::hooks::clear_autocomplete_cache(one, h.loop.proxy()).has_value());
  EXPECT_EQ(h.posted(),
            std::vector<std::string>{for_window(
                "autocomplete",
                "Event { event_name: \"clear-cache\", payload: Some(\"[\\\"git\\\"]\") }")});

  h.loop.close();
  auto closed = local_ipc::hooks::clear_autocomplete_cache(one, h.loop.proxy());
  ASSERT_FALSE(closed.has_value());
  EXPECT_EQ(closed.error().kind(), local_ipc::HookError::Kind::EventLoopClosed);
  jov_log::testing::Capture logs;
  h.hook(HookKind(HookKind::ClearAutocompleteCache{one}));
  EXPECT_EQ(logs.find("Error processing hook: EventLoopClosed").size(), 1u);
}

}  // namespace
}  // namespace jov_desktop
