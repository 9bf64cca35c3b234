/*
 * Prepares the SDK configuration that clients share: region, credentials, retry policy and
 * time-outs. The time-outs come from the user's settings each time a configuration is built, so a
 * changed setting affects only configurations built later.
 */
#include "jov_api_client/clients/shared.hpp"

#include "jov_settings/settings.hpp"
#include "tazu_config/loader.hpp"
#include "tazu_vorlin_runtime_api/client/behavior_version.hpp"
#include "tazu_vorlin_types/retry.hpp"

namespace jov_api_client::clients::shared {

tazu_vorlin_types::timeout::TimeoutConfig timeout_config() {
  std::chrono::nanoseconds duration = std::chrono::seconds(300);
  // The lookup may fail, find nothing or find a negative number; each leaves the 300 seconds in
  // place. Zero is accepted and becomes a time-out of zero.
  if (auto millis = jov_settings::settings::get_int("api.timeout");
      millis && *millis && **millis >= 0) {
    duration = std::chrono::milliseconds(**millis);
  }
  using tazu_vorlin_types::timeout::CanDisable;
  tazu_vorlin_types::timeout::TimeoutConfig t =
      tazu_vorlin_types::timeout::TimeoutConfig::builder();
  t.connect_timeout = CanDisable<std::chrono::nanoseconds>::set(duration);
  t.read_timeout = CanDisable<std::chrono::nanoseconds>::set(duration);
  // The whole operation gets the same limit as a single attempt, so retries share one budget: a
  // first attempt that uses all of it leaves no time for another.
  t.operation_timeout = CanDisable<std::chrono::nanoseconds>::set(duration);
  t.operation_attempt_timeout = CanDisable<std::chrono::nanoseconds>::set(duration);
  return t;
}

boost::asio::awaitable<tazu_types::sdk_config::SdkConfig> base_sdk_config(
    tazu_types::region::Region region,
    tazu_credential_types::provider::credentials::SharedCredentialsProvider credentials) {
  auto retry = tazu_vorlin_types::retry::RetryConfig::standard();
  retry.mode = tazu_vorlin_types::retry::RetryMode::Adaptive;
  // At most three attempts, with the wait between them starting from one second and capped at
  // twenty.
  retry.max_attempts = 3;
  retry.initial_backoff = std::chrono::seconds(1);
  retry.max_backoff = std::chrono::seconds(20);
  retry.reconnect_mode = tazu_vorlin_types::retry::ReconnectMode::ReconnectOnTransientError;
  retry.use_static_exponential_base = false;
  tazu_config::loader::ConfigLoader loader;
  loader
      .behavior_version(
          tazu_vorlin_runtime_api::client::behavior_version::BehaviorVersion::v2025_01_17())
      .region(std::move(region))
      .credentials_provider(std::move(credentials))
      .retry_config(retry)
      .timeout_config(timeout_config());
  auto loading = std::move(loader).load();
  auto loaded = co_await std::move(loading);
  co_return loaded;
}

}  // namespace jov_api_client::clients::shared
