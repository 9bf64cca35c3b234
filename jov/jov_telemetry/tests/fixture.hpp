// What the telemetry client's tests share: one private home for the whole program (the
// facade and the settings read from it), a state database of each test's own, a scripted
// identity pool and a metrics service on loopback, a sign-in with or without a start URL, and
// the settings that point a telemetry client at all of them on the virtual clock.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <base_error/result.hpp>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base_json/nlohmann.hpp"
#include "build_paths.hpp"
#include "jov_auth/testing/fake_sign_in.hpp"
#include "jov_log/testing.hpp"
#include "jov_settings/state.hpp"
#include "jov_settings/testing.hpp"
#include "jov_telemetry/client.hpp"
#include "jov_telemetry/join_set.hpp"
#include "jov_util/directories.hpp"
#include "tazu_vorlin_runtime_testing/fixture.hpp"
#include "tazu_vorlin_runtime_testing/testing.hpp"
#include "test_support/temp_dir.hpp"

namespace jov_telemetry::testing {

using tazu_vorlin_runtime_testing::RecordedRequest;
using tazu_vorlin_runtime_testing::Reply;

inline constexpr const char* kAccessKey = "ASIAPOOLTEST0001";
inline constexpr const char* kSecret = "pool/Secret+Key0123456789abcdefEXAMPLE";
inline constexpr const char* kSessionToken = "pool-session-token";

// One home for the program: the process-wide state database is opened once, where HOME
// pointed at that moment.
inline const std::filesystem::path& private_home() {
  static const test_support::TempDir home("jov-telemetry");
  static const bool set = ::setenv("HOME", home.path().c_str(), 1) == 0 &&
                          ::setenv("TAZU_BRAMM_METADATA_DISABLED", "true", 1) == 0;
  EXPECT_TRUE(set);
  return home.path();
}

// A sign-in whose stored token has `start_url` (none: nobody is signed in).
inline std::shared_ptr<jov_auth::testing::FakeSignIn> sign_in_with(
    std::optional<std::string> start_url) {
  auto fake = std::make_shared<jov_auth::testing::FakeSignIn>();
  jov_auth::testing::FakeSignIn::Script script;
  if (start_url) {
    script = jov_auth::testing::FakeSignIn::signed_in(std::move(start_url));
  } else {
    script.keystone_id_token = [] {
      return base_error::Result<std::optional<jov_auth::keystone_id::KeystoneIdToken>,
                                jov_auth::error::Error>(std::nullopt);
    };
  }
  fake->set_script(std::move(script));
  return fake;
}

// The identity pool: GetId and GetCredentialsForIdentity answered from `answer`, counted.
class ScriptedPool {
 public:
  std::function<Reply(const RecordedRequest&)> answer = [](const RecordedRequest& r) {
    if (r.header("x-zorv-target") == "TAZUCindralIdentityService.GetId")
      return Reply{200, {}, R"({"IdentityId":"us-east-1:id-1"})"};
    return Reply{200,
                 {},
                 std::string(R"({"IdentityId":"us-east-1:id-1","Credentials":{"AccessKeyId":")") +
                     kAccessKey + R"(","SecretKey":")" + kSecret + R"(","SessionToken":")" +
                     kSessionToken + R"(","Expiration":4102444800}})"};
  };
  tazu_vorlin_runtime_testing::LoopbackServer server{
      [this](const RecordedRequest& r) { return answer(r); }};
};

// Whether the request's signature is the one an independent signer (Python's hashlib and
// hmac) computes from what the server received, with the pool's credentials.
inline bool signed_with_pool_credentials(const RecordedRequest& r) {
  test_support::TempDir dir("jov-telemetry-signature");
  nlohmann::json headers = nlohmann::json::array();
  for (const auto& [name, value] : r.headers) headers.push_back({name, value});
  std::ofstream(dir / "request.json") << nlohmann::json{
      {"method", r.method},
      {"path", r.target},
      {"headers", headers},
      {"body", r.body}}.dump();
  const std::string command = std::string("python3 ") + build_paths::kCheckSignatureScript + " " +
                              (dir / "request.json").string() + " " + kAccessKey + " '" + kSecret +
                              "' us-east-1";
  return std::system(command.c_str()) == 0;
}

class TelemetryTest : public tazu_vorlin_runtime_testing::RuntimeTest {
 protected:
  using RuntimeTest::run;
  // `run` for a task that gives nothing.
  void run(boost::asio::awaitable<void> task) { run(done(std::move(task))); }
  static boost::asio::awaitable<bool> done(boost::asio::awaitable<void> task) {
    co_await std::move(task);
    co_return true;
  }

  TelemetryTest() {
    (void)private_home();
    settings_file(nlohmann::json::object());
    auto db = jov_settings::testing::open_migrated(dir_ / "data.sqlite3");
    EXPECT_TRUE(db);
    state_.emplace(std::move(*db));
  }
  ~TelemetryTest() override {
    // Nothing of one test may still run in the next.
    run(JOIN_SET().finish());
  }

  // Replaces the settings file.
  void settings_file(const nlohmann::json& values) {
    auto dir = jov_util::directories::jov_data_dir();
    ASSERT_TRUE(dir);
    std::filesystem::create_directories(*dir);
    std::ofstream(*dir / "settings.json") << values.dump();
    jov_settings::testing::forget_global_backend();
  }

  // The pool settings of this test: the scripted pool on the loopback client.
  cindral::PoolSettings pool_settings() {
    cindral::PoolSettings s;
    s.endpoint_url = pool_.server.url();
    s.http_client = tazu_vorlin_runtime_api::client::http::SharedHttpClient::make(
        tazu_vorlin_runtime_testing::LoopbackHttpClient{});
    s.sleep = clock.sleep_impl();
    s.time_source = clock.time_source();
    s.state = *state_;
    return s;
  }

  // A client's settings: metrics at `metrics_url`, the scripted pool, nobody signed in, no
  // facade.
  ClientSettings client_settings(const std::string& metrics_url) {
    ClientSettings s;
    s.metrics_endpoint_url = metrics_url;
    s.pool = pool_settings();
    s.http_client = tazu_vorlin_runtime_api::client::http::SharedHttpClient::make(
        tazu_vorlin_runtime_testing::LoopbackHttpClient{});
    // Beside real loopback I/O the metrics client and the send time-out keep real time: the
    // virtual clock would jump to their deadlines while a request is on its way.
    s.clock = platform_async::Clock::real();
    s.sign_in = sign_in_with(std::nullopt);
    s.make_facade =
        []() -> boost::asio::awaitable<
                 base_error::Result<jov_api_client::Client, jov_api_client::error::Error>> {
      co_return std::unexpected(jov_api_client::error::Error(
          jov_api_client::error::Error::UnsupportedTessivar{"none in this test"}));
    };
    s.state = *state_;
    return s;
  }

  Client make(ClientSettings settings) {
    return run(Client::create(production_stage(), std::move(settings)));
  }

  // Sends each event and waits for every background send.
  void send_all(const Client& c, std::vector<jov_telemetry_core::Event> events) {
    for (auto& e : events) {
      auto app =
          run(event::AppTelemetryEvent::from_event(std::move(e), sign_in_with(std::nullopt)));
      run(c.send_event(std::move(app)));
    }
    run(JOIN_SET().finish());
  }

  test_support::TempDir dir_{"jov-telemetry-state"};
  std::optional<jov_settings::state::State> state_;
  ScriptedPool pool_;
};

}  // namespace jov_telemetry::testing
