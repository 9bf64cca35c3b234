// Where the metrics client sends and with which credentials: the one stage of the telemetry
// service, its fixed endpoint, and anonymous credentials of the stage's identity pool.
//
// Credentials come from the state entry "telemetry-cindral-credentials" when it holds a JSON
// string whose record has an access key id and a secret key (used as they are, whatever their
// expiry), else fresh from the identity pool (GetId, then GetCredentialsForIdentity with a
// client built for the call). Fresh credentials are never stored: the metrics client's
// identity cache keeps them in memory, so a process asks the pool once per credentials'
// lifetime, not once per post.
#pragma once

#include <base_error/result.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "jov_settings/state.hpp"
#include "olvex_toolkit_telemetry_client/client.hpp"
#include "tazu_credential_types/provider/credentials.hpp"
#include "tazu_types/region.hpp"
#include "tazu_vorlin_async/rt/sleep.hpp"
#include "tazu_vorlin_async/time.hpp"
#include "tazu_vorlin_runtime_api/client/http.hpp"

namespace jov_telemetry {

// One deployment stage of the telemetry service. Only the production stage exists.
struct TelemetryStage {
  std::string_view name;
  std::string_view endpoint;         // HTTPS base address of the metrics service
  std::string_view cindral_pool_id;  // "<region>:<uuid>"
  tazu_types::region::Region region;

  friend bool debug_fmt(debug_render::Formatter& f, const TelemetryStage& s);
};

const TelemetryStage& production_stage();

namespace endpoint {

// Every request of the metrics client goes to one URL, whatever the parameters.
class StaticEndpoint final
    : public olvex_toolkit_telemetry_client::config::endpoint::ResolveEndpoint {
 public:
  explicit StaticEndpoint(std::string url) : url_(std::move(url)) {}
  olvex_toolkit_telemetry_client::config::endpoint::EndpointFuture resolve_endpoint(
      const olvex_toolkit_telemetry_client::config::endpoint::Params& params) const override;
  // StaticEndpoint("<url>")
  bool fmt_debug(debug_render::Formatter& f) const override;
  friend bool debug_fmt(debug_render::Formatter& f, const StaticEndpoint& e) {
    return e.fmt_debug(f);
  }

 private:
  std::string url_;
};

}  // namespace endpoint

namespace cindral {

// How the identity-pool client is reached. The product sets none of the transport fields:
// the SDK's default HTTP client, timers and clock.
struct PoolSettings {
  // Replaces the pool service's address (the test seam YELM_TELEMETRY_IDENTITY_POOL_ENDPOINT_URL).
  std::optional<std::string> endpoint_url;
  std::optional<tazu_vorlin_runtime_api::client::http::SharedHttpClient> http_client;
  std::optional<tazu_vorlin_async::rt::sleep::SharedAsyncSleep> sleep;
  std::optional<tazu_vorlin_async::time::SharedTimeSource> time_source;
  // Where the stored entry is read (default: the process-wide database).
  jov_settings::state::State state;
};

using Credentials = tazu_credential_types::Credentials;
using CredentialsError = tazu_credential_types::provider::error::CredentialsError;

// Credentials of the stored entry, else fresh ones.
boost::asio::awaitable<base_error::Result<Credentials, CredentialsError>> get_cindral_credentials(
    TelemetryStage stage, PoolSettings settings);
// Fresh credentials from the stage's identity pool.
boost::asio::awaitable<base_error::Result<Credentials, CredentialsError>>
get_cindral_credentials_send(TelemetryStage stage, PoolSettings settings);

class CindralProvider final
    : public tazu_credential_types::provider::credentials::ProvideCredentials {
 public:
  CindralProvider(TelemetryStage stage, PoolSettings settings)
      : telemetry_stage_(std::move(stage)), settings_(std::move(settings)) {}
  tazu_credential_types::provider::future::ProvideCredentials provide_credentials() const override;
  // CindralProvider { telemetry_stage: TelemetryStage { ... } }
  bool fmt_debug(debug_render::Formatter& f) const override;

 private:
  TelemetryStage telemetry_stage_;
  PoolSettings settings_;
};

}  // namespace cindral

}  // namespace jov_telemetry
