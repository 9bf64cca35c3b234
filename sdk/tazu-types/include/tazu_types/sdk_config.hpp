#pragma once

// The shared SDK configuration: one immutable value, cheap to copy, that the configuration
// loader fills from code, the environment and the profile files, and that every service
// client turns into its own client configuration. Plain values and texts are copied with
// it; providers, the identity cache, clock, sleep, HTTP client and the service-settings
// loader are shared handles, so every copy uses the same objects.
//
// Change some settings of a configuration with `to_builder()`, the setters, `build()`.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "debug_render/debug_render.hpp"
#include "tazu_credential_types/provider/credentials.hpp"
#include "tazu_credential_types/provider/token.hpp"
#include "tazu_types/app_name.hpp"
#include "tazu_types/endpoint_config.hpp"
#include "tazu_types/origin.hpp"
#include "tazu_types/region.hpp"
#include "tazu_types/service_config.hpp"
#include "tazu_vorlin_async/rt/sleep.hpp"
#include "tazu_vorlin_async/time.hpp"
#include "tazu_vorlin_runtime_api/client/behavior_version.hpp"
#include "tazu_vorlin_runtime_api/client/http.hpp"
#include "tazu_vorlin_runtime_api/client/identity.hpp"
#include "tazu_vorlin_runtime_api/client/stalled_stream_protection.hpp"
#include "tazu_vorlin_types/checksum_config.hpp"
#include "tazu_vorlin_types/retry.hpp"
#include "tazu_vorlin_types/timeout.hpp"

namespace tazu_types::sdk_config {

// The optional fields, in the order of the debug rendering. The origins map sits between
// `service_config` and `disable_request_compression`.
#define TAZU_SDK_CONFIG_FIELDS_HEAD(X)                                                           \
  X(app_name, ::tazu_types::app_name::AppName)                                                   \
  X(identity_cache, ::tazu_vorlin_runtime_api::client::identity::SharedIdentityCache)            \
  X(credentials_provider,                                                                        \
    ::tazu_credential_types::provider::credentials::SharedCredentialsProvider)                   \
  X(token_provider, ::tazu_credential_types::provider::token::SharedTokenProvider)               \
  X(region, ::tazu_types::region::Region)                                                        \
  X(account_id_endpoint_mode, ::tazu_types::endpoint_config::AccountIdEndpointMode)              \
  X(endpoint_url, std::string)                                                                   \
  X(retry_config, ::tazu_vorlin_types::retry::RetryConfig)                                       \
  X(sleep_impl, ::tazu_vorlin_async::rt::sleep::SharedAsyncSleep)                                \
  X(time_source, ::tazu_vorlin_async::time::SharedTimeSource)                                    \
  X(timeout_config, ::tazu_vorlin_types::timeout::TimeoutConfig)                                 \
  X(stalled_stream_protection_config,                                                            \
    ::tazu_vorlin_runtime_api::client::stalled_stream_protection::StalledStreamProtectionConfig) \
  X(http_client, ::tazu_vorlin_runtime_api::client::http::SharedHttpClient)                      \
  X(use_fips, bool)                                                                              \
  X(use_dual_stack, bool)                                                                        \
  X(behavior_version, ::tazu_vorlin_runtime_api::client::behavior_version::BehaviorVersion)      \
  X(service_config, ::tazu_types::service_config::SharedLoadServiceConfig)
#define TAZU_SDK_CONFIG_FIELDS_TAIL(X)                                \
  X(disable_request_compression, bool)                                \
  X(request_min_compression_size_bytes, std::uint32_t)                \
  X(request_checksum_calculation,                                     \
    ::tazu_vorlin_types::checksum_config::RequestChecksumCalculation) \
  X(response_checksum_validation, ::tazu_vorlin_types::checksum_config::ResponseChecksumValidation)

using ConfigOrigins = std::map<std::string, origin::Origin>;

class Builder;

class SdkConfig {
 public:
  static Builder builder();
  // A builder holding copies of every field (shared handles shared).
  Builder to_builder() const;

#define TAZU_SDK_CONFIG_GETTER(name, type) \
  const std::optional<type>& name() const { return name##_; }
  TAZU_SDK_CONFIG_FIELDS_HEAD(TAZU_SDK_CONFIG_GETTER)
  TAZU_SDK_CONFIG_FIELDS_TAIL(TAZU_SDK_CONFIG_GETTER)
#undef TAZU_SDK_CONFIG_GETTER

  const ConfigOrigins& config_origins() const { return config_origins_; }
  // Where the named setting came from; Unknown when the loader recorded nothing.
  origin::Origin get_origin(std::string_view setting) const;

  friend bool debug_fmt(debug_render::Formatter& f, const SdkConfig& c);

 private:
  friend class Builder;
#define TAZU_SDK_CONFIG_MEMBER(name, type) std::optional<type> name##_;
  TAZU_SDK_CONFIG_FIELDS_HEAD(TAZU_SDK_CONFIG_MEMBER)
  TAZU_SDK_CONFIG_FIELDS_TAIL(TAZU_SDK_CONFIG_MEMBER)
  ConfigOrigins config_origins_;
};

// Every field absent and the origins empty at the start. Each setter stores its value
// (replacing one set earlier) and returns the builder; `set_<field>` takes an optional
// value, so a field can also be cleared.
class Builder {
 public:
#define TAZU_SDK_CONFIG_SETTER(name, type)         \
  Builder& name(type value) {                      \
    config_.name##_ = std::move(value);            \
    return *this;                                  \
  }                                                \
  Builder& set_##name(std::optional<type> value) { \
    config_.name##_ = std::move(value);            \
    return *this;                                  \
  }                                                \
  const std::optional<type>& get_##name() const { return config_.name##_; }
  TAZU_SDK_CONFIG_FIELDS_HEAD(TAZU_SDK_CONFIG_SETTER)
  TAZU_SDK_CONFIG_FIELDS_TAIL(TAZU_SDK_CONFIG_SETTER)
#undef TAZU_SDK_CONFIG_SETTER

  // Any time source, wrapped in a new shared handle.
  template <class T>
  requires std::derived_from<std::remove_cvref_t<T>, tazu_vorlin_async::time::TimeSource> Builder&
  time_source(T&& source) {
    return time_source(tazu_vorlin_async::time::SharedTimeSource::make(std::forward<T>(source)));
  }
  // Any HTTP client, wrapped in a new shared handle.
  template <class T>
  requires std::derived_from<std::remove_cvref_t<T>,
                             tazu_vorlin_runtime_api::client::http::HttpClient>
      Builder& http_client(T&& client) {
    return http_client(
        tazu_vorlin_runtime_api::client::http::SharedHttpClient::make(std::forward<T>(client)));
  }
  // Any service-settings loader, held as a shared handle.
  template <class T>
  requires std::derived_from<std::remove_cvref_t<T>,
                             ::tazu_types::service_config::LoadServiceConfig>
      Builder& service_config(T&& loader) {
    return service_config(::tazu_types::service_config::SharedLoadServiceConfig(
        std::make_shared<const std::remove_cvref_t<T>>(std::forward<T>(loader))));
  }

  // Records where a loaded setting came from (for example "endpoint_url").
  Builder& insert_origin(std::string setting, origin::Origin origin) {
    config_.config_origins_.insert_or_assign(std::move(setting), origin);
    return *this;
  }
  Builder& set_config_origins(ConfigOrigins origins) {
    config_.config_origins_ = std::move(origins);
    return *this;
  }

  SdkConfig build() const& { return config_; }
  SdkConfig build() && { return std::move(config_); }

 private:
  friend class SdkConfig;
  SdkConfig config_;
};

inline Builder SdkConfig::builder() { return Builder(); }
inline Builder SdkConfig::to_builder() const {
  Builder b;
  b.config_ = *this;
  return b;
}

}  // namespace tazu_types::sdk_config
