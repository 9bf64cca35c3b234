#pragma once

// The configuration loader: a caller fixes what it wants (its overrides) and awaits `load`,
// which resolves every other setting from the environment and the selected profile (or
// its default), in one fixed order, and yields the shared SDK configuration that service
// clients are made from. Only the region is resolved during `load`; the default
// credentials and token chains are built but not asked. `load` has no error: a setting
// that cannot be resolved is absent or takes its default.
//
//   auto config = co_await tazu_config::loader::ConfigLoader()
//                     .behavior_version(BehaviorVersion::latest())
//                     .region(Region("eu-west-1"))
//                     .credentials_provider(my_provider)
//                     .load();

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "tazu_config/provider_config.hpp"
#include "tazu_types/sdk_config.hpp"

namespace tazu_config::loader {

using tazu_credential_types::provider::credentials::ProvideCredentials;
using tazu_credential_types::provider::credentials::SharedCredentialsProvider;
using tazu_credential_types::provider::token::SharedTokenProvider;
using tazu_types::region::ProvideRegion;
using tazu_types::sdk_config::SdkConfig;

// What the loader does about credentials: build the default chain (NotSet), give the
// configuration none (ExplicitlyUnset), or use the given provider (Set).
struct CredentialsNotSet {};
struct CredentialsExplicitlyUnset {};
using CredentialsProviderOverride =
    std::variant<CredentialsNotSet, CredentialsExplicitlyUnset, SharedCredentialsProvider>;

// The overrides with a plain setter of the same name, taking the value.
#define TAZU_CONFIG_LOADER_FIELDS(X)                                                             \
  X(app_name, ::tazu_types::app_name::AppName)                                                   \
  X(identity_cache, ::tazu_vorlin_runtime_api::client::identity::SharedIdentityCache)            \
  X(token_provider, SharedTokenProvider)                                                         \
  X(endpoint_url, std::string)                                                                   \
  X(retry_config, ::tazu_vorlin_types::retry::RetryConfig)                                       \
  X(sleep_impl, ::tazu_vorlin_async::rt::sleep::SharedAsyncSleep)                                \
  X(timeout_config, ::tazu_vorlin_types::timeout::TimeoutConfig)                                 \
  X(provider_config, provider_config::ProviderConfig)                                            \
  X(http_client, ::tazu_vorlin_runtime_api::client::http::SharedHttpClient)                      \
  X(profile_name_override, std::string)                                                          \
  X(profile_files_override, provider_config::EnvConfigFiles)                                     \
  X(time_source, ::tazu_vorlin_async::time::SharedTimeSource)                                    \
  X(env, provider_config::Env)                                                                   \
  X(fs, provider_config::Fs)                                                                     \
  X(use_fips, bool)                                                                              \
  X(use_dual_stack, bool)                                                                        \
  X(disable_request_compression, bool)                                                           \
  X(request_min_compression_size_bytes, std::uint32_t)                                           \
  X(request_checksum_calculation,                                                                \
    ::tazu_vorlin_types::checksum_config::RequestChecksumCalculation)                            \
  X(response_checksum_validation,                                                                \
    ::tazu_vorlin_types::checksum_config::ResponseChecksumValidation)                            \
  X(account_id_endpoint_mode, ::tazu_types::endpoint_config::AccountIdEndpointMode)              \
  X(stalled_stream_protection_config,                                                            \
    ::tazu_vorlin_runtime_api::client::stalled_stream_protection::StalledStreamProtectionConfig) \
  X(behavior_version, ::tazu_vorlin_runtime_api::client::behavior_version::BehaviorVersion)

class ConfigLoader {
 public:
  ConfigLoader() = default;
  ConfigLoader(ConfigLoader&&) noexcept = default;
  ConfigLoader& operator=(ConfigLoader&&) noexcept = default;

#define TAZU_CONFIG_LOADER_SETTER(name, type) \
  ConfigLoader name(type value)&& {           \
    name##_ = std::move(value);               \
    return std::move(*this);                  \
  }                                           \
  ConfigLoader& name(type value)& {           \
    name##_ = std::move(value);               \
    return *this;                             \
  }
  TAZU_CONFIG_LOADER_FIELDS(TAZU_CONFIG_LOADER_SETTER)
#undef TAZU_CONFIG_LOADER_SETTER

  // Any region provider (a `Region` answers with itself); asked once by `load`, and its
  // answer is final, also when it is none.
  template <class P>
  requires std::derived_from<std::remove_cvref_t<P>, ProvideRegion> ConfigLoader& region(
      P&& provider) & {
    region_ = std::make_unique<std::remove_cvref_t<P>>(std::forward<P>(provider));
    return *this;
  }
  // Any credentials provider, in a new shared handle with its own identity-cache partition.
  template <class P>
  requires std::derived_from<std::remove_cvref_t<P>, ProvideCredentials> ConfigLoader&
  credentials_provider(P&& provider) & {
    credentials_provider_ = SharedCredentialsProvider::make(std::forward<P>(provider));
    return *this;
  }
  // A provider that is already shared is wrapped like any other: the same provider behind a
  // new handle with an identity-cache partition of its own, so identities cached for the
  // caller's handle are never served to this configuration's clients, nor the other way.
  ConfigLoader& credentials_provider(SharedCredentialsProvider provider) & {
    credentials_provider_ = SharedCredentialsProvider::make(std::move(provider));
    return *this;
  }
  // The configuration gets no credentials provider, and no chain is built.
  ConfigLoader& no_credentials() & {
    credentials_provider_ = CredentialsExplicitlyUnset{};
    return *this;
  }
  template <class P>
  ConfigLoader region(P&& provider) && {
    return std::move(region(std::forward<P>(provider)));
  }
  template <class P>
  ConfigLoader credentials_provider(P&& provider) && {
    return std::move(credentials_provider(std::forward<P>(provider)));
  }
  ConfigLoader no_credentials() && { return std::move(no_credentials()); }

  // Consumes the loader; the configuration it resolves.
  boost::asio::awaitable<SdkConfig> load() &&;

 private:
  static boost::asio::awaitable<SdkConfig> run(ConfigLoader self);

#define TAZU_CONFIG_LOADER_MEMBER(name, type) std::optional<type> name##_;
  TAZU_CONFIG_LOADER_FIELDS(TAZU_CONFIG_LOADER_MEMBER)
#undef TAZU_CONFIG_LOADER_MEMBER
  std::unique_ptr<ProvideRegion> region_;
  CredentialsProviderOverride credentials_provider_;
};

}  // namespace tazu_config::loader
