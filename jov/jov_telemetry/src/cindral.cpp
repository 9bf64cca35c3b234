#include "jov_telemetry/cindral.hpp"

#include <base_error/result.hpp>
#include <set>

#include "base_json/nlohmann.hpp"
#include "jov_log/log.hpp"
#include "jov_tazu_common/user_agent_override_interceptor.hpp"
#include "tazu_sdk_cindralidentity/client.hpp"
#include "tazu_vorlin_types/date_time.hpp"

namespace jov_telemetry {

namespace {

// Addresses of our own invention under the reserved domain; tests reach loopback services
// through the seams instead.
constexpr std::string_view kProdEndpoint = "https://toolkit-telemetry.us-east-1.tazu.example";
constexpr std::string_view kProdPoolId = "us-east-1:820fd6d1-95c0-4ca4-bffb-3f01d32da842";
static_assert(kProdEndpoint.size() == 48 && kProdPoolId.size() == 46);

}  // namespace

const TelemetryStage& production_stage() {
  static const TelemetryStage stage{"prod", kProdEndpoint, kProdPoolId,
                                    tazu_types::region::Region::from_static("us-east-1")};
  return stage;
}

bool debug_fmt(debug_render::Formatter& f, const TelemetryStage& s) {
  return f.debug_struct("TelemetryStage")
      .field("name", s.name)
      .field("endpoint", s.endpoint)
      .field("cindral_pool_id", s.cindral_pool_id)
      .field("region", s.region)
      .finish();
}

namespace endpoint {

olvex_toolkit_telemetry_client::config::endpoint::EndpointFuture StaticEndpoint::resolve_endpoint(
    const olvex_toolkit_telemetry_client::config::endpoint::Params&) const {
  auto resolved = tazu_vorlin_types::endpoint::Endpoint::builder().url(url_).build();
  JOV_LOG_INFO("jov_telemetry::endpoint", "Resolving endpoint",
               jov_log::field("endpoint", debug_render::to_debug(resolved)));
  return olvex_toolkit_telemetry_client::config::endpoint::EndpointFuture::ready(
      std::move(resolved));
}

bool StaticEndpoint::fmt_debug(debug_render::Formatter& f) const {
  return f.debug_tuple("StaticEndpoint").field(url_).finish();
}

}  // namespace endpoint

namespace cindral {

namespace {

namespace pool = tazu_sdk_cindralidentity;
using Result = base_error::Result<Credentials, CredentialsError>;

constexpr std::string_view kStateKey = "telemetry-cindral-credentials";

struct CredentialsJson {
  std::optional<std::string> access_key_id;
  std::optional<std::string> secret_key;
  std::optional<std::string> session_token;
  std::optional<std::string> expiration;
};

std::optional<std::string> text_or_null(const nlohmann::json& v) {
  if (v.is_null()) return std::nullopt;
  if (!v.is_string())
    throw std::invalid_argument("invalid type: " + std::string(v.type_name()) +
                                ", expected a string");
  return v.get<std::string>();
}

// An object of the four keys (others ignored, none twice) or an array of exactly four
// values, each a string or null. The error is the reader's text.
base_error::Result<CredentialsJson, std::string> read_credentials_json(const std::string& text) {
  try {
    // Keys of the outermost object, to refuse one given twice (the parser keeps the last).
    std::set<std::string> seen;
    std::string repeated;
    auto parsed = nlohmann::json::parse(
        text, [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json& value) {
          if (event == nlohmann::json::parse_event_t::key && depth == 1 &&
              !seen.insert(value.get<std::string>()).second && repeated.empty()) {
            repeated = value.get<std::string>();
          }
          return true;
        });
    if (!repeated.empty()) return std::unexpected("duplicate field `" + repeated + "`");
    CredentialsJson out;
    std::optional<std::string>* fields[] = {&out.access_key_id, &out.secret_key, &out.session_token,
                                            &out.expiration};
    if (parsed.is_array()) {
      if (parsed.size() != 4)
        return std::unexpected("invalid length " + std::to_string(parsed.size()) +
                               ", expected 4 elements");
      for (std::size_t i = 0; i < 4; ++i) *fields[i] = text_or_null(parsed[i]);
      return out;
    }
    if (!parsed.is_object())
      return std::unexpected("invalid type: " + std::string(parsed.type_name()) +
                             ", expected struct CredentialsJson");
    constexpr std::string_view keys[] = {"access_key_id", "secret_key", "session_token",
                                         "expiration"};
    for (std::size_t i = 0; i < 4; ++i) {
      if (auto member = parsed.find(keys[i]); member != parsed.end())
        *fields[i] = text_or_null(*member);
    }
    return out;
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

std::optional<std::chrono::system_clock::time_point> system_time(
    const tazu_vorlin_types::date_time::DateTime& t) {
  auto converted = t.to_system_time();
  if (!converted) return std::nullopt;
  return *converted;
}

std::optional<std::chrono::system_clock::time_point> stored_expiry(
    const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  auto parsed = tazu_vorlin_types::date_time::format::rfc3339::parse(
      *text, tazu_vorlin_types::date_time::AllowOffsets::OffsetsForbidden);
  if (!parsed) return std::nullopt;
  return system_time(*parsed);
}

pool::client::Client pool_client(const TelemetryStage& stage, const PoolSettings& settings) {
  auto conf = pool::config::builder();
  conf.set_region(stage.region)
      .set_app_name(jov_tazu_common::app_name())
      .set_behavior_version(
          tazu_vorlin_runtime_api::client::behavior_version::BehaviorVersion::v2025_01_17());
  if (settings.endpoint_url) conf.set_endpoint_url(*settings.endpoint_url);
  if (settings.http_client) conf.http_client(*settings.http_client);
  if (settings.sleep) conf.runtime_components().set_sleep_impl(*settings.sleep);
  if (settings.time_source) conf.runtime_components().set_time_source(*settings.time_source);
  auto made = pool::client::Client::from_conf(std::move(conf).build());
  if (!made) {
    // Every setting above is fixed; a refusal is a fault of this build.
    std::fprintf(stderr, "failed to create the identity-pool client: %s\n",
                 made.error().to_string().c_str());
    std::abort();
  }
  return std::move(*made);
}

}  // namespace

boost::asio::awaitable<Result> get_cindral_credentials(TelemetryStage stage,
                                                       PoolSettings settings) {
  // Any failure to read the entry means fresh credentials.
  std::optional<std::string> stored;
  if (auto value = settings.state.get_value(kStateKey); value && *value && (*value)->is_string()) {
    stored = (*value)->get<std::string>();
  }
  if (stored) {
    auto record = read_credentials_json(*stored);
    if (!record) co_return std::unexpected(CredentialsError::provider_error(record.error()));
    if (record->access_key_id && record->secret_key) {
      co_return Credentials(*record->access_key_id, *record->secret_key, record->session_token,
                            stored_expiry(record->expiration), "");
    }
  }
  auto fetching = get_cindral_credentials_send(std::move(stage), std::move(settings));
  auto fetched = co_await std::move(fetching);
  co_return fetched;
}

boost::asio::awaitable<Result> get_cindral_credentials_send(TelemetryStage stage,
                                                            PoolSettings settings) {
  const auto client = pool_client(stage, settings);
  auto asking_id = client.get_id().identity_pool_id(std::string(stage.cindral_pool_id)).send();
  auto id = co_await std::move(asking_id);
  if (!id) co_return std::unexpected(CredentialsError::provider_error(std::move(id.error())));
  if (!id->identity_id)
    co_return std::unexpected(CredentialsError::provider_error("no identity_id from get_id"));
  auto asking = client.get_credentials_for_identity().identity_id(*id->identity_id).send();
  auto answer = co_await std::move(asking);
  if (!answer)
    co_return std::unexpected(CredentialsError::provider_error(std::move(answer.error())));
  if (!answer->credentials) {
    co_return std::unexpected(
        CredentialsError::provider_error("no credentials from get_credentials_for_identity"));
  }
  const auto& c = *answer->credentials;
  if (!c.access_key_id)
    co_return std::unexpected(CredentialsError::provider_error("access key id not found"));
  if (!c.secret_key)
    co_return std::unexpected(CredentialsError::provider_error("secret access key not found"));
  std::optional<std::chrono::system_clock::time_point> expiry;
  if (c.expiration) expiry = system_time(*c.expiration);
  co_return Credentials(*c.access_key_id, *c.secret_key, c.session_token, expiry, "");
}

tazu_credential_types::provider::future::ProvideCredentials CindralProvider::provide_credentials()
    const {
  return tazu_credential_types::provider::future::ProvideCredentials::later(
      get_cindral_credentials(telemetry_stage_, settings_));
}

bool CindralProvider::fmt_debug(debug_render::Formatter& f) const {
  return f.debug_struct("CindralProvider").field("telemetry_stage", telemetry_stage_).finish();
}

}  // namespace cindral

}  // namespace jov_telemetry
