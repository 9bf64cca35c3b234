// The client of a region, the client registration, the device-code flow and the refresh.
#include "jov_auth/oidc.hpp"

#include <base_error/result.hpp>
#include <cstdio>
#include <cstdlib>

#include "jov_log/log.hpp"
#include "jov_tazu_common/http_client.hpp"
#include "jov_tazu_common/user_agent_override_interceptor.hpp"
#include "jov_telemetry_core/emitter.hpp"
#include "tazu_types/sdk_config.hpp"
#include "tazu_vorlin_async/rt/sleep.hpp"

namespace jov_auth::keystone_id {

namespace {

namespace register_client = tazu_sdk_ssooidc::operation::register_client;
namespace create_token = tazu_sdk_ssooidc::operation::create_token;
namespace oidc_errors = tazu_sdk_ssooidc::types::error;

constexpr std::string_view kOidcTarget = "jov_auth::keystone_id";
constexpr std::string_view kClientName = "Orvane Yelm Developer for command line";
constexpr std::string_view kDeviceGrant = "urn:ietf:params:oauth:grant-type:device_code";

template <class E>
error::Error::SdkErrorPtr shared(E error) {
  return std::make_shared<const E>(std::move(error));
}

std::string context_text(const tazu_vorlin_types::error::ErrorObject& e) {
  return tazu_vorlin_types::error::DisplayErrorContext(e).to_string();
}

}  // namespace

RefreshEventSink telemetry_sink(std::shared_ptr<jov_telemetry_core::TelemetryEmitter> emitter) {
  return [emitter = std::move(emitter)](RefreshEvent e) -> boost::asio::awaitable<void> {
    namespace core = jov_telemetry_core;
    auto event = core::Event::create(core::event_type::RefreshCredentials{
        std::move(e.request_id),
        e.succeeded ? core::TelemetryResult::Succeeded : core::TelemetryResult::Failed,
        std::move(e.reason), std::move(e.oauth_flow)});
    event.credential_start_url = std::move(e.credential_start_url);
    co_await emitter->send(std::move(event));
  };
}

OidcSettings product_oidc_settings(
    std::shared_ptr<jov_telemetry_core::TelemetryEmitter> telemetry) {
  OidcSettings settings;
  if (const char* url = std::getenv("YELM_OIDC_ENDPOINT_URL"); url && *url)
    settings.endpoint_url = url;
  settings.on_refresh =
      telemetry_sink(telemetry ? std::move(telemetry) : jov_telemetry_core::installed_emitter());
  return settings;
}

std::string oidc_url(std::string_view region) {
  return "https://oidc." + std::string(region) + ".tazu.example";
}

OidcClient client(const OidcSettings& settings, std::string_view region) {
  auto timeouts = tazu_vorlin_types::timeout::TimeoutConfig::builder();
  timeouts.operation_timeout =
      tazu_vorlin_types::timeout::CanDisable<std::chrono::nanoseconds>::set(
          settings.operation_timeout);
  auto sdk = tazu_types::sdk_config::SdkConfig::builder();
  sdk.http_client(settings.http_client ? *settings.http_client
                                       : jov_tazu_common::http_client::client())
      .endpoint_url(settings.endpoint_url.value_or(oidc_url(region)))
      .region(tazu_types::region::Region(std::string(region)))
      .behavior_version(
          tazu_vorlin_runtime_api::client::behavior_version::BehaviorVersion::v2025_01_17())
      .retry_config(tazu_vorlin_types::retry::RetryConfig::standard())
      .sleep_impl(settings.sleep ? *settings.sleep
                                 : tazu_vorlin_async::rt::sleep::SharedAsyncSleep::make(
                                       tazu_vorlin_async::rt::sleep::RuntimeSleep{}))
      .stalled_stream_protection_config(
          tazu_vorlin_runtime_api::client::stalled_stream_protection::
              StalledStreamProtectionConfig::enabled(std::chrono::seconds(12)))
      .timeout_config(timeouts)
      .app_name(jov_tazu_common::app_name());
  if (settings.time_source) sdk.time_source(*settings.time_source);
  auto made = OidcClient::from_conf(
      tazu_sdk_ssooidc::config::from_sdk_config(std::move(sdk).build()).build());
  if (!made) {
    // Every setting above is fixed; a refusal is a fault of this build.
    std::fprintf(stderr, "failed to create the OIDC client: %s\n",
                 made.error().to_string().c_str());
    std::abort();
  }
  JOV_LOG_TRACE(kOidcTarget, "made the OIDC client", jov_log::Field{"region", std::string(region)},
                jov_log::Field{"endpoint", settings.endpoint_url.value_or(oidc_url(region))});
  return std::move(*made);
}

DeviceRegistration registration_from_output(const register_client::RegisterClientOutput& out,
                                            std::string_view region, OAuthFlow flow,
                                            std::vector<std::string> scopes) {
  DeviceRegistration r;
  r.client_id = out.client_id.value_or("");
  r.client_secret = secret_store::Secret{out.client_secret.value_or("")};
  // Years -9999 to 9999 only.
  constexpr std::int64_t kMin = -377705116800;  // -9999-01-01T00:00:00Z
  constexpr std::int64_t kMax = 253402300799;   // 9999-12-31T23:59:59Z
  if (out.client_secret_expires_at >= kMin && out.client_secret_expires_at <= kMax) {
    r.client_secret_expires_at = OffsetDateTime{out.client_secret_expires_at, 0, 0};
  }
  r.region = std::string(region);
  r.oauth_flow = flow;
  r.scopes = std::move(scopes);
  return r;
}

boost::asio::awaitable<base_error::Result<std::optional<DeviceRegistration>, error::Error>>
load_registration(const secret_store::SecretStore& store, std::string region, Now now) {
  auto stored = co_await store.get(secret_store::REGISTRATION_KEY);
  if (!stored) co_return std::unexpected(std::move(stored.error()));
  if (*stored) {
    auto parsed = DeviceRegistration::from_json((*stored)->value);
    if (!parsed) co_return std::unexpected(std::move(parsed.error()));
    if (parsed->client_secret_expires_at && !is_expired(*parsed->client_secret_expires_at, now()) &&
        parsed->region == region) {
      co_return std::optional<DeviceRegistration>(std::move(*parsed));
    }
  }
  if (auto removed = co_await store.remove(secret_store::REGISTRATION_KEY); !removed) {
    JOV_LOG_ERROR(kOidcTarget, "Failed to delete device registration from keychain",
                  jov_log::debug_field("err", removed.error()));
  }
  co_return std::optional<DeviceRegistration>{};
}

namespace {
// Stores a record's JSON form under `key`; a record that cannot be written touches nothing.
template <class Record>
boost::asio::awaitable<base_error::Result<void, error::Error>> save_record(
    const Record& record, std::string_view key, const secret_store::SecretStore& store) {
  auto json = record.to_json();
  if (!json) co_return std::unexpected(std::move(json.error()));
  co_return co_await store.set(key, *json);
}
}  // namespace

boost::asio::awaitable<base_error::Result<void, error::Error>> save_registration(
    const DeviceRegistration& registration, const secret_store::SecretStore& store) {
  return save_record(registration, secret_store::REGISTRATION_KEY, store);
}

boost::asio::awaitable<base_error::Result<DeviceRegistration, error::Error>>
init_device_code_registration(const OidcClient& client, const secret_store::SecretStore& store,
                              std::string region, Now now) {
  auto loaded = co_await load_registration(store, region, now);
  if (!loaded) {
    JOV_LOG_ERROR(kOidcTarget, "Failed to read device registration from keychain",
                  jov_log::debug_field("err", loaded.error()));
  } else if (*loaded && (*loaded)->oauth_flow == OAuthFlow::DeviceCode) {
    if ((*loaded)->scopes && scope::is_scopes(*(*loaded)->scopes)) co_return std::move(**loaded);
    JOV_LOG_WARN(kOidcTarget, "Invalid scopes in device registration, ignoring");
  }
  auto request =
      client.register_client().client_name(std::string(kClientName)).client_type("public");
  for (auto s : scope::SCOPES) request = std::move(request).scopes(std::string(s));
  auto registered = co_await std::move(request).send();
  if (!registered)
    co_return std::unexpected(
        error::Error::sdk_register_client(shared(std::move(registered.error()))));
  auto registration =
      registration_from_output(*registered, region, OAuthFlow::DeviceCode, scope::scopes());
  if (auto saved = co_await save_registration(registration, store); !saved) {
    JOV_LOG_ERROR(kOidcTarget, "Failed to write device registration to keychain",
                  jov_log::debug_field("err", saved.error()));
  }
  co_return registration;
}

KeystoneIdToken token_from_output(const create_token::CreateTokenOutput& out,
                                  std::string_view region, std::optional<std::string> start_url,
                                  OAuthFlow flow, std::optional<std::vector<std::string>> scopes,
                                  Now now) {
  KeystoneIdToken token;
  token.access_token = secret_store::Secret{out.access_token.value_or("")};
  token.expires_at = OffsetDateTime::from_system(now() + std::chrono::seconds(out.expires_in));
  if (out.refresh_token) token.refresh_token = secret_store::Secret{*out.refresh_token};
  token.region = std::string(region);
  token.start_url = std::move(start_url);
  token.oauth_flow = flow;
  token.scopes = std::move(scopes);
  return token;
}

KeystoneIdToken KeystoneIdToken::from_output(const create_token::CreateTokenOutput& output,
                                             std::string_view region,
                                             std::optional<std::string> start_url, OAuthFlow flow,
                                             std::optional<std::vector<std::string>> scopes,
                                             Now now) {
  return token_from_output(output, region, std::move(start_url), flow, std::move(scopes),
                           std::move(now));
}

DeviceRegistration DeviceRegistration::from_output(
    const tazu_sdk_ssooidc::operation::register_client::RegisterClientOutput& output,
    std::string_view region, OAuthFlow flow, std::vector<std::string> scopes) {
  return registration_from_output(output, region, flow, std::move(scopes));
}

boost::asio::awaitable<base_error::Result<std::optional<DeviceRegistration>, error::Error>>
DeviceRegistration::load_from_secret_store(const secret_store::SecretStore& store,
                                           std::string region, Now now) {
  return load_registration(store, std::move(region), std::move(now));
}

boost::asio::awaitable<base_error::Result<void, error::Error>> save_token(
    const KeystoneIdToken& token, const secret_store::SecretStore& store) {
  return save_record(token, secret_store::TOKEN_KEY, store);
}

namespace {
// Owns what it saves: the caller's record and store may be gone before the wait begins.
boost::asio::awaitable<base_error::Result<void, error::Error>> save_owned(
    KeystoneIdToken token, secret_store::SecretStore store) {
  co_return co_await save_record(token, secret_store::TOKEN_KEY, store);
}
}  // namespace

boost::asio::awaitable<base_error::Result<void, error::Error>> KeystoneIdToken::save(
    const secret_store::SecretStore& store) const {
  return save_owned(*this, store);
}

boost::asio::awaitable<base_error::Result<StartDeviceAuthorizationResponse, error::Error>>
start_device_authorization(const OidcSettings& settings, const secret_store::SecretStore& store,
                           std::optional<std::string> start_url,
                           std::optional<std::string> region) {
  const std::string in_region = region.value_or(std::string(DEFAULT_REGION));
  const std::string url = start_url.value_or(std::string(DEFAULT_START_URL));
  const auto oidc = client(settings, in_region);
  auto registration = co_await init_device_code_registration(oidc, store, in_region, settings.now);
  if (!registration) co_return std::unexpected(std::move(registration.error()));
  auto started = co_await oidc.start_device_authorization()
                     .client_id(registration->client_id)
                     .client_secret(registration->client_secret.value)
                     .start_url(url)
                     .send();
  if (!started) {
    co_return std::unexpected(
        error::Error::sdk_start_device_authorization(shared(std::move(started.error()))));
  }
  co_return StartDeviceAuthorizationResponse{started->device_code.value_or(""),
                                             started->user_code.value_or(""),
                                             started->verification_uri.value_or(""),
                                             started->verification_uri_complete.value_or(""),
                                             started->expires_in,
                                             started->interval,
                                             in_region,
                                             url};
}

boost::asio::awaitable<PollCreateToken> poll_create_token(const OidcSettings& settings,
                                                          const secret_store::SecretStore& store,
                                                          std::string device_code,
                                                          std::optional<std::string> start_url,
                                                          std::optional<std::string> region) {
  const std::string in_region = region.value_or(std::string(DEFAULT_REGION));
  const auto oidc = client(settings, in_region);
  auto registration = co_await init_device_code_registration(oidc, store, in_region, settings.now);
  if (!registration)
    co_return PollCreateToken{PollCreateToken::Error{std::move(registration.error())}};
  auto answer = co_await oidc.create_token()
                    .client_id(registration->client_id)
                    .client_secret(registration->client_secret.value)
                    .grant_type(std::string(kDeviceGrant))
                    .device_code(std::move(device_code))
                    .send();
  if (!answer) {
    const auto* service = answer.error().as_service_error();
    if (service && service->as<oidc_errors::AuthorizationPendingException>())
      co_return PollCreateToken{PollCreateToken::Pending{}};
    JOV_LOG_ERROR(kOidcTarget, "Failed to poll for keystone id token",
                  jov_log::Field{"err", debug_render::to_debug(answer.error())});
    co_return PollCreateToken{
        PollCreateToken::Error{error::Error::sdk_create_token(shared(std::move(answer.error())))}};
  }
  auto token = token_from_output(*answer, in_region, std::move(start_url), OAuthFlow::DeviceCode,
                                 registration->scopes, settings.now);
  if (auto saved = co_await save_token(token, store); !saved) {
    JOV_LOG_ERROR(kOidcTarget, "Failed to store keystone id token",
                  jov_log::debug_field("err", saved.error()));
  }
  co_return PollCreateToken{PollCreateToken::Complete{std::move(token)}};
}

namespace {

// Deletes the stored token while it is still `stored`; a failure is logged.
boost::asio::awaitable<void> delete_if_unchanged(const KeystoneIdToken& token,
                                                 const secret_store::SecretStore& store,
                                                 const std::string& stored) {
  auto current = co_await store.get(secret_store::TOKEN_KEY);
  if (current && *current && (*current)->value != stored) {
    JOV_LOG_DEBUG(kOidcTarget, "The stored token changed meanwhile; it stays");
    co_return;
  }
  auto deleting = token.delete_(store);
  if (auto removed = co_await std::move(deleting); !removed) {
    JOV_LOG_ERROR(kOidcTarget, "Failed to delete keystone id token",
                  jov_log::debug_field("err", removed.error()));
  }
}

boost::asio::awaitable<void> report(const OidcSettings& settings, RefreshEvent event) {
  if (settings.on_refresh) co_await settings.on_refresh(std::move(event));
}

}  // namespace

boost::asio::awaitable<base_error::Result<std::optional<KeystoneIdToken>, error::Error>>
refresh_token(const OidcSettings& settings, const KeystoneIdToken& token, std::string stored,
              const OidcClient& client, const secret_store::SecretStore& store,
              std::string region) {
  using Result = base_error::Result<std::optional<KeystoneIdToken>, error::Error>;
  if (!token.refresh_token) {
    JOV_LOG_WARN(kOidcTarget, "no refresh token was found");
    co_await delete_if_unchanged(token, store, stored);
    co_return Result{};
  }
  JOV_LOG_TRACE(kOidcTarget, "loading device registration from secret store");
  auto loaded = co_await load_registration(store, region, settings.now);
  if (!loaded) co_return std::unexpected(std::move(loaded.error()));
  if (!*loaded) {
    JOV_LOG_WARN(kOidcTarget, "Unable to refresh token: No registered client was found");
    co_return Result{};
  }
  const DeviceRegistration& registration = **loaded;
  if (registration.oauth_flow != token.oauth_flow) {
    JOV_LOG_WARN(kOidcTarget,
                 "Unable to refresh token: Stored client registration has oauth flow: " +
                     std::string(to_string(registration.oauth_flow)) +
                     " but current access token has oauth flow: " +
                     std::string(to_string(token.oauth_flow)));
    co_return Result{};
  }
  JOV_LOG_DEBUG(kOidcTarget, "Refreshing access token");
  auto answer = co_await client.create_token()
                    .client_id(registration.client_id)
                    .client_secret(registration.client_secret.value)
                    .grant_type("refresh_token")
                    .refresh_token(token.refresh_token->value)
                    .send();
  RefreshEvent event;
  event.credential_start_url = token.start_url.value_or(std::string(DEFAULT_START_URL));
  event.oauth_flow = std::string(to_string(registration.oauth_flow));
  if (!answer) {
    const auto& failure = answer.error();
    const std::string context = context_text(failure);
    JOV_LOG_ERROR(kOidcTarget, "Failed to refresh keystone id access token: " + context);
    const auto* service = failure.as_service_error();
    if (service) {
      event.request_id = std::string(failure.request_id().value_or(""));
      event.reason = context;
      co_await report(settings, std::move(event));
      if (!service->as<oidc_errors::SlowDownException>())
        co_await delete_if_unchanged(token, store, stored);
    }
    co_return std::unexpected(error::Error::sdk_create_token(shared(std::move(answer.error()))));
  }
  event.succeeded = true;
  event.request_id = answer->request_id().value_or("");
  co_await report(settings, std::move(event));
  auto renewed = token_from_output(*answer, region, token.start_url, token.oauth_flow, token.scopes,
                                   settings.now);
  JOV_LOG_DEBUG(kOidcTarget, "Refreshed access token, new token: " + renewed.debug());
  if (auto saved = co_await save_token(renewed, store); !saved) {
    JOV_LOG_ERROR(kOidcTarget, "Failed to store keystone id access token",
                  jov_log::debug_field("err", saved.error()));
  }
  co_return Result{std::move(renewed)};
}

}  // namespace jov_auth::keystone_id
