// The web API on the fake windowing layer with fake terminal sessions: each request goes in
// as the base64 text a page posts, the answer comes out as the script that dispatches it in
// the requesting page, byte for byte, with what the request did to the windows and the
// sessions.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <base_error/result.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "base_encoding/base64.hpp"
#include "fixture.hpp"
#include "jov_auth/requests.hpp"
#include "jov_auth/testing/fake_sign_in.hpp"
#include "jov_desktop/request.hpp"
#include "jov_desktop/request_table.hpp"
#include "jov_log/testing.hpp"
#include "jov_remote_ipc/jovterm.hpp"
#include "jov_settings/state.hpp"
#include "jov_telemetry_core/testing/recording_emitter.hpp"
#include "platform_async/clock.hpp"
#include "state_store.hpp"
#include "test_support/hex.hpp"
#include "test_support/scoped_env.hpp"
#include "test_support/temp_dir.hpp"
#include "test_support/wait.hpp"

namespace jov_desktop {
namespace {

namespace asio = boost::asio;
namespace jov = jov_proto::proto::jov;
using event::WindowId;
using jov_remote_ipc::JovtermCommand;
using webview::window_id::AUTOCOMPLETE_ID;
using webview::window_id::DASHBOARD_ID;

using test_support::from_hex;
using test_support::text_hex;
using test_support::to_hex;

// A protobuf length prefix (a varint), in hex.
std::string len_hex(std::size_t n) {
  std::vector<std::uint8_t> bytes;
  for (; n >= 0x80; n >>= 7) bytes.push_back(static_cast<std::uint8_t>(n | 0x80));
  bytes.push_back(static_cast<std::uint8_t>(n));
  return to_hex(bytes);
}

// An error answer: `08 id` when there is an id, then field 2 with the text.
std::string error_hex(std::optional<int> id, std::string_view text) {
  std::string out = id ? "08 " + to_hex({static_cast<std::uint8_t>(*id)}) + " " : "";
  return out + "12 " + len_hex(text.size()) + " " + text_hex(text);
}

// Both windows are at the resource origin; an answer runs only in a document there.
constexpr std::string_view kAnswerPrefix =
    "if (location.protocol + '//' + location.host === \"yelmcliresource://localhost\") "
    "{document.dispatchEvent(new CustomEvent('JovProtoMessageReceived', {'detail': \"";

// A terminal session in the registry whose command queue the test reads.
struct FakeSession {
  jov_remote_ipc::SessionId id;
  std::string id_text;
  platform_async::Receiver<JovtermCommand> commands;
};

FakeSession add_session(jov_remote_ipc::JovtermState& state) {
  auto id = jov_remote_ipc::new_session_id();
  auto [tx, rx] = platform_async::unbounded_channel<JovtermCommand>();
  state.insert(jov_remote_ipc::JovtermSession::create(id, "secret", std::move(tx), std::nullopt,
                                                      platform_async::CloseSender()));
  return {id, jov_remote_ipc::session_id_text(id), std::move(rx)};
}

class Api : public ::testing::Test {
 protected:
  request::ApiContext context(const WindowId& id) {
    request::ApiContext c{id,
                          d.manager.jovterm_state(),
                          d.manager.intercept_state(),
                          d.manager.notifications_state(),
                          d.manager.dash_kv_store(),
                          d.manager.event_loop().create_proxy(),
                          ctx,
                          pkce_sign_ins};
    c.telemetry = telemetry;
    c.sign_in = d.sign_in;
    c.requests = requests();
    c.uninstall = uninstall;
    return c;
  }

  // The web API's kinds and the sign-in's, as the composition root registers them.
  static std::shared_ptr<const request::RequestTable> requests() {
    static const auto table = [] {
      constexpr request::Registrar kRegistrars[] = {&request::register_handlers,
                                                    &jov_auth::requests::register_sign_in_requests};
      return request::build_table(kRegistrars).value();
    }();
    return table;
  }

  // Runs the request while the UI loop is pumped here; `during` runs on this thread while
  // the request is pending (after `ready` holds). Returns the answer's bytes in hex.
  std::string ask(const WindowId& id, std::string text,
                  std::shared_ptr<platform_async::Clock> clock = platform_async::Clock::real(),
                  std::function<bool()> ready = {}, std::function<void()> during = {}) {
    auto done = std::make_shared<std::atomic<bool>>(false);
    auto task = [](request::ApiContext c, std::string text,
                   std::shared_ptr<platform_async::Clock> clock,
                   std::shared_ptr<std::atomic<bool>> done) -> asio::awaitable<void> {
      auto decoded = jov_desktop_api::handler::request_from_b64(text);
      auto pending = request::api_request(std::move(c), std::move(decoded), std::move(clock));
      co_await std::move(pending);
      done->store(true);
    };
    platform_async::spawn(d.runtime.executor(),
                          task(context(id), std::move(text), std::move(clock), done));
    bool ran_during = !during;
    test_support::wait_until([&] {
      d.pump();
      if (!ran_during && (!ready || ready())) {
        during();
        ran_during = true;
      }
      return done->load();
    });
    EXPECT_TRUE(done->load()) << "request did not finish";
    d.pump();
    auto scripts = d.take_scripts(id == DASHBOARD_ID || id == AUTOCOMPLETE_ID ? id : DASHBOARD_ID);
    for (auto it = scripts.rbegin(); it != scripts.rend(); ++it) {
      if (it->starts_with(kAnswerPrefix)) {
        auto detail = it->substr(kAnswerPrefix.size());
        detail = detail.substr(0, detail.find('"'));
        auto bytes = base_encoding::base64::decode(detail);
        EXPECT_TRUE(bytes) << *it;
        return bytes ? to_hex(*bytes) : "";
      }
    }
    return "(no answer)";
  }

  // The answer `handle` gives, for a window the loop does not know (its answer would be
  // dropped with the window's commands).
  std::string ask_direct(const WindowId& id, std::string text) {
    auto answer = std::make_shared<std::optional<std::string>>();
    auto done = std::make_shared<std::atomic<bool>>(false);
    auto task = [](request::ApiContext c, std::string text,
                   std::shared_ptr<std::optional<std::string>> answer,
                   std::shared_ptr<std::atomic<bool>> done) -> asio::awaitable<void> {
      auto pending =
          request::handle(std::move(c), jov_desktop_api::handler::request_from_b64(text));
      auto response = co_await std::move(pending);
      *answer = to_hex(response.encode_to_vec());
      done->store(true);
    };
    platform_async::spawn(d.runtime.executor(), task(context(id), std::move(text), answer, done));
    test_support::wait_until([&] {
      d.pump();
      return done->load();
    });
    EXPECT_TRUE(done->load()) << "request did not finish";
    return answer->value_or("(no answer)");
  }

  std::string ask_hex(
      const WindowId& id, std::string_view request_hex,
      std::shared_ptr<platform_async::Clock> clock = platform_async::Clock::real()) {
    return ask(id, base_encoding::base64::encode(from_hex(request_hex)), std::move(clock));
  }

  testing::Desktop d;
  testing::FreshState state;
  // The system the integration requests act on.
  jov_os_shim::Context ctx = jov_os_shim::Context::real();
  // The product's removal as the onboarding runs it (the installer's own is never run here).
  std::function<jov_install::Result<void>(const jov_os_shim::Context&)> uninstall =
      [](const jov_os_shim::Context&) -> jov_install::Result<void> {
    ADD_FAILURE() << "the product was removed";
    return {};
  };
  // The browser sign-ins of this test's requests.
  std::shared_ptr<request::PkceSignIns> pkce_sign_ins = std::make_shared<request::PkceSignIns>();
  std::shared_ptr<jov_telemetry_core::testing::RecordingEmitter> telemetry =
      std::make_shared<jov_telemetry_core::testing::RecordingEmitter>();
};

std::vector<std::string> only(std::vector<std::string> calls, std::string_view needle) {
  std::erase_if(calls, [&](const std::string& c) { return c.find(needle) == std::string::npos; });
  return calls;
}

TEST_F(Api, NotificationSubscriptionsFollowTheirRules) {
  struct Case {
    const char* what;
    const WindowId& window;
    std::string request;  // hex of the ClientOriginatedMessage
    std::string answer;   // hex of the ServerOriginatedMessage
  } cases[] = {
      // id 7, notification_request (107) { type: NotifyOnPrompt }
      {"subscribe prompt", AUTOCOMPLETE_ID, "08 07 DA 06 02 10 03", "08 07 18 01"},
      {"again, id 8", AUTOCOMPLETE_ID, "08 08 DA 06 02 10 03",
       error_hex(8, "Already subscribed to notification type NotifyOnPrompt")},
      {"the other window may", DASHBOARD_ID, "08 09 DA 06 02 10 03", "08 09 18 01"},
      {"subscribe All", AUTOCOMPLETE_ID, "08 0A DA 06 02 10 00",
       error_hex(10, "Cannot subscribe to All notification type")},
      // subscribe: false, type: NotifyOnEvent
      {"unsubscribe never subscribed", AUTOCOMPLETE_ID, "08 0B DA 06 04 08 00 10 0B",
       error_hex(11, "Not subscribed notification type NotifyOnEvent")},
      {"no type", AUTOCOMPLETE_ID, "08 0C DA 06 02 08 01",
       error_hex(12, "Notification type is required")},
      {"type out of range", AUTOCOMPLETE_ID, "08 0D DA 06 02 10 0D",
       error_hex(13, "Unknown notification type 13")},
      {"unsubscribe All", AUTOCOMPLETE_ID, "08 0E DA 06 04 08 00 10 00", "08 0E 18 01"},
      {"then prompt is free again", AUTOCOMPLETE_ID, "08 0F DA 06 02 10 03", "08 0F 18 01"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ask_hex(c.window, c.request), c.answer);
  }
  auto subscriptions = d.manager.notifications_state()->window(AUTOCOMPLETE_ID);
  ASSERT_TRUE(subscriptions);
  std::int64_t id = 0;
  EXPECT_TRUE(subscriptions->with_subscription(jov::NOTIFICATION_TYPE_NOTIFY_ON_PROMPT,
                                               [&](std::int64_t m) { id = m; }));
  EXPECT_EQ(id, 15);
}

TEST_F(Api, UndecodableAndUnservedRequestsGetAnError) {
  EXPECT_EQ(ask(DASHBOARD_ID, "not base64!"),
            error_hex(std::nullopt, "Failed to decode request: invalid base64"));
  // Valid base64, but field 1 announces more bytes than follow.
  auto bad = ask(DASHBOARD_ID, base_encoding::base64::encode(from_hex("0A 05 01")));
  EXPECT_TRUE(bad.starts_with("12 ")) << bad;
  EXPECT_NE(bad.find(text_hex("Failed to decode request: ")), std::string::npos) << bad;
  // A request without a request member; and fields 115 (reserved) and 136 (retired) are
  // skipped, leaving none.
  EXPECT_EQ(ask_hex(DASHBOARD_ID, "08 05"), error_hex(5, "Missing submessage"));
  EXPECT_EQ(ask_hex(DASHBOARD_ID, "08 06 9A 07 00 C2 08 00"), error_hex(6, "Missing submessage"));
  // id 6, check_for_updates_request (138): no library serves it to the web API's own table.
  EXPECT_EQ(ask_hex(DASHBOARD_ID, "08 06 D2 08 00"),
            error_hex(6, "Unsupported request: CheckForUpdatesRequest"));
}

// Each request is logged in full as it came; one without a request member is also warned of,
// and a position request logs its own rendering.
TEST_F(Api, RequestsAreLoggedByTheirRendering) {
  const std::string position =
      "PositionWindowRequest { anchor: Some(Point { x: 0.0, y: 0.0 }), size: Some(Size { width: "
      "300.0, height: 140.0 }), dryrun: None }";
  struct Case {
    const char* what;
    const WindowId& window;
    std::string request;  // hex of the ClientOriginatedMessage
    std::string received;
    std::string missing;  // the message of the warning, empty for none
    std::string position;
  } cases[] = {
      {"a request", DASHBOARD_ID, "08 01 92 09 00",
       "ClientOriginatedMessage { id: Some(1), submessage: "
       "Some(DragWindowRequest(DragWindowRequest)) }",
       "", ""},
      {"no request member", DASHBOARD_ID, "08 05",
       "ClientOriginatedMessage { id: Some(5), submessage: None }",
       "Missing submessage: ClientOriginatedMessage { id: Some(5), submessage: None }", ""},
      {"a position", AUTOCOMPLETE_ID, "08 04 AA 06 0E 0A 00 12 0A 0D 00 00 96 43 15 00 00 0C 43",
       "ClientOriginatedMessage { id: Some(4), submessage: Some(PositionWindowRequest(" + position +
           ")) }",
       "", position},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    jov_log::testing::Capture logs;
    ask_hex(c.window, c.request);
    auto received = logs.find("Received request", jov_log::Level::Debug);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].field("request"), c.received);
    EXPECT_EQ(received[0].field("window_id"), c.window.display());
    auto missing = logs.find("Missing submessage", jov_log::Level::Warn);
    ASSERT_EQ(missing.size(), c.missing.empty() ? 0u : 1u);
    if (!missing.empty()) {
      EXPECT_EQ(missing[0].message, c.missing);
    }
    auto position = logs.find("Position Window Request", jov_log::Level::Debug);
    ASSERT_EQ(position.size(), c.position.empty() ? 0u : 1u);
    if (!position.empty()) {
      EXPECT_EQ(position[0].field("request"), c.position);
    }
  }
}

TEST_F(Api, LocalStateIsReadAsJson) {
  ASSERT_TRUE(jov_settings::state::set_value("desktop.auth-watcher.logged-in", false));
  std::string key = "desktop.auth-watcher.logged-in";
  // id 3, get_local_state_request (128) { key }
  std::string request =
      "08 03 82 08 " + len_hex(key.size() + 2) + " 0A " + len_hex(key.size()) + " " + text_hex(key);
  // get_local_state_response (110) { json_blob: "false" }
  EXPECT_EQ(ask_hex(DASHBOARD_ID, request), "08 03 F2 06 07 0A 05 " + text_hex("false"));
  std::string missing = "nothing.here";
  request = "08 04 82 08 " + len_hex(missing.size() + 2) + " 0A " + len_hex(missing.size()) + " " +
            text_hex(missing);
  EXPECT_EQ(ask_hex(DASHBOARD_ID, request), "08 04 F2 06 06 0A 04 " + text_hex("null"));
}

TEST_F(Api, WindowRequestsPostTheirCommands) {
  d.take_calls();
  // id 1, drag_window_request (146) {}
  EXPECT_EQ(ask_hex(DASHBOARD_ID, "08 01 92 09 00"), "08 01 18 01");
  auto dashboard = d.manager.windows_by_id().at(DASHBOARD_ID)->window().id();
  EXPECT_EQ(only(d.take_calls(), "start_drag"),
            std::vector<std::string>{fmt::format("window {} start_drag", dashboard)});
  // id 2, window_focus_request (119) { type: TakeFocus }: the dashboard is shown (and so
  // focused); the autocomplete popup never takes the focus.
  EXPECT_EQ(ask_hex(DASHBOARD_ID, "08 02 BA 07 02 08 00"), "08 02 18 01");
  EXPECT_FALSE(only(d.take_calls(), "focus").empty());
  EXPECT_EQ(ask_hex(AUTOCOMPLETE_ID, "08 03 BA 07 02 08 00"), "08 03 18 01");
  EXPECT_TRUE(only(d.take_calls(), "window").empty());
}

TEST_F(Api, PositionWindowAnswersWhereTheWindowWent) {
  // id 4, position_window_request (101) { anchor {}, size { width 300, height 140 } }:
  // the geometry's answer comes back through the loop; no caret is known, so the window
  // is placed below its stored position without clipping. Nothing has given it a position
  // yet: it is shown once something does.
  std::string with_size = "08 04 AA 06 0E 0A 00 12 0A 0D 00 00 96 43 15 00 00 0C 43";
  EXPECT_EQ(ask_hex(AUTOCOMPLETE_ID, with_size), "08 04 A2 06 04 08 00 10 00");
  auto calls = d.take_calls();
  auto autocomplete = d.manager.windows_by_id().at(AUTOCOMPLETE_ID)->window().id();
  EXPECT_FALSE(only(calls, fmt::format("window {} set_inner_size", autocomplete)).empty());
  EXPECT_TRUE(only(calls, fmt::format("window {} show", autocomplete)).empty());
  d.post(event::to_window(AUTOCOMPLETE_ID,
                          event::WindowEvent{event::window_event::UpdateWindowGeometry{
                              event::WindowPosition{event::WindowPosition::RelativeToCaret{
                                  platform_windowing::LogicalPosition{300, 200},
                                  platform_windowing::LogicalSize{10, 18}, event::Origin::TopLeft}},
                              std::nullopt, std::nullopt, false, std::nullopt}}));
  EXPECT_FALSE(only(d.take_calls(), fmt::format("window {} show", autocomplete)).empty());
  // A dry run moves nothing and shows nothing.
  std::string dry = "08 05 AA 06 10 0A 00 12 0A 0D 00 00 96 43 15 00 00 0C 43 18 01";
  EXPECT_EQ(ask_hex(AUTOCOMPLETE_ID, dry), "08 05 A2 06 04 08 00 10 00");
  EXPECT_TRUE(only(d.take_calls(), fmt::format("window {} ", autocomplete)).empty());
  // A window the loop does not know drops the command: no result comes.
  EXPECT_EQ(ask_direct(WindowId("ghost"),
                       base_encoding::base64::encode(from_hex("08 06 AA 06 02 0A 00"))),
            error_hex(6, "unable to determine is_above and is_clipped"));
}

// A request field that names a terminal session: field number `field` of the request
// message, in hex.
std::string session_field(int tag, const std::string& id) {
  return to_hex({static_cast<std::uint8_t>(tag), 36}) + " " + text_hex(id);
}

TEST_F(Api, InsertTextReachesTheSessionsCommandQueue) {
  auto session = add_session(*d.manager.jovterm_state());
  // id 1, insert_text_request (110) { text: "ls", terminal_session_id }
  std::string body = "0A 02 " + text_hex("ls") + " " + session_field(0x1A, session.id_text);
  EXPECT_EQ(ask_hex(AUTOCOMPLETE_ID, "08 01 F2 06 " + len_hex(body.size() / 3 + 1) + " " + body),
            "08 01 18 01");
  auto command = session.commands.try_recv();
  ASSERT_TRUE(command);
  auto* insert = std::get_if<JovtermCommand::InsertText>(&command->value);
  ASSERT_TRUE(insert);
  EXPECT_EQ(insert->request.insertion, "ls");
  EXPECT_FALSE(insert->request.deletion);

  // An update: insertion "cd ", deletion 2, offset -1, immediate.
  std::string update = "0A 03 " + text_hex("cd ") + " 10 02 18 FF FF FF FF FF FF FF FF FF 01 20 01";
  body = "12 " + len_hex(update.size() / 3 + 1) + " " + update + " " +
         session_field(0x1A, session.id_text);
  EXPECT_EQ(ask_hex(AUTOCOMPLETE_ID, "08 02 F2 06 " + len_hex(body.size() / 3 + 1) + " " + body),
            "08 02 18 01");
  command = session.commands.try_recv();
  ASSERT_TRUE(command);
  insert = std::get_if<JovtermCommand::InsertText>(&command->value);
  ASSERT_TRUE(insert);
  EXPECT_EQ(insert->request.insertion, "cd ");
  EXPECT_EQ(insert->request.deletion, 2u);
  EXPECT_EQ(insert->request.offset, -1);
  EXPECT_EQ(insert->request.immediate, true);

  // Unknown, malformed and missing session ids.
  std::string unknown = "00000000-0000-4000-8000-000000000000";
  body = "0A 01 " + text_hex("x") + " " + session_field(0x1A, unknown);
  EXPECT_EQ(ask_hex(AUTOCOMPLETE_ID, "08 03 F2 06 " + len_hex(body.size() / 3 + 1) + " " + body),
            error_hex(3, "No terminal session with id " + unknown));
  std::string malformed = "not-a-uuid-0000-0000-0000-0000000000";
  body = "0A 01 " + text_hex("x") + " " + session_field(0x1A, malformed);
  EXPECT_EQ(ask_hex(AUTOCOMPLETE_ID, "08 04 F2 06 " + len_hex(body.size() / 3 + 1) + " " + body),
            error_hex(4, "Invalid terminal_session_id: " + malformed));
  EXPECT_EQ(ask_hex(AUTOCOMPLETE_ID, "08 05 F2 06 03 0A 01 78"),
            error_hex(5, "terminal_session_id is required"));
  EXPECT_FALSE(session.commands.try_recv());
}

TEST_F(Api, InterceptSettingsGoToEverySession) {
  auto a = add_session(*d.manager.jovterm_state());
  auto b = add_session(*d.manager.jovterm_state());
  // id 1, update_application_properties_request (111) { intercept_bound_keystrokes: true,
  // action_list { actions { identifier "next", default_bindings "tab" } } }
  std::string action = "0A 04 " + text_hex("next") + " 32 03 " + text_hex("tab");
  std::string list = "0A " + len_hex(action.size() / 3 + 1) + " " + action;
  std::string body = "08 01 22 " + len_hex(list.size() / 3 + 1) + " " + list;
  EXPECT_EQ(ask_hex(AUTOCOMPLETE_ID, "08 01 FA 06 " + len_hex(body.size() / 3 + 1) + " " + body),
            "08 01 18 01");
  EXPECT_TRUE(d.manager.intercept_state()->intercept_bound_keystrokes());
  EXPECT_FALSE(d.manager.intercept_state()->intercept_global_keystrokes());
  for (auto* session : {&a, &b}) {
    auto command = session->commands.try_recv();
    ASSERT_TRUE(command);
    auto* set = std::get_if<JovtermCommand::SetIntercepts>(&command->value);
    ASSERT_TRUE(set);
    EXPECT_TRUE(set->intercept_bound_keystrokes);
    EXPECT_FALSE(set->intercept_global_keystrokes);
    ASSERT_EQ(set->actions.size(), 1u);
    EXPECT_EQ(set->actions[0].identifier, "next");
    EXPECT_EQ(set->actions[0].bindings, std::vector<std::string>{"tab"});
  }
  // An absent field leaves its flag as it was.
  EXPECT_EQ(ask_hex(AUTOCOMPLETE_ID, "08 02 FA 06 02 18 01"), "08 02 18 01");
  EXPECT_TRUE(d.manager.intercept_state()->intercept_bound_keystrokes());
  EXPECT_TRUE(d.manager.intercept_state()->intercept_global_keystrokes());
}

// The user's key bindings in the settings go with the page's default bindings.
TEST_F(Api, UserKeyBindingsJoinThePagesActions) {
  auto session = add_session(*d.manager.jovterm_state());
  // update_application_properties_request (111) { action_list { actions { identifier "next",
  // default_bindings "tab", default_bindings "down" }, actions { identifier "close",
  // default_bindings "esc" } } }
  std::string next =
      "0A 04 " + text_hex("next") + " 32 03 " + text_hex("tab") + " 32 04 " + text_hex("down");
  std::string close = "0A 05 " + text_hex("close") + " 32 03 " + text_hex("esc");
  std::string list = "0A " + len_hex(next.size() / 3 + 1) + " " + next + " 0A " +
                     len_hex(close.size() / 3 + 1) + " " + close;
  std::string body = "22 " + len_hex(list.size() / 3 + 1) + " " + list;
  std::string request = "08 01 FA 06 " + len_hex(body.size() / 3 + 1) + " " + body;
  struct Case {
    std::string settings;  // settings.json
    std::vector<std::string> next, close;
    bool load_fails;
  };
  const Case cases[] = {
      {"{}", {"tab", "down"}, {"esc"}, false},
      // The user binds control+n to next and takes tab for close; a number binds nothing, nor
      // does a key of another product.
      {R"({"autocomplete.keybindings.control+n": "next", "autocomplete.keybindings.tab": "close",
           "autocomplete.keybindings.q": 5, "dashboard.keybindings.x": "next"})",
       {"down", "control+n"},
       {"esc", "tab"},
       false},
      // Settings that do not read: logged, and the pages' defaults stand.
      {"{ not json", {"tab", "down"}, {"esc"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.settings);
    {
      std::ofstream(d.home.home() / "Library" / "Application Support" / "orvane-yelm" /
                    "settings.json")
          << c.settings;
    }
    jov_log::testing::Capture logs;
    EXPECT_EQ(ask_hex(AUTOCOMPLETE_ID, request), "08 01 18 01");
    EXPECT_EQ(logs.find("Failed to load keybindings").size(), c.load_fails ? 1u : 0u);
    auto command = session.commands.try_recv();
    ASSERT_TRUE(command);
    auto* set = std::get_if<JovtermCommand::SetIntercepts>(&command->value);
    ASSERT_TRUE(set);
    ASSERT_EQ(set->actions.size(), 2u);
    EXPECT_EQ(set->actions[0].identifier, "next");
    EXPECT_EQ(set->actions[0].bindings, c.next);
    EXPECT_EQ(set->actions[1].identifier, "close");
    EXPECT_EQ(set->actions[1].bindings, c.close);
  }
}

// An action the page lists more than once gets the user's keys in its first entry only, so
// many bindings against a list that repeats one name stay as many as they are.
TEST_F(Api, UserKeyBindingsGoToTheFirstEntryOfAnAction) {
  auto session = add_session(*d.manager.jovterm_state());
  std::string settings = "{";
  for (int i = 0; i < 2000; ++i)
    settings += "\"autocomplete.keybindings.k" + std::to_string(i) + "\": \"next\", ";
  settings += R"("autocomplete.keybindings.tab": "close"})";
  std::ofstream(d.home.home() / "Library" / "Application Support" / "orvane-yelm" / "settings.json")
      << settings;
  // update_application_properties_request (111) { action_list { 300 x actions { identifier
  // "next", default_bindings "tab", default_bindings "down" }, actions { identifier "close" }
  // } }
  std::string next =
      "0A 04 " + text_hex("next") + " 32 03 " + text_hex("tab") + " 32 04 " + text_hex("down");
  std::string entry = "0A " + len_hex(next.size() / 3 + 1) + " " + next;
  std::string close_entry = "0A 07 0A 05 " + text_hex("close");
  std::string list;
  for (int i = 0; i < 300; ++i) list += entry + " ";
  list += close_entry;
  std::string body = "22 " + len_hex(list.size() / 3 + 1) + " " + list;
  EXPECT_EQ(ask_hex(AUTOCOMPLETE_ID, "08 01 FA 06 " + len_hex(body.size() / 3 + 1) + " " + body),
            "08 01 18 01");
  auto command = session.commands.try_recv();
  ASSERT_TRUE(command);
  auto* set = std::get_if<JovtermCommand::SetIntercepts>(&command->value);
  ASSERT_TRUE(set);
  ASSERT_EQ(set->actions.size(), 301u);
  // The first "next" has its default "down" (the user took "tab") and the 2000 keys in the
  // order of their settings; the repeats keep only "down".
  ASSERT_EQ(set->actions[0].bindings.size(), 2001u);
  EXPECT_EQ(set->actions[0].bindings[0], "down");
  EXPECT_EQ(set->actions[0].bindings[1], "k0");
  EXPECT_EQ(set->actions[0].bindings[2], "k1");
  EXPECT_EQ(set->actions[0].bindings[3], "k10");
  std::size_t total = 0;
  for (std::size_t i = 1; i < 300; ++i) {
    EXPECT_EQ(set->actions[i].identifier, "next");
    EXPECT_EQ(set->actions[i].bindings, std::vector<std::string>{"down"});
    total += set->actions[i].bindings.size();
  }
  EXPECT_EQ(total, 299u);
  EXPECT_EQ(set->actions[300].identifier, "close");
  EXPECT_EQ(set->actions[300].bindings, std::vector<std::string>{"tab"});
}

TEST_F(Api, RunProcessWaitsForTheSessionsReplyByNonce) {
  auto session = add_session(*d.manager.jovterm_state());
  // id 9, run_process_request (130) { executable "echo", arguments "hi", terminal_session_id }
  std::string body = "0A 04 " + text_hex("echo") + " 12 02 " + text_hex("hi") + " " +
                     session_field(0x2A, session.id_text);
  std::string request = "08 09 92 08 " + len_hex(body.size() / 3 + 1) + " " + body;
  // The session answers the command it received (as its connection does on the nonce's
  // response) while the request waits.
  auto answer = ask(AUTOCOMPLETE_ID, base_encoding::base64::encode(from_hex(request)),
                    platform_async::Clock::real(), {}, [&] {
                      std::optional<JovtermCommand> command;
                      test_support::wait_until(
                          [&] { return (command = session.commands.try_recv()).has_value(); });
                      ASSERT_TRUE(command);
                      auto& run = std::get<JovtermCommand::RunProcess>(command->value);
                      EXPECT_EQ(run.executable, "echo");
                      EXPECT_EQ(run.arguments, std::vector<std::string>{"hi"});
                      jov::RunProcessResponse response;
                      response.stdout_ = "hi\n";
                      response.exit_code = 0;
                      (void)std::move(run.reply).send(jov_remote_ipc::ResponseValue(
                          jov_remote_ipc::ResponseValue::RunProcess{response}));
                    });
  // run_process_response (111) { stdout: "hi\n" }
  EXPECT_EQ(answer, "08 09 FA 06 05 0A 03 " + text_hex("hi\n"));

  // A session that goes away before answering; then none at all.
  answer = ask(AUTOCOMPLETE_ID, base_encoding::base64::encode(from_hex(request)),
               platform_async::Clock::real(), {}, [&] {
                 test_support::wait_until([&] { return session.commands.try_recv().has_value(); });
                 (void)d.manager.jovterm_state()->remove_id(session.id);
               });
  EXPECT_EQ(answer, error_hex(9, "Terminal session closed before answering"));
  // Without a session id the application runs the program itself:
  // run_process_response (111) { stdout: "\n" }, exit status 0.
  EXPECT_EQ(ask_hex(AUTOCOMPLETE_ID, "08 0A 92 08 06 0A 04 " + text_hex("echo")),
            "08 0A FA 06 03 0A 01 0A");
}

TEST_F(Api, EveryRequestEndsAfterItsLimit) {
  auto session = add_session(*d.manager.jovterm_state());
  std::string body = "0A 04 " + text_hex("true") + " " + session_field(0x2A, session.id_text);
  std::string request = "08 0B 92 08 " + len_hex(body.size() / 3 + 1) + " " + body;
  // The session never answers; the limit elapses on virtual time, not after 60 real seconds.
  auto clock = std::make_shared<platform_async::ManualClock>();
  std::optional<JovtermCommand> held;  // keeps the reply's sending end, unanswered
  size_t sleepers_just_before = 0;
  auto answer = ask(
      AUTOCOMPLETE_ID, base_encoding::base64::encode(from_hex(request)), clock,
      [&] { return clock->sleepers() == 1 && (held || (held = session.commands.try_recv())); },
      [&] {
        clock->advance(std::chrono::seconds(60) - std::chrono::milliseconds(1));
        sleepers_just_before = clock->sleepers();
        clock->advance(std::chrono::milliseconds(1));
      });
  EXPECT_EQ(answer, error_hex(11, "Request timed out"));
  EXPECT_EQ(sleepers_just_before, 1u) << "the limit is 60 seconds";
  // A request that finishes first is answered normally, and its limit is cancelled.
  auto unused = std::make_shared<platform_async::ManualClock>();
  EXPECT_EQ(ask_hex(DASHBOARD_ID, "08 0C 92 09 00", unused), "08 0C 18 01");
  EXPECT_EQ(unused->sleepers(), 0u);
}

TEST_F(Api, SessionMetricActionsSucceedWithoutAMetricsWindow) {
  // id 1, aggregate_session_metric_action_request (135) { increment { field "num_popups" } }
  std::string inc = "0A 0A " + text_hex("num_popups");
  std::string body = "12 " + len_hex(inc.size() / 3 + 1) + " " + inc;
  std::string request = "08 01 BA 08 " + len_hex(body.size() / 3 + 1) + " " + body;
  EXPECT_EQ(ask_hex(DASHBOARD_ID, request), "08 01 18 01");  // no session at all
  auto session = add_session(*d.manager.jovterm_state());
  EXPECT_EQ(ask_hex(DASHBOARD_ID, request), "08 01 18 01");  // a session without metrics
  d.manager.jovterm_state()->with(session.id, [](jov_remote_ipc::JovtermSession& s) {
    s.current_session_metrics = jov_remote_ipc::SessionMetrics{};
  });
  EXPECT_EQ(ask_hex(DASHBOARD_ID, request), "08 01 18 01");
  std::string bad = "0A 03 " + text_hex("odd");
  body = "12 " + len_hex(bad.size() / 3 + 1) + " " + bad;
  EXPECT_EQ(ask_hex(DASHBOARD_ID, "08 02 BA 08 " + len_hex(body.size() / 3 + 1) + " " + body),
            error_hex(2, "Unknown field: odd"));
  auto popups = d.manager.jovterm_state()->with(session.id, [](jov_remote_ipc::JovtermSession& s) {
    return s.current_session_metrics->num_popups;
  });
  EXPECT_EQ(popups, 1);
}

// An InstallResponse with `result` = RESULT_ERROR and `text`, answering request 1.
std::string install_error_hex(std::string_view text) {
  std::string result = "08 01 12 " + len_hex(text.size()) + " " + text_hex(text);
  std::size_t result_size = (result.size() + 1) / 3;
  std::string response = "0A " + len_hex(result_size) + " " + result;
  return "08 01 8A 07 " + len_hex((response.size() + 1) / 3) + " " + response;
}

// The error text of an answer in the form of install_error_hex, or none.
std::optional<std::string> install_error_text(const std::string& answer_hex) {
  auto bytes = from_hex(answer_hex);
  constexpr std::string_view kMarker = "\x08\x01\x12";
  std::string raw(bytes.begin(), bytes.end());
  auto at = raw.find(kMarker, 4);
  if (at == std::string::npos || at + kMarker.size() >= raw.size()) return std::nullopt;
  // Skip the text's length prefix.
  std::size_t start = at + kMarker.size();
  while (start < raw.size() && (static_cast<std::uint8_t>(raw[start]) & 0x80)) ++start;
  std::string text = raw.substr(start + 1);
  if (install_error_hex(text) != answer_hex) return std::nullopt;
  return text;
}

TEST_F(Api, InstallEachIntegrationAndAskItsStatus) {
  // A home folder of its own, and an AppImage whose mounted folder ships the entry and icon.
  test_support::TempDir home("jov-home");
  test_support::ScopedEnv env;
  env.set("HOME", home.path().string());
  for (const char* name :
       {"ZDOTDIR", "YELM_ZDOTDIR", "__fish_config_dir", "XDG_CONFIG_HOME", "APPIMAGE"}) {
    env.unset(name);
  }
  const auto mount = home / "mnt";
  test_support::write_file(
      mount / "share/applications/yelm-desktop.desktop",
      "[Desktop Entry]\nType=Application\nName=Yelm\nExec=AppRun\nIcon=yelm-desktop\n");
  test_support::write_file(mount / "share/icons/hicolor/128x128/apps/yelm-desktop.png",
                           "\x89PNG icon");
  const auto appimage = home / "Apps/Yelm.AppImage";
  ctx = jov_os_shim::Context::with(
      jov_os_shim::fs::Fs::real(),
      jov_os_shim::env::Env::fake({{"HOME", home.path().string()}, {"APPIMAGE", appimage.string()}},
                                  mount),
      jov_os_shim::platform::Platform::real());

  // install_request (133) { component, action }, id 1; answers: install_response (113)
  // { result { } } for RESULT_OK, { installation_status: N } for a status.
  auto request = [](int component, int action) {
    std::string body;
    if (component) body += "08 " + to_hex({static_cast<std::uint8_t>(component)}) + " ";
    if (action) body += "10 " + to_hex({static_cast<std::uint8_t>(action)}) + " ";
    if (!body.empty()) body.pop_back();
    return "08 01 AA 08 " + len_hex(body.empty() ? 0 : body.size() / 3 + 1) +
           (body.empty() ? "" : " " + body);
  };
  const std::string ok = "08 01 8A 07 02 0A 00";
  const std::string installed = "08 01 8A 07 02 10 00";
  const std::string not_installed = "08 01 8A 07 02 10 01";
  const std::string not_supported = "08 01 8A 07 02 10 02";
  // Each component's install puts its files in place and uninstall takes them away again;
  // `placed` tells whether they are there.
  struct Case {
    int component;
    const char* name;
    std::function<bool()> placed;
  } components[] = {
      {0, "dotfiles",
       [&] {
         return test_support::read_file(home / ".bashrc").find("source") != std::string::npos &&
                test_support::read_file(home / ".zshrc").find("source") != std::string::npos &&
                std::filesystem::exists(home / ".config/fish/conf.d");
       }},
      {4, "SSH",
       [&] {
         return test_support::read_file(home / ".ssh/config").find("Include") != std::string::npos;
       }},
      {5, "desktop entry",
       [&] {
         return test_support::read_file(home / ".local/share/applications/orvane-yelm.desktop")
                    .find("Exec=" + appimage.string()) != std::string::npos;
       }},
      {6, "autostart entry",
       [&] { return std::filesystem::is_symlink(home / ".config/autostart/orvane-yelm.desktop"); }},
  };
  for (const auto& c : components) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ask_hex(DASHBOARD_ID, request(c.component, 2)), not_installed);
    EXPECT_EQ(ask_hex(DASHBOARD_ID, request(c.component, 0)), ok);
    EXPECT_TRUE(c.placed());
    EXPECT_EQ(ask_hex(DASHBOARD_ID, request(c.component, 2)), installed);
  }
  // The desktop entry's install is remembered in the local state; its status asks change nothing.
  EXPECT_EQ(jov_settings::state::get_bool("appimage.manageDesktopEntry").value(), true);
  for (const auto& c : components) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ask_hex(DASHBOARD_ID, request(c.component, 1)), ok);
    EXPECT_FALSE(c.placed());
    EXPECT_EQ(ask_hex(DASHBOARD_ID, request(c.component, 2)), not_installed);
  }
  EXPECT_EQ(jov_settings::state::get_bool("appimage.manageDesktopEntry").value(), false);

  // The input method has no bundle to link here: not installed, and install fails with the
  // integration's error.
  EXPECT_EQ(ask_hex(DASHBOARD_ID, request(3, 2)), not_installed);
  auto input_method = install_error_text(ask_hex(DASHBOARD_ID, request(3, 0)));
  ASSERT_TRUE(input_method);
  EXPECT_FALSE(input_method->empty());

  // Without an AppImage there is no application entry to install.
  ctx = jov_os_shim::Context::with(
      jov_os_shim::fs::Fs::real(),
      jov_os_shim::env::Env::fake({{"HOME", home.path().string()}}, mount),
      jov_os_shim::platform::Platform::real());
  EXPECT_EQ(
      ask_hex(DASHBOARD_ID, request(5, 0)),
      install_error_hex("Desktop entry installation is only supported for AppImage bundles."));
  EXPECT_EQ(jov_settings::state::get_bool("appimage.manageDesktopEntry").value(), false);

  // A failing integration answers RESULT_ERROR with its text; for the shells, with the
  // failing integration's verbose message after its description.
  std::filesystem::remove(home / ".ssh/config");
  std::filesystem::create_directories(home / ".ssh/config");
  auto ssh = install_error_text(ask_hex(DASHBOARD_ID, request(4, 0)));
  ASSERT_TRUE(ssh);
  EXPECT_FALSE(ssh->empty());
  std::filesystem::remove(home / ".zshrc");
  std::filesystem::create_directories(home / ".zshrc");
  auto dotfiles = install_error_text(ask_hex(DASHBOARD_ID, request(0, 0)));
  ASSERT_TRUE(dotfiles);
  EXPECT_TRUE(dotfiles->starts_with("Failed to install zsh pre post into .zshrc: ")) << *dotfiles;
  EXPECT_EQ(ask_hex(DASHBOARD_ID, request(0, 2)), not_installed);

  // Accessibility: always granted on Linux.
  EXPECT_EQ(ask_hex(DASHBOARD_ID, request(2, 2)), installed);
  EXPECT_EQ(ask_hex(DASHBOARD_ID, request(2, 0)), ok);
  // Components without an integration here.
  EXPECT_EQ(ask_hex(DASHBOARD_ID, request(1, 2)), not_supported);
  EXPECT_EQ(ask_hex(DASHBOARD_ID, request(1, 0)), install_error_hex("Ibus is not supported"));
  EXPECT_EQ(ask_hex(DASHBOARD_ID, request(7, 2)), not_supported);
  // The onboarding prompt runs the accessibility install and answers success.
  EXPECT_EQ(ask_hex(DASHBOARD_ID, "08 02 B2 07 02 08 01"), "08 02 18 01");
}

// The onboarding's uninstall runs the product's removal once, on the request's system, and
// answers its outcome; other steps of the onboarding are not the removal.
TEST_F(Api, OnboardingUninstallRemovesTheProductAndAnswersItsOutcome) {
  struct Case {
    const char* what;
    std::string request;  // hex of the ClientOriginatedMessage: id 2, onboarding_request { action }
    std::optional<jov_install::Error> failure;
    int removals;
    std::string answer;
  } cases[] = {
      {"removed", "08 02 B2 07 02 08 04", std::nullopt, 1, "08 02 18 01"},
      {"the sequence stopped early", "08 02 B2 07 02 08 04",
       jov_install::Error(jov_integrations::error::Error::not_installed("ssh")), 1,
       error_hex(2, "Integration not installed: ssh")},
      {"an action without a name", "08 02 B2 07 02 08 02", std::nullopt, 0,
       error_hex(2, "Unsupported onboarding action: 2")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    jov_log::testing::Capture capture;
    int removals = 0;
    std::optional<jov_os_shim::platform::Os> removed_on;
    uninstall = [&](const jov_os_shim::Context& system) -> jov_install::Result<void> {
      ++removals;
      removed_on = system.platform().os();
      if (c.failure) return std::unexpected(*c.failure);
      return {};
    };
    ctx = jov_os_shim::Context::with(
        jov_os_shim::fs::Fs::real(), jov_os_shim::env::Env::fake({}),
        jov_os_shim::platform::Platform::fake(jov_os_shim::platform::Os::Linux));
    EXPECT_EQ(ask_hex(DASHBOARD_ID, c.request), c.answer);
    EXPECT_EQ(removals, c.removals);
    if (c.removals > 0) {
      EXPECT_EQ(removed_on, jov_os_shim::platform::Os::Linux);
    }
    EXPECT_EQ(capture.contains(jov_log::Level::Error, "Failed to uninstall"),
              c.failure.has_value());
  }
}

// Threads of this process that sit waiting for the other end of a FIFO to open.
int threads_waiting_on_a_fifo() {
  int waiting = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream wchan(task.path() / "wchan");
    std::string where;
    std::getline(wchan, where);
    if (where == "wait_for_partner" || where == "fifo_open") ++waiting;
  }
  return waiting;
}

// A start-up file that is a FIFO nobody writes: each dotfiles request ends with an error
// naming the file (not with the request's time limit), and no thread of the blocking pool is left
// waiting on it.
TEST_F(Api, AFifoStartUpFileIsRefusedAtOnce) {
  test_support::TempDir home("jov-home");
  test_support::ScopedEnv env;
  env.set("HOME", home.path().string());
  for (const char* name : {"ZDOTDIR", "YELM_ZDOTDIR", "__fish_config_dir", "XDG_CONFIG_HOME"})
    env.unset(name);
  ctx = jov_os_shim::Context::with(
      jov_os_shim::fs::Fs::real(),
      jov_os_shim::env::Env::fake({{"HOME", home.path().string()}}, home.path()),
      jov_os_shim::platform::Platform::real());
  ASSERT_EQ(::mkfifo((home / ".bashrc").c_str(), 0644), 0);
  const int waiting_before = threads_waiting_on_a_fifo();

  // install_request { component: dotfiles, action }, id 1.
  const std::string install = "08 01 AA 08 00", uninstall = "08 01 AA 08 02 10 01",
                    status = "08 01 AA 08 02 10 02";
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    for (const auto& request : {install, uninstall}) {
      auto error = install_error_text(ask_hex(DASHBOARD_ID, request));
      ASSERT_TRUE(error) << request;
      EXPECT_NE(error->find(".bashrc"), std::string::npos) << *error;
    }
    EXPECT_EQ(ask_hex(DASHBOARD_ID, status), "08 01 8A 07 02 10 01");
  }
  EXPECT_EQ(threads_waiting_on_a_fifo(), waiting_before);
  // The FIFO is left as it was.
  EXPECT_TRUE(std::filesystem::is_fifo(home / ".bashrc"));
}

TEST_F(Api, SignOutReloadsTheTray) {
  d.take_calls();
  EXPECT_EQ(ask_hex(DASHBOARD_ID, "08 07 CA 08 00"), "08 07 18 01");
  auto calls = d.take_calls();
  EXPECT_FALSE(only(calls, "tray set_menu").empty()) << ::testing::PrintToString(calls);
}

// Sign-in requests. The sign-in operations answer from a script; `take_calls` lists what the
// web API asked of them.

namespace auth = jov_auth;
using auth::keystone_id::PollCreateToken;
using auth::keystone_id::StartDeviceAuthorizationResponse;

// Hex parts joined by single blanks, empty ones left out.
std::string join(std::initializer_list<std::string> parts) {
  std::string out;
  for (const auto& p : parts) {
    if (p.empty()) continue;
    out += out.empty() ? p : " " + p;
  }
  return out;
}

// A length-delimited field: its tag, its length and its body (all hex).
std::string sub(const std::string& tag, const std::string& body) {
  return join({tag, len_hex(from_hex(body).size()), body});
}
std::string text_field(const std::string& tag, std::string_view text) {
  return sub(tag, text_hex(text));
}
// A whole request: `id`, then the request member `tag` with `body`.
std::string request_hex(int id, const std::string& tag, const std::string& body) {
  return join({"08 " + to_hex({static_cast<std::uint8_t>(id)}), sub(tag, body)});
}
std::string answer_hex(int id, const std::string& tag, const std::string& body) {
  return request_hex(id, tag, body);
}

// The request id of a start answer: the 36 characters after the `auth_request_id` field's tag
// and length; empty when there is none.
std::string request_id_in(const std::string& answer, const std::string& tag) {
  auto bytes = from_hex(answer);
  std::string raw(bytes.begin(), bytes.end());
  auto marker = std::string(1, static_cast<char>(from_hex(tag)[0])) + '\x24';
  auto at = raw.find(marker, 4);
  if (at == std::string::npos || at + 2 + 36 > raw.size()) return {};
  return raw.substr(at + 2, 36);
}

bool is_v4_uuid(std::string_view id) {
  if (id.size() != 36 || id[14] != '4' ||
      std::string_view("89ab").find(id[19]) == std::string_view::npos)
    return false;
  for (std::size_t i = 0; i < id.size(); ++i) {
    bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen != (id[i] == '-')) return false;
    if (!hyphen && std::string_view("0123456789abcdef").find(id[i]) == std::string_view::npos)
      return false;
  }
  return true;
}

// Where the start record of a request id is kept: the two texts "keystone-id-data" and the id.
std::vector<std::uint8_t> record_key(const std::string& id) {
  return from_hex(join({text_field("", "keystone-id-data"), text_field("", id)}));
}

// A service failure of CreateToken as the sign-in error wraps it.
auth::error::Error create_token_service_error(std::string exception, std::string message) {
  std::string text = exception + ": " + message;
  return auth::error::Error::sdk_create_token(auth::testing::sdk_failure(
      "service error", {text, text}, "ServiceError(ServiceError { source: " + exception + " })"));
}

// A sign-in token as far as the web API reads it.
auth::keystone_id::KeystoneIdToken token_of(std::optional<std::string> region,
                                            std::optional<std::string> start_url,
                                            auth::keystone_id::OAuthFlow flow) {
  auth::keystone_id::KeystoneIdToken token;
  token.region = std::move(region);
  token.start_url = std::move(start_url);
  token.oauth_flow = flow;
  return token;
}

class SignIn : public Api {
 protected:
  void SetUp() override { d.sign_in->set_script({}); }
  void TearDown() override { d.sign_in->set_script({}); }

  // Starts a device-code sign-in whose record is `record`; its request id.
  std::string start_device(const StartDeviceAuthorizationResponse& record) {
    auth::testing::FakeSignIn::Script script;
    script.start_device_authorization = [record](const auto&, const auto&) { return record; };
    d.sign_in->set_script(std::move(script));
    auto answer = ask_hex(DASHBOARD_ID, request_hex(1, "F2 08", ""));
    (void)d.sign_in->take_calls();
    return request_id_in(answer, "1A");
  }
};

// The device-code start record of the worked example: one-letter codes, no complete address.
const StartDeviceAuthorizationResponse kExampleRecord{"d", "u", "v", "", 600, 5, "us-east-1", "s"};
const std::string kExampleRecordHex =
    "01 64 01 75 01 76 00 FB B0 04 0A 09 " + text_hex("us-east-1") + " 01 73";

TEST_F(SignIn, DeviceCodeStartKeepsItsRecordUnderANewRequestId) {
  const StartDeviceAuthorizationResponse workforce{"device-7",
                                                   "WXYZ-1234",
                                                   "https://a.example/device",
                                                   "https://a.example/device?user_code=WXYZ-1234",
                                                   900,
                                                   -1,
                                                   "eu-west-1",
                                                   "https://corp.example/start"};
  struct Case {
    const char* what;
    std::string body;                                        // the start request's fields
    std::optional<StartDeviceAuthorizationResponse> record;  // the start's result; none: it fails
    std::vector<std::string> calls;
    std::string answer_body;  // the start answer's fields, "<id>" for the request id; or
    std::string error;        // the error answer
    std::string record_hex;   // what is stored under the request id
  } cases[] = {
      {"personal sign-in",
       "",
       kExampleRecord,
       {"start_device_authorization(None, None)"},
       join({text_field("0A", "u"), "1A 24 <id>", "20 D8 04 28 05"}),
       "",
       kExampleRecordHex},
      {"workforce sign-in",
       join({text_field("0A", "https://corp.example/start"), text_field("12", "eu-west-1")}),
       workforce,
       {"start_device_authorization(Some(\"https://corp.example/start\"), Some(\"eu-west-1\"))"},
       join({text_field("0A", "WXYZ-1234"),
             text_field("12", "https://a.example/device?user_code=WXYZ-1234"), "1A 24 <id>",
             "20 84 07", "28 FF FF FF FF FF FF FF FF FF 01"}),
       "",
       join({text_field("", "device-7"), text_field("", "WXYZ-1234"),
             text_field("", "https://a.example/device"),
             text_field("", "https://a.example/device?user_code=WXYZ-1234"), "FB 08 07 01",
             text_field("", "eu-west-1"), text_field("", "https://corp.example/start")})},
      {"start URL without region",
       text_field("0A", "https://corp.example/start"),
       kExampleRecord,
       {},
       "",
       "start_url and region must both be specified or both be omitted",
       ""},
      {"region without start URL",
       text_field("12", "eu-west-1"),
       kExampleRecord,
       {},
       "",
       "start_url and region must both be specified or both be omitted",
       ""},
      {"the service cannot be reached",
       "",
       std::nullopt,
       {"start_device_authorization(None, None)"},
       "",
       "Failed to init auth: dispatch failure",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auth::testing::FakeSignIn::Script script;
    if (c.record) {
      script.start_device_authorization = [record = *c.record](const auto&, const auto&) {
        return record;
      };
    }
    d.sign_in->set_script(std::move(script));
    auto answer = ask_hex(DASHBOARD_ID, request_hex(4, "F2 08", c.body));
    EXPECT_EQ(d.sign_in->take_calls(), c.calls);
    if (!c.error.empty()) {
      EXPECT_EQ(answer, error_hex(4, c.error));
      continue;
    }
    auto id = request_id_in(answer, "1A");
    EXPECT_TRUE(is_v4_uuid(id)) << answer;
    auto body = c.answer_body;
    body.replace(body.find("<id>"), 4, text_hex(id));
    EXPECT_EQ(answer, answer_hex(4, "AA 07", body));
    auto stored = d.manager.dash_kv_store()->get_raw(record_key(id));
    ASSERT_TRUE(stored);
    EXPECT_EQ(to_hex(*stored), c.record_hex);
  }
  // Each start gets an id of its own.
  EXPECT_NE(start_device(kExampleRecord), start_device(kExampleRecord));
}

TEST_F(SignIn, DeviceCodePollAnswersTheStateOfTheSignIn) {
  const auto id = start_device(kExampleRecord);
  ASSERT_TRUE(is_v4_uuid(id));
  const std::string poll_call = "poll_create_token(\"d\", Some(\"s\"), Some(\"us-east-1\"))";
  auto expired = create_token_service_error("ExpiredTokenException", "Device code has expired");
  struct Case {
    const char* what;
    std::optional<PollCreateToken> outcome;  // none: the service cannot be reached
    std::vector<std::string> calls;
    std::string answer_body;
    bool tray_reloaded;
  } cases[] = {
      {"not approved yet",
       PollCreateToken{PollCreateToken::Pending{}},
       {poll_call},
       "08 01",
       false},
      {"approved",
       PollCreateToken{PollCreateToken::Complete{
           token_of("us-east-1", "s", auth::keystone_id::OAuthFlow::DeviceCode)}},
       {poll_call},
       "",
       true},
      {"device code expired",
       PollCreateToken{PollCreateToken::Error{expired}},
       {poll_call},
       join({"08 02", text_field("12", "service error"),
             text_field("1A",
                        "service error: ExpiredTokenException: Device code has expired: "
                        "ExpiredTokenException: "
                        "Device code has expired (ServiceError(ServiceError { source: "
                        "ExpiredTokenException }))")}),
       false},
      {"the service cannot be reached",
       std::nullopt,
       {poll_call},
       join(
           {"08 02", text_field("12", "dispatch failure"),
            text_field(
                "1A",
                "dispatch failure: sign-in service is not available in this build (DispatchFailure("
                "ConnectorError { kind: Other, source: \"sign-in service is not available in this "
                "build\" }))")}),
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auth::testing::FakeSignIn::Script script;
    if (c.outcome)
      script.poll_create_token = [outcome = *c.outcome](const auto&, const auto&, const auto&) {
        return outcome;
      };
    d.sign_in->set_script(std::move(script));
    d.take_calls();
    EXPECT_EQ(ask_hex(DASHBOARD_ID, request_hex(9, "FA 08", text_field("0A", id))),
              answer_hex(9, "B2 07", c.answer_body));
    EXPECT_EQ(d.sign_in->take_calls(), c.calls);
    EXPECT_EQ(only(d.take_calls(), "tray set_menu").empty(), !c.tray_reloaded);
    // A completed sign-in is reported, and nothing else.
    EXPECT_EQ(telemetry->take_tags(), c.tray_reloaded ? std::vector<std::string>{"userLoggedIn"}
                                                      : std::vector<std::string>{});
    // The record stays for the next poll.
    auto stored = d.manager.dash_kv_store()->get_raw(record_key(id));
    ASSERT_TRUE(stored);
    EXPECT_EQ(to_hex(*stored), kExampleRecordHex);
  }

  // Polls that name no readable record never reach the service.
  const std::string unknown = "00000000-0000-4000-8000-000000000000";
  const std::string damaged = "11111111-1111-4111-8111-111111111111";
  d.manager.dash_kv_store()->set_raw(record_key(damaged), from_hex(kExampleRecordHex + " 00"));
  const std::string truncated = "22222222-2222-4222-8222-222222222222";
  auto cut = from_hex(kExampleRecordHex);
  cut.pop_back();
  d.manager.dash_kv_store()->set_raw(record_key(truncated), cut);
  struct Refused {
    std::string id;
    std::string error;
  } refused[] = {
      {unknown, "No device authorization with id " + unknown},
      {"", "No device authorization with id "},
      {damaged, "Failed to read the device authorization " + damaged +
                    ": trailing bytes after stored value"},
      {truncated,
       "Failed to read the device authorization " + truncated + ": unexpected end of stored value"},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(r.id);
    EXPECT_EQ(
        ask_hex(DASHBOARD_ID, request_hex(10, "FA 08", r.id.empty() ? "" : text_field("0A", r.id))),
        error_hex(10, r.error));
  }
  EXPECT_TRUE(d.sign_in->take_calls().empty());
}

// The body of a scripted `finish`: waits until the test opens the gate, then gives `result`.
struct Gate {
  platform_async::CloseSender open;
  base_error::Result<void, auth::error::Error> result;
  std::atomic<int> started{0};
  std::atomic<int> finished{0};
};

boost::asio::awaitable<base_error::Result<void, auth::error::Error>> gated(
    std::shared_ptr<Gate> gate) {
  ++gate->started;
  auto opened = gate->open.subscribe();
  (void)co_await opened.wait();
  ++gate->finished;
  co_return gate->result;
}

class BrowserSignIn : public SignIn {
 protected:
  // Scripts a start that gives `url` and a finish that waits for `gate`.
  void script(std::string url, std::shared_ptr<Gate> gate) {
    auth::testing::FakeSignIn::Script s;
    s.start_pkce_authorization = [url](const auto&, const auto& region) {
      return auth::pkce::PkceRegistration{url, region.value_or("us-east-1"),
                                          "https://start.example"};
    };
    s.finish = [gate](auth::pkce::PkceRegistration) { return gated(gate); };
    d.sign_in->set_script(std::move(s));
  }

  // Starts a browser sign-in; its request id once its finish task waits at the gate.
  std::string start(int id, const std::string& url, const std::shared_ptr<Gate>& gate) {
    script(url, gate);
    auto answer = ask_hex(DASHBOARD_ID, request_hex(id, "AA 09", ""));
    auto request_id = request_id_in(answer, "0A");
    EXPECT_EQ(answer,
              answer_hex(id, "D2 07", join({text_field("0A", request_id), text_field("12", url)})));
    EXPECT_TRUE(test_support::wait_until([&] { return gate->open.waiting() == 1; }));
    return request_id;
  }

  // A finish request for `request_id`; `during` runs once the request waits for the outcome.
  std::string finish(int id, const std::string& request_id, std::function<void()> during = {}) {
    auto sign_in = pkce_sign_ins->find(request_id);
    std::function<bool()> ready;
    if (sign_in) ready = [sign_in] { return sign_in->done.waiting() == 1; };
    return ask(DASHBOARD_ID,
               base_encoding::base64::encode(
                   from_hex(request_hex(id, "B2 09", text_field("0A", request_id)))),
               platform_async::Clock::real(), std::move(ready), std::move(during));
  }
};

TEST_F(BrowserSignIn, FinishWaitsForTheRedirectAndAnswersItsOutcome) {
  struct Case {
    const char* what;
    base_error::Result<void, auth::error::Error> result;
    std::string answer;  // "<id>" stands for the finish request's id (5)
    std::vector<std::string> calls_after_start;
    bool tray_reloaded;
  } cases[] = {
      {"signed in", {}, answer_hex(5, "DA 07", ""), {}, true},
      {"state mismatch",
       std::unexpected(auth::error::Error::oauth_state_mismatch("abc", "ABC")),
       error_hex(5, "OAuth state mismatch. Actual: abc | Expected: ABC"),
       {},
       false},
      {"time-out",
       std::unexpected(auth::error::Error::oauth_timeout()),
       error_hex(5, "Timeout waiting for authentication to complete"),
       {},
       false},
      {"token exchange failed",
       std::unexpected(create_token_service_error("InvalidGrantException", "bad code")),
       error_hex(5, "service error"),
       {},
       false},
  };
  const std::string url = "https://oidc.us-east-1.example/authorize?response_type=code&client_id=c";
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto gate = std::make_shared<Gate>();
    gate->result = c.result;
    auto request_id = start(4, url, gate);
    EXPECT_TRUE(is_v4_uuid(request_id));
    EXPECT_EQ(d.sign_in->take_calls(),
              (std::vector<std::string>{"start_pkce_authorization(None, None)",
                                        "finish(\"" + url + "\", \"us-east-1\")"}));
    d.take_calls();
    EXPECT_EQ(finish(5, request_id, [&] { gate->open.fire(); }), c.answer);
    EXPECT_EQ(d.sign_in->take_calls(), c.calls_after_start);
    EXPECT_EQ(only(d.take_calls(), "tray set_menu").empty(), !c.tray_reloaded);
    EXPECT_EQ(telemetry->take_tags(), c.tray_reloaded ? std::vector<std::string>{"userLoggedIn"}
                                                      : std::vector<std::string>{});
    // The outcome is given once.
    EXPECT_EQ(finish(6, request_id), error_hex(6, "No browser sign-in with id " + request_id));
  }

  // A finish that comes after the outcome gets it at once.
  auto gate = std::make_shared<Gate>();
  auto request_id = start(7, url, gate);
  gate->open.fire();
  ASSERT_TRUE(test_support::wait_until(
      [&] { return pkce_sign_ins->find(request_id)->done.subscribe().fired(); }));
  EXPECT_EQ(finish(8, request_id), answer_hex(8, "DA 07", ""));
}

TEST_F(BrowserSignIn, CancelOrANewStartAbandonsThePendingSignIn) {
  const std::string url = "https://oidc.eu-west-1.example/authorize?state=x";
  // Cancelled while a finish request waits: the wait for the redirect is dropped.
  auto first = std::make_shared<Gate>();
  auto first_id = start(1, url, first);
  std::string cancel_answer;
  EXPECT_EQ(finish(2, first_id,
                   [&] { cancel_answer = ask_hex(AUTOCOMPLETE_ID, request_hex(3, "BA 09", "")); }),
            error_hex(2, "Sign-in was cancelled"));
  EXPECT_EQ(cancel_answer, answer_hex(3, "E2 07", ""));
  EXPECT_TRUE(test_support::wait_until([&] { return first->open.waiting() == 0; }));
  EXPECT_EQ(first->finished.load(), 0);
  EXPECT_EQ(finish(4, first_id), error_hex(4, "No browser sign-in with id " + first_id));

  // A second start abandons the first; the second goes on.
  auto second = std::make_shared<Gate>();
  auto second_id = start(5, url, second);
  auto third = std::make_shared<Gate>();
  auto third_id = start(6, url, third);
  EXPECT_NE(second_id, third_id);
  EXPECT_TRUE(test_support::wait_until([&] { return second->open.waiting() == 0; }));
  EXPECT_EQ(second->finished.load(), 0);
  EXPECT_EQ(finish(7, second_id), error_hex(7, "No browser sign-in with id " + second_id));
  EXPECT_EQ(finish(8, third_id, [&] { third->open.fire(); }), answer_hex(8, "DA 07", ""));

  // Cancelling with nothing pending is still answered.
  EXPECT_EQ(ask_hex(DASHBOARD_ID, request_hex(9, "BA 09", "")), answer_hex(9, "E2 07", ""));
}

TEST_F(BrowserSignIn, StartRefusesHalfAPairAndReportsAFailedRegistration) {
  const std::string rule = "start_url and region must both be specified or both be omitted";
  EXPECT_EQ(ask_hex(DASHBOARD_ID,
                    request_hex(1, "AA 09", text_field("0A", "https://corp.example/start"))),
            error_hex(1, rule));
  EXPECT_EQ(ask_hex(DASHBOARD_ID, request_hex(2, "AA 09", text_field("12", "eu-west-1"))),
            error_hex(2, rule));
  EXPECT_TRUE(d.sign_in->take_calls().empty());
  // Unscripted: the registration cannot reach the service.
  EXPECT_EQ(ask_hex(DASHBOARD_ID, request_hex(3, "AA 09", "")),
            error_hex(3, "Failed to init auth: dispatch failure"));
  EXPECT_EQ(d.sign_in->take_calls(),
            std::vector<std::string>{"start_pkce_authorization(None, None)"});
  // A workforce start passes both on, and the task's client serves that region.
  auto gate = std::make_shared<Gate>();
  script("https://x.example/authorize", gate);
  auto answer =
      ask_hex(DASHBOARD_ID, request_hex(4, "AA 09",
                                        join({text_field("0A", "https://corp.example/start"),
                                              text_field("12", "eu-west-1")})));
  EXPECT_TRUE(is_v4_uuid(request_id_in(answer, "0A"))) << answer;
  ASSERT_TRUE(test_support::wait_until([&] { return gate->open.waiting() == 1; }));
  EXPECT_EQ(
      d.sign_in->take_calls(),
      (std::vector<std::string>{
          "start_pkce_authorization(Some(\"https://corp.example/start\"), Some(\"eu-west-1\"))",
          "finish(\"https://x.example/authorize\", \"eu-west-1\")"}));
}

TEST_F(SignIn, StatusTellsWhoIsSignedInAndHow) {
  using auth::keystone_id::KeystoneIdToken;
  using auth::keystone_id::OAuthFlow;
  using TokenRead = base_error::Result<std::optional<KeystoneIdToken>, auth::error::Error>;
  const std::string personal(auth::keystone_id::DEFAULT_START_URL);
  const std::string workforce = "https://corp.example/start";
  const std::string signed_out = "";  // an empty answer: `authed` false, nothing else
  struct Case {
    const char* what;
    std::optional<TokenRead> read;  // none: unscripted, nobody signed in
    std::string answer_body;
    bool warned;
  } cases[] = {
      {"nothing stored", std::nullopt, signed_out, false},
      {"no token, e.g. an expiring one that could not be renewed", TokenRead{std::nullopt},
       signed_out, false},
      {"token without start URL",
       TokenRead{token_of("us-east-1", std::nullopt, OAuthFlow::DeviceCode)}, "08 01 10 00", false},
      {"token of the personal start URL",
       TokenRead{token_of("us-east-1", personal, OAuthFlow::PKCE)},
       join({"08 01 10 00", text_field("1A", personal), text_field("22", "us-east-1")}), false},
      {"workforce token", TokenRead{token_of("eu-west-1", workforce, OAuthFlow::DeviceCode)},
       join({"08 01 10 01", text_field("1A", workforce), text_field("22", "eu-west-1")}), false},
      {"workforce token without region",
       TokenRead{token_of(std::nullopt, workforce, OAuthFlow::PKCE)},
       join({"08 01 10 01", text_field("1A", workforce)}), false},
      {"keychain read fails",
       TokenRead{std::unexpected(auth::error::Error::security("The keychain is locked."))},
       signed_out, true},
      {"stored text is no token",
       TokenRead{std::unexpected(auth::error::Error::json("missing field `oauth_flow`"))},
       signed_out, true},
      {"refresh fails",
       TokenRead{std::unexpected(
           create_token_service_error("InvalidGrantException", "Refresh token is expired"))},
       signed_out, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auth::testing::FakeSignIn::Script script;
    if (c.read) script.keystone_id_token = [read = *c.read] { return read; };
    d.sign_in->set_script(std::move(script));
    jov_log::testing::Capture capture("jov_desktop=warn");
    // id 3, auth_status_request (141) {}
    EXPECT_EQ(ask_hex(DASHBOARD_ID, request_hex(3, "EA 08", "")),
              answer_hex(3, "A2 07", c.answer_body));
    EXPECT_EQ(d.sign_in->take_calls(), std::vector<std::string>{"keystone_id_token()"});
    EXPECT_EQ(capture.contains(jov_log::Level::Warn, "Failed to read the sign-in token"), c.warned);
  }
}

TEST_F(SignIn, SignOutDeletesBothItemsAndForgetsTheProfile) {
  ASSERT_TRUE(
      jov_settings::state::set_value("api.lanternscribe.profile", nlohmann::json{{"arn", "a"}}));
  d.take_calls();
  EXPECT_EQ(ask_hex(DASHBOARD_ID, "08 07 CA 08 00"), "08 07 18 01");
  EXPECT_EQ(
      d.sign_in->take_calls(),
      (std::vector<std::string>{"delete_secret(\"egbcslcbekqly:bruu:aeouy\")",
                                "delete_secret(\"lanternscribe:odic:device-registration\")"}));
  auto profile = jov_settings::state::get_value("api.lanternscribe.profile");
  ASSERT_TRUE(profile);
  EXPECT_FALSE(*profile);
  EXPECT_FALSE(only(d.take_calls(), "tray set_menu").empty());
}

}  // namespace
}  // namespace jov_desktop
