// The road of one event through the process-wide pieces, each case in a process of its own
// (the emitter slot, the telemetry client and the session id are set once per process): an
// event dropped before the emitter exists, the second installation refused, the two DEBUG
// lines and the direct send to a loopback metrics service, one client built for concurrent
// first sends, a first build cancelled and started again by the next send, a state database
// that cannot be opened logged at every send while the events still go, the session variable
// unread while the dispatch mode is off, and with the mode on one frame on a listening session
// socket, or the direct send after a failed connect.
#include <gtest/gtest.h>

#include <base_error/result.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

#include "base_json/nlohmann.hpp"
#include "jov_auth/testing/fake_sign_in.hpp"
#include "jov_ipc/buffered_reader.hpp"
#include "jov_log/testing.hpp"
#include "jov_proto/proto/jovterm.hpp"
#include "jov_telemetry/client.hpp"
#include "jov_telemetry/dispatch.hpp"
#include "jov_telemetry/event.hpp"
#include "jov_telemetry/join_set.hpp"
#include "jov_telemetry/telemetry.hpp"
#include "jov_telemetry_core/emitter.hpp"
#include "jov_telemetry_core/json.hpp"
#include "jov_util/directories.hpp"
#include "platform_async/close_signal.hpp"
#include "platform_async/race.hpp"
#include "platform_async/runtime.hpp"
#include "tazu_vorlin_runtime_testing/testing.hpp"
#include "test_support/silent_listener.hpp"
#include "test_support/temp_dir.hpp"
#include "test_support/wait.hpp"

namespace jov_telemetry {
namespace {

namespace core = jov_telemetry_core;
namespace asio = boost::asio;
using tazu_vorlin_runtime_testing::RecordedRequest;
using tazu_vorlin_runtime_testing::Reply;

constexpr const char* kSession = "session-7";

std::shared_ptr<jov_auth::testing::FakeSignIn> signed_in() {
  auto fake = std::make_shared<jov_auth::testing::FakeSignIn>();
  fake->set_script(jov_auth::testing::FakeSignIn::signed_in("https://start.example/road"));
  return fake;
}

// A private home and runtime folder, a metrics service and an identity pool on loopback that
// the process-wide client reaches through the seams, and nobody else's telemetry settings.
class RoadTest : public ::testing::Test {
 protected:
  RoadTest() {
    for (const auto& [name, value] :
         {std::pair<const char*, std::string>{"HOME", home_.path().string()},
          {"XDG_RUNTIME_DIR", (home_ / "run").string()},
          {"TAZU_BRAMM_METADATA_DISABLED", "true"},
          {"YELM_TELEMETRY_ENDPOINT_URL", metrics_.url()},
          {"YELM_TELEMETRY_IDENTITY_POOL_ENDPOINT_URL", pool_.url()}}) {
      ::setenv(name, value.c_str(), 1);
    }
    ::unsetenv("YELM_DISABLE_TELEMETRY");
    ::unsetenv("VUDEVUDI_SESSION_ID");
    ::unsetenv("TAZU_EXECUTION_ENV");
    std::filesystem::create_directories(home_ / "run");
    jov_auth::install_sign_in(signed_in());
  }

  // Sends one event through the installed emitter and waits for every background send.
  void send(core::EventType ty) {
    ASSERT_TRUE(runtime_.block_on(core::send_event(core::Event::create(std::move(ty)))));
    ASSERT_TRUE(runtime_.block_on(finish_telemetry()));
  }

  // The event sent straight through the process-wide client, without the emitter.
  asio::awaitable<void> send_directly(core::EventType ty) {
    auto completing = event::AppTelemetryEvent::from_event(core::Event::create(std::move(ty)));
    auto completed = co_await std::move(completing);
    auto sending = jov_telemetry::send_event(std::move(completed));
    co_await std::move(sending);
  }

  std::filesystem::path session_socket() {
    auto path = jov_util::directories::jovterm_socket_path(kSession);
    EXPECT_TRUE(path);
    // Private folders, as the session's wrapper makes them: connections refuse any other.
    std::filesystem::create_directories(path->parent_path());
    for (auto dir = path->parent_path(); dir != home_.path(); dir = dir.parent_path()) {
      std::filesystem::permissions(dir, std::filesystem::perms::owner_all);
    }
    return *path;
  }

  test_support::TempDir home_{"jov-telemetry-road"};
  tazu_vorlin_runtime_testing::LoopbackServer metrics_{[](const RecordedRequest&) {
    return Reply{200, {}, "{}"};
  }};
  tazu_vorlin_runtime_testing::LoopbackServer pool_{[](const RecordedRequest& r) {
    if (r.header("x-zorv-target").ends_with(".GetId"))
      return Reply{200, {}, R"({"IdentityId":"i"})"};
    return Reply{
        200, {}, R"({"Credentials":{"AccessKeyId":"AK","SecretKey":"SK","SessionToken":"ST"}})"};
  }};
  platform_async::Runtime runtime_{platform_async::RuntimeOptions{2}};
};

TEST_F(RoadTest, DroppedBeforeTheEmitterExistsAndASecondInstallationRefused) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  jov_log::testing::Capture capture;
  auto before =
      runtime_.block_on(core::send_event(core::Event::create(core::event_type::UserLoggedIn{})));
  ASSERT_TRUE(before);
  EXPECT_FALSE(*before);
  EXPECT_TRUE(capture.events().empty());

  core::init_global_telemetry_emitter(std::make_shared<DispatchingTelemetryEmitter>());
  EXPECT_DEATH(core::init_global_telemetry_emitter(std::make_shared<DispatchingTelemetryEmitter>()),
               "The global telemetry emitter can only be initialized once");
  send(core::event_type::UserLoggedIn{});
  ASSERT_TRUE(metrics_.wait_for_requests(1, std::chrono::seconds(10)));
  EXPECT_EQ(metrics_.requests().size(), 1u);
}

TEST_F(RoadTest, TwoDebugLinesThenTheDirectSendAndTheSessionVariableUnreadWhileOff) {
  core::init_global_telemetry_emitter(std::make_shared<DispatchingTelemetryEmitter>());
  jov_log::testing::Capture capture("jov_telemetry=debug");
  send(core::event_type::MenuBarActioned{"quit"});
  send(core::event_type::UserLoggedIn{});
  std::vector<std::string> lines;
  for (const auto& e : capture.events()) {
    if (e.target != "jov_telemetry" || e.level != jov_log::Level::Debug ||
        !e.message.starts_with("Dispatch"))
      continue;
    lines.push_back(e.message + ": " + e.field("event").value_or("").substr(0, 40));
  }
  EXPECT_EQ(
      lines,
      (std::vector<std::string>{
          "Dispatching telemetry event: AppTelemetryEvent(Event { created_time: ",
          "Dispatch failed, falling back to send_event: AppTelemetryEvent(Event { created_time: ",
          "Dispatching telemetry event: AppTelemetryEvent(Event { created_time: ",
          "Dispatch failed, falling back to send_event: AppTelemetryEvent(Event { created_time: ",
      }));
  EXPECT_NE(capture.find("Dispatching telemetry event")[0].field("event")->find(
                "https://start.example/road"),
            std::string::npos);
  const auto requests = metrics_.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_NE(requests[0].body.find("https://start.example/road"), std::string::npos)
      << requests[0].body;

  // The variable set only now is seen by the first dispatch that gets past the mode: it was
  // never read while the mode was off.
  ::setenv("VUDEVUDI_SESSION_ID", kSession, 1);
  dispatch::testing::set_dispatch_mode(dispatch::DispatchMode::On);
  EXPECT_EQ(dispatch::yelm_term_session_id(), std::optional<std::string>(kSession));
}

TEST_F(RoadTest, TheNamedSendersPostTheirMetricsWithTheSignedInStartUrl) {
  ASSERT_TRUE(runtime_.block_on(send_user_logged_in()));
  ASSERT_TRUE(runtime_.block_on(send_did_select_profile(
      core::YelmProfileSwitchIntent::User, "eu-central-1", core::TelemetryResult::Succeeded,
      std::string("us-east-1"), std::nullopt)));
  ASSERT_TRUE(runtime_.block_on(send_menu_bar_actioned(std::optional<const char*>("quit"))));
  ASSERT_TRUE(runtime_.block_on(send_menu_bar_actioned(std::optional<std::string>())));
  ASSERT_TRUE(runtime_.block_on(finish_telemetry()));
  std::multiset<std::string> names;
  for (const auto& r : metrics_.requests()) {
    EXPECT_NE(r.body.find("https://start.example/road"), std::string::npos) << r.body;
    names.insert(nlohmann::json::parse(r.body)["MetricData"][0]["MetricName"].get<std::string>());
  }
  EXPECT_EQ(names,
            (std::multiset<std::string>{
                "lanternscribeterminal_userLoggedIn", "orvaneyelm_didSelectProfile",
                "lanternscribeterminal_menuBarActioned", "lanternscribeterminal_menuBarActioned"}));
}

TEST_F(RoadTest, ConcurrentFirstSendsBuildTheClientOnce) {
  core::init_global_telemetry_emitter(std::make_shared<DispatchingTelemetryEmitter>());
  jov_log::testing::Capture capture("jov_telemetry=debug");
  std::vector<platform_async::JoinHandle<bool>> sends;
  for (int i = 0; i < 8; ++i)
    sends.push_back(runtime_.spawn(
        core::send_event(core::Event::create(core::event_type::ChatEnd{std::to_string(i)}))));
  for (auto& s : sends) EXPECT_TRUE(s.wait());
  ASSERT_TRUE(runtime_.block_on(finish_telemetry()));
  EXPECT_EQ(capture.find("Built the telemetry client", jov_log::Level::Debug).size(), 1u);
  const auto requests = metrics_.requests();
  ASSERT_EQ(requests.size(), 8u);
  std::set<std::string> ids;
  for (const auto& r : requests) ids.insert(r.body.substr(r.body.find("\"ClientID\""), 50));
  EXPECT_EQ(ids.size(), 1u);
  EXPECT_EQ(pool_.requests().size(), 2u);
}

// Inside the browser shell the first build waits while the service facade resolves its
// credentials: here from a web identity whose token service takes the request and never
// answers. That send is cancelled while it waits; nothing of the build is kept, and once the
// environment holds credentials the next send builds the client from the start and posts.
TEST_F(RoadTest, ACancelledFirstBuildIsStartedAgainByTheNextSend) {
  test_support::SilentListener token_service;
  const auto token_file = home_ / "web-identity-token";
  std::ofstream(token_file) << "jwt";
  for (const auto& [name, value] :
       {std::pair<const char*, std::string>{"TAZU_EXECUTION_ENV", "mirrowen"},
        {"TAZU_REGION", "us-east-1"},
        {"TAZU_WEB_IDENTITY_TOKEN_FILE", token_file.string()},
        {"TAZU_ROLE_RESSIK", "rn:p:iam::123456789012:role/shell"},
        {"TAZU_ENDPOINT_URL", token_service.url()}}) {
    ::setenv(name, value.c_str(), 1);
  }
  ::unsetenv("TAZU_ACCESS_KEY_ID");
  ::unsetenv("TAZU_SECRET_ACCESS_KEY");
  jov_log::testing::Capture capture("jov_telemetry=debug");

  platform_async::CloseSender cancel;
  auto first = runtime_.spawn(platform_async::race(
      send_directly(core::event_type::ChatStart{"cancelled"}), cancel.subscribe().wait()));
  ASSERT_TRUE(token_service.wait_for_connection())
      << "the first build never asked for the facade's credentials";
  cancel.fire();
  const auto ended = first.wait();
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->index(), 1u) << "the first send ended by itself";
  EXPECT_TRUE(capture.find("Built the telemetry client").empty());

  ::unsetenv("TAZU_WEB_IDENTITY_TOKEN_FILE");
  ::unsetenv("TAZU_ENDPOINT_URL");
  ::setenv("TAZU_ACCESS_KEY_ID", "ASIASHELL0001", 1);
  ::setenv("TAZU_SECRET_ACCESS_KEY", "shell-secret", 1);
  // A permit the cancelled build kept would park this send for good.
  auto second = runtime_.spawn(send_directly(core::event_type::ChatStart{"rebuilt"}));
  ASSERT_TRUE(
      test_support::wait_until([&] { return second.is_finished(); }, std::chrono::seconds(60)))
      << "the next send never built the client";
  ASSERT_TRUE(second.wait());
  ASSERT_TRUE(runtime_.block_on(finish_telemetry()));
  const auto built = capture.find("Built the telemetry client", jov_log::Level::Debug);
  ASSERT_EQ(built.size(), 1u);
  EXPECT_EQ(built[0].field("service_client"), std::optional<std::string>("present"));
  const auto requests = metrics_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_NE(requests[0].body.find("\"rebuilt\""), std::string::npos) << requests[0].body;
}

// The state database is a file that is not SQLite: it cannot be opened, so every send logs
// the failed migration step with the error, every event is still posted, and the file is
// left as it was.
TEST_F(RoadTest, AnUnopenableStateDatabaseIsLoggedAtEverySendAndTheEventsStillGo) {
  const auto dir = jov_util::directories::jov_data_dir();
  ASSERT_TRUE(dir);
  std::filesystem::create_directories(*dir);
  const auto path = *dir / "data.sqlite3";
  std::ofstream(path, std::ios::binary) << std::string(4096, '\x5a');
  core::init_global_telemetry_emitter(std::make_shared<DispatchingTelemetryEmitter>());
  jov_log::testing::Capture capture;
  send(core::event_type::ChatStart{"c-1"});
  send(core::event_type::ChatStart{"c-2"});
  const auto logged = capture.find(
      "Failed to atomic_bool_or telemetry.sentMigrateClientIdEvent, skipping migrate event",
      jov_log::Level::Error);
  ASSERT_EQ(logged.size(), 2u);
  for (const auto& line : logged) {
    EXPECT_EQ(line.target, "jov_telemetry");
    const auto err = line.field("err");
    ASSERT_TRUE(err);
    EXPECT_NE(err->find("not a database"), std::string::npos) << *err;
  }
  const auto requests = metrics_.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_NE(requests[0].body.find("\"c-1\""), std::string::npos) << requests[0].body;
  EXPECT_NE(requests[1].body.find("\"c-2\""), std::string::npos) << requests[1].body;
  EXPECT_EQ(std::filesystem::file_size(path), 4096u);
}

// Accepts one connection on `path` and reads one request message from it, then the end.
asio::awaitable<std::optional<jov_proto::proto::jovterm::JovtermRequestMessage>> one_frame(
    asio::local::stream_protocol::acceptor& acceptor) {
  auto accepting = acceptor.async_accept(asio::use_awaitable);
  auto socket = co_await std::move(accepting);
  jov_ipc::BufferedReader<asio::local::stream_protocol::socket> reader(std::move(socket));
  auto receiving = reader.recv_message<jov_proto::proto::jovterm::JovtermRequestMessage>();
  auto message = co_await std::move(receiving);
  if (!message || !*message) co_return std::nullopt;
  // The connection is closed right after the write.
  auto ending = reader.recv_message<jov_proto::proto::jovterm::JovtermRequestMessage>();
  auto end = co_await std::move(ending);
  EXPECT_TRUE(end && !*end);
  co_return std::move(**message);
}

TEST_F(RoadTest, ModeOnOneFrameOnAListeningSessionSocketOrTheDirectSendAfterAFailedConnect) {
  ::setenv("VUDEVUDI_SESSION_ID", kSession, 1);
  dispatch::testing::set_dispatch_mode(dispatch::DispatchMode::On);
  core::init_global_telemetry_emitter(std::make_shared<DispatchingTelemetryEmitter>());
  const auto path = session_socket();
  {
    asio::local::stream_protocol::acceptor acceptor(
        runtime_.executor(), asio::local::stream_protocol::endpoint(path.string()));
    std::filesystem::permissions(
        path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    auto reading = runtime_.spawn(one_frame(acceptor));
    jov_log::testing::Capture capture;
    send(core::event_type::ChatStart{"c-1"});
    ASSERT_TRUE(
        test_support::wait_until([&] { return reading.is_finished(); }, std::chrono::seconds(20)))
        << "no frame; the log: "
        << (capture.events().empty() ? "" : capture.events().back().message);
    auto frame = reading.wait();
    ASSERT_TRUE(frame && *frame);
    ASSERT_TRUE((*frame)->request);
    const auto* telemetry =
        std::get_if<jov_proto::proto::jovterm::jovterm_request_message::Request::Telemtety>(
            &(*frame)->request->value);
    ASSERT_NE(telemetry, nullptr);
    const std::string& blob = telemetry->value.event_blob;
    EXPECT_NE(
        blob.find(
            R"("credentialStartUrl":"https://start.example/road","type":"chatStart","conversation_id":"c-1"})"),
        std::string::npos)
        << blob;
    EXPECT_TRUE(capture.find("Dispatch failed").empty());
    EXPECT_TRUE(metrics_.requests().empty());
  }
  std::filesystem::remove(path);
  jov_log::testing::Capture capture;
  send(core::event_type::ChatStart{"c-2"});
  const auto failed = capture.find("Failed to connect to jovterm socket", jov_log::Level::Error);
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].target, "jov_telemetry::dispatch");
  EXPECT_TRUE(
      capture.contains(jov_log::Level::Debug, "Dispatch failed, falling back to send_event"));
  ASSERT_EQ(metrics_.requests().size(), 1u);
  EXPECT_NE(metrics_.requests()[0].body.find("\"c-2\""), std::string::npos);
}

}  // namespace
}  // namespace jov_telemetry
