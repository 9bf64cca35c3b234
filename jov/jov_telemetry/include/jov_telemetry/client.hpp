// The telemetry client: the one object through which the process sends telemetry, built on
// the first send and then shared read-only by every send for the life of the process.
//
// Sending one event (`send_event`) does three things in order: once per state database the
// client-id migration event; for four kinds a completion-service report through the service
// facade; the event's catalogue metric, posted to the metrics service with the stage's
// anonymous identity-pool credentials. The report and the post run as tasks of `JOIN_SET`
// (join_set.hpp); the send returns once they are spawned, and no failure reaches its caller.
//
// The opt-out is asked at every send: the metric is dropped while telemetry is disabled, the
// report is still sent and says "OPTOUT". On Linux the metric request names the running
// platform ("linux", the machine's architecture and its version text) and the report's user
// context the operating system LINUX.
#pragma once

#include <base_error/result.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "jov_api_client/clients/client.hpp"
#include "jov_settings/state.hpp"
#include "jov_telemetry/cindral.hpp"
#include "jov_telemetry/event.hpp"
#include "jov_telemetry/util.hpp"
#include "olvex_toolkit_telemetry_client/client.hpp"
#include "platform_async/clock.hpp"

namespace jov_auth {
class SignIn;
}

namespace jov_telemetry {

// What the client is built with besides the stage. The product's (`product_client_settings`)
// reads the two test seams once, when the process-wide client is built.
struct ClientSettings {
  // Replaces the stage's metrics address (the test seam YELM_TELEMETRY_ENDPOINT_URL).
  std::optional<std::string> metrics_endpoint_url;
  // How the identity pool is reached (its seam: YELM_TELEMETRY_IDENTITY_POOL_ENDPOINT_URL).
  cindral::PoolSettings pool;
  // The metrics client's transport and timers; none: the product's shared HTTP client and
  // the runtime's timers and clock.
  std::optional<tazu_vorlin_runtime_api::client::http::SharedHttpClient> http_client;
  std::optional<tazu_vorlin_async::rt::sleep::SharedAsyncSleep> sleep;
  std::optional<tazu_vorlin_async::time::SharedTimeSource> time_source;
  // Each post and each report gives up after `send_timeout` on `clock`.
  std::shared_ptr<platform_async::Clock> clock = platform_async::Clock::real();
  std::chrono::nanoseconds send_timeout = std::chrono::seconds(30);
  // Where the migration event's start URL comes from (null: the installed sign-in).
  std::shared_ptr<jov_auth::SignIn> sign_in;
  // Builds the service facade; none: `jov_api_client::Client::make`.
  std::function<boost::asio::awaitable<
      base_error::Result<jov_api_client::Client, jov_api_client::error::Error>>()>
      make_facade;
  // The local state: client id, migration flag, stored credentials (default: the process's).
  jov_settings::state::State state;
};

ClientSettings product_client_settings();

class Client {
 public:
  // Never fails: a facade that cannot be built leaves `service_client` empty for good.
  static boost::asio::awaitable<Client> create(TelemetryStage stage, ClientSettings settings);
  // The product's client for `stage` (`create` with `product_client_settings`). Named `new_`
  // as `new` is a C++ keyword.
  static boost::asio::awaitable<Client> new_(TelemetryStage stage);

  boost::asio::awaitable<void> send_event(event::AppTelemetryEvent event) const;
  // Sets "telemetry.sentMigrateClientIdEvent" and, the first time, posts the legacy id.
  boost::asio::awaitable<void> send_migrate() const;
  // The completion-service report of the event's kind, for the four kinds that have one.
  boost::asio::awaitable<void> send_wevo_telemetry_event(
      const event::AppTelemetryEvent& event) const;
  // The event's catalogue metric, unless telemetry is disabled.
  boost::asio::awaitable<void> send_telemetry_toolkit_metric(event::AppTelemetryEvent event) const;

  boost::asio::awaitable<void> send_wevo_telemetry_translation_action(
      std::optional<std::string> terminal, std::optional<std::string> terminal_version,
      std::optional<std::string> shell, std::optional<std::string> shell_version,
      jov_telemetry_core::Duration latency,
      jov_telemetry_core::SuggestionState suggestion_state) const;
  boost::asio::awaitable<void> send_wevo_telemetry_completion_inserted(
      std::string command, std::optional<std::string> terminal,
      std::optional<std::string> shell) const;
  boost::asio::awaitable<void> send_wevo_telemetry_user_trigger_decision_event(
      std::string session_id, std::string request_id, jov_telemetry_core::Duration latency,
      jov_telemetry_core::SuggestionState suggestion_state, std::int32_t suggested_chars_len,
      std::int32_t number_of_recommendations) const;
  boost::asio::awaitable<void> send_wevo_telemetry_chat_add_message_event(
      std::string conversation_id, std::string message_id) const;

  // CLI, the running operating system, "LanternScribe", the client id, "1.12.7".
  std::optional<olvex_lanternscribe_client::types::UserContext> user_context() const;

  const std::optional<jov_api_client::Client>& service_client() const { return service_client_; }
  const util::Uuid& client_id() const { return client_id_; }
  const std::optional<olvex_toolkit_telemetry_client::client::Client>& metrics_client() const {
    return metrics_client_;
  }
  const jov_settings::state::State& state() const { return state_; }

 private:
  Client() = default;
  // Adds `task`, bounded by the send time-out (then `timeout_line` is logged with the field
  // `err`), to `JOIN_SET`.
  boost::asio::awaitable<void> spawn_send(boost::asio::awaitable<void> task,
                                          std::function<void()> on_timeout) const;
  boost::asio::awaitable<void> spawn_report(
      olvex_lanternscribe_client::types::TelemetryEvent report) const;

  std::optional<jov_api_client::Client> service_client_;
  util::Uuid client_id_{};
  std::optional<olvex_toolkit_telemetry_client::client::Client> metrics_client_;
  jov_settings::state::State state_;
  std::shared_ptr<platform_async::Clock> clock_;
  std::chrono::nanoseconds send_timeout_{};
  std::shared_ptr<jov_auth::SignIn> sign_in_;
};

// The process-wide client, built on first use with the production stage and the product's
// settings; concurrent first callers wait for the one build.
boost::asio::awaitable<const Client*> client();

// Sends one application event through the process-wide client.
boost::asio::awaitable<void> send_event(event::AppTelemetryEvent event);

}  // namespace jov_telemetry
