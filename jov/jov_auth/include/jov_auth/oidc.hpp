// Sign-in's side of the OIDC service: the client of a region, the client registration, the
// device-code flow, the token record made from a token answer, the refresh and its report.
// Included by the sign-in's sources, its tests and the composition root only: it brings in
// the SDK's client.
#pragma once

#include <base_error/result.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "jov_auth/error.hpp"
#include "jov_auth/keystone_id.hpp"
#include "jov_auth/pkce.hpp"
#include "jov_auth/secret_store.hpp"
#include "platform_async/clock.hpp"
#include "tazu_sdk_ssooidc/client.hpp"

namespace jov_telemetry_core {
class TelemetryEmitter;
}

namespace jov_auth {
class SignIn;
}

namespace jov_auth::keystone_id {

using OidcClient = tazu_sdk_ssooidc::client::Client;

// The outcome of a refresh that reached the service, as telemetry reports it
// ("refreshCredentials").
struct RefreshEvent {
  std::string credential_start_url;
  std::string request_id;
  bool succeeded = false;
  std::optional<std::string> reason;
  std::string oauth_flow;
};
// Hands a refresh's event on and completes once it has been handled.
using RefreshEventSink = std::function<boost::asio::awaitable<void>(RefreshEvent)>;

// How sign-in reaches the OIDC service.
struct OidcSettings {
  // Replaces every region's endpoint (the test seam YELM_OIDC_ENDPOINT_URL).
  std::optional<std::string> endpoint_url;
  // None: the product's shared HTTP client.
  std::optional<tazu_vorlin_runtime_api::client::http::SharedHttpClient> http_client;
  // None: the runtime's timers and the system clock.
  std::optional<tazu_vorlin_async::rt::sleep::SharedAsyncSleep> sleep;
  std::optional<tazu_vorlin_async::time::SharedTimeSource> time_source;
  // Each operation, retries included, ends after this.
  std::chrono::nanoseconds operation_timeout = std::chrono::seconds(30);
  // The present, for expiry.
  Now now = system_now;
  // Where refresh outcomes go; none: they are dropped.
  RefreshEventSink on_refresh;
  // The clock of the browser sign-in's wait, and how long it waits for the redirect.
  std::shared_ptr<platform_async::Clock> clock = platform_async::Clock::real();
  std::chrono::nanoseconds pkce_timeout = std::chrono::seconds(180);
};

// Reports each refresh to `emitter` as a "refreshCredentials" telemetry event created now
// (the start URL, request id, result, reason and flow of `RefreshEvent`).
RefreshEventSink telemetry_sink(std::shared_ptr<jov_telemetry_core::TelemetryEmitter> emitter);

// The product's settings: the shared HTTP client, the endpoint of YELM_OIDC_ENDPOINT_URL when
// that is set and not empty, and refreshes reported to `telemetry` (none: the process-wide
// emitter).
OidcSettings product_oidc_settings(
    std::shared_ptr<jov_telemetry_core::TelemetryEmitter> telemetry = nullptr);

// "https://oidc.<region>.tazu.example"
std::string oidc_url(std::string_view region);
// The OIDC client of `region` (at `settings.endpoint_url` when set).
OidcClient client(const OidcSettings& settings, std::string_view region);

DeviceRegistration registration_from_output(
    const tazu_sdk_ssooidc::operation::register_client::RegisterClientOutput& out,
    std::string_view region, OAuthFlow flow, std::vector<std::string> scopes);
// The stored registration when it has an expiry not yet expired and is for `region`;
// otherwise it is deleted (a failed delete logged) and none is returned.
boost::asio::awaitable<base_error::Result<std::optional<DeviceRegistration>, error::Error>>
load_registration(const secret_store::SecretStore& store, std::string region, Now now = system_now);
boost::asio::awaitable<base_error::Result<void, error::Error>> save_registration(
    const DeviceRegistration& registration, const secret_store::SecretStore& store);
// A stored device-code registration with the required scopes, or a new one (stored).
boost::asio::awaitable<base_error::Result<DeviceRegistration, error::Error>>
init_device_code_registration(const OidcClient& client, const secret_store::SecretStore& store,
                              std::string region, Now now = system_now);

KeystoneIdToken token_from_output(
    const tazu_sdk_ssooidc::operation::create_token::CreateTokenOutput& out,
    std::string_view region, std::optional<std::string> start_url, OAuthFlow flow,
    std::optional<std::vector<std::string>> scopes, Now now = system_now);
boost::asio::awaitable<base_error::Result<void, error::Error>> save_token(
    const KeystoneIdToken& token, const secret_store::SecretStore& store);

boost::asio::awaitable<base_error::Result<StartDeviceAuthorizationResponse, error::Error>>
start_device_authorization(const OidcSettings& settings, const secret_store::SecretStore& store,
                           std::optional<std::string> start_url, std::optional<std::string> region);
boost::asio::awaitable<PollCreateToken> poll_create_token(const OidcSettings& settings,
                                                          const secret_store::SecretStore& store,
                                                          std::string device_code,
                                                          std::optional<std::string> start_url,
                                                          std::optional<std::string> region);

// Renews `token`. `stored` is the text the token was read from: a rejection deletes the
// stored token only while the store still holds that text.
boost::asio::awaitable<base_error::Result<std::optional<KeystoneIdToken>, error::Error>>
refresh_token(const OidcSettings& settings, const KeystoneIdToken& token, std::string stored,
              const OidcClient& client, const secret_store::SecretStore& store, std::string region);

}  // namespace jov_auth::keystone_id

namespace jov_auth::pkce {

// The token exchange's answer: the OIDC service's CreateToken output.
using CreateTokenResponse = tazu_sdk_ssooidc::operation::create_token::CreateTokenOutput;

// The arguments of the token exchange.
struct CreateTokenArgs {
  std::string client_id;
  std::string client_secret;
  std::string redirect_uri;
  std::string code_verifier;
  std::string code;
  bool operator==(const CreateTokenArgs&) const = default;
};

// The two OIDC calls of the browser sign-in; the flow is written against this, so a test
// drives it with a client of its own.
class PkceClient {
 public:
  virtual ~PkceClient() = default;
  // Registers the public client "Orvane Yelm Developer for command line" with the redirect
  // URI, the issuer URL, the grant types authorization_code and refresh_token and the three
  // scopes; a failure is `SdkRegisterClient`.
  virtual boost::asio::awaitable<base_error::Result<RegisterClientOutput, error::Error>>
  register_client(std::string redirect_uri, std::string issuer_url) const = 0;
  // Exchanges the code (grant type authorization_code); a failure is `SdkCreateToken`.
  virtual boost::asio::awaitable<base_error::Result<CreateTokenResponse, error::Error>>
  create_token(CreateTokenArgs args) const = 0;
};

// The OIDC service client as the flow's `PkceClient`.
class OidcPkceClient final : public PkceClient {
 public:
  explicit OidcPkceClient(keystone_id::OidcClient client) : client_(std::move(client)) {}
  // It is the region's OIDC client: usable wherever one is expected.
  operator const keystone_id::OidcClient&() const { return client_; }
  boost::asio::awaitable<base_error::Result<RegisterClientOutput, error::Error>> register_client(
      std::string redirect_uri, std::string issuer_url) const override;
  boost::asio::awaitable<base_error::Result<CreateTokenResponse, error::Error>> create_token(
      CreateTokenArgs args) const override;

 private:
  keystone_id::OidcClient client_;
};

}  // namespace jov_auth::pkce

namespace jov_auth::keystone_id {

// The browser sign-in's start: binds 127.0.0.1:0, makes the verifier, challenge and state,
// registers a public client whose redirect is that listener, and builds the address the
// browser opens. Gives the OIDC client of the region with the registration; the finish
// takes both.
boost::asio::awaitable<
    base_error::Result<std::pair<pkce::OidcPkceClient, pkce::PkceRegistration>, error::Error>>
start_pkce_authorization(const OidcSettings& settings, std::optional<std::string> start_url,
                         std::optional<std::string> region);
// Waits for the browser's redirect (one connection, until the settings' time-out), checks the
// state, exchanges the code through `client` and stores the registration and the token (with
// a store).
boost::asio::awaitable<base_error::Result<void, error::Error>> finish_pkce_authorization(
    const OidcSettings& settings, pkce::OidcPkceClient client, pkce::PkceRegistration registration,
    std::optional<secret_store::SecretStore> store);

// The stored token as `KeystoneIdToken::load` reads it, through `settings`.
boost::asio::awaitable<base_error::Result<std::optional<KeystoneIdToken>, error::Error>> load_token(
    OidcSettings settings, secret_store::SecretStore store, bool force_refresh);

}  // namespace jov_auth::keystone_id

namespace jov_auth::pkce {
// The browser sign-in's start as the product makes it: `keystone_id::start_pkce_authorization`
// with the product's OIDC settings. The start URL defaults to the personal sign-in's, the
// region to "us-east-1".
boost::asio::awaitable<
    base_error::Result<std::pair<OidcPkceClient, PkceRegistration>, error::Error>>
start_pkce_authorization(std::optional<std::string> start_url, std::optional<std::string> region);
}  // namespace jov_auth::pkce

namespace jov_auth {
// The product's sign-in (as `product_sign_in()`), reporting its refreshes to `telemetry`.
std::shared_ptr<SignIn> product_sign_in(
    std::shared_ptr<jov_telemetry_core::TelemetryEmitter> telemetry);
}  // namespace jov_auth
