#pragma once

// The frame every generated service client is built on, parameterised by the client's
// constants: the client configuration and its builder (filled from the shared `SdkConfig`),
// the client (`from_conf` assembles and validates the client plugins), and the service,
// override and default-auth plugins, the retry-mode feature tracker and the header
// settings of the request serializers.
//
//   auto conf = Builder::from_sdk_config(kService, sdk_config).build();
//   auto handle = client_from_conf(std::move(conf));   // error: construction refused

#include <base_error/result.hpp>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "debug_render/debug_render.hpp"
#include "tazu_credential_types/provider/credentials.hpp"
#include "tazu_types/sdk_config.hpp"
#include "tazu_vorlin_async/rt/sleep.hpp"
#include "tazu_vorlin_async/time.hpp"
#include "tazu_vorlin_runtime_api/client/auth.hpp"
#include "tazu_vorlin_runtime_api/client/behavior_version.hpp"
#include "tazu_vorlin_runtime_api/client/endpoint.hpp"
#include "tazu_vorlin_runtime_api/client/http.hpp"
#include "tazu_vorlin_runtime_api/client/identity.hpp"
#include "tazu_vorlin_runtime_api/client/interceptors.hpp"
#include "tazu_vorlin_runtime_api/client/runtime_components.hpp"
#include "tazu_vorlin_runtime_api/client/runtime_plugin.hpp"
#include "tazu_vorlin_runtime_api/client/stalled_stream_protection.hpp"
#include "tazu_vorlin_runtime_api/http/request.hpp"
#include "tazu_vorlin_types/config_bag.hpp"
#include "tazu_vorlin_types/error/error_object.hpp"
#include "tazu_vorlin_types/retry.hpp"
#include "tazu_vorlin_types/timeout.hpp"

namespace tazu_client_frame {

using tazu_vorlin_runtime_api::client::behavior_version::BehaviorVersion;
using tazu_vorlin_runtime_api::client::endpoint::SharedEndpointResolver;
using tazu_vorlin_runtime_api::client::runtime_components::RuntimeComponentsBuilder;
using tazu_vorlin_runtime_api::client::runtime_plugin::ComponentsContribution;
using tazu_vorlin_runtime_api::client::runtime_plugin::Order;
using tazu_vorlin_runtime_api::client::runtime_plugin::RuntimePlugin;
using tazu_vorlin_runtime_api::client::runtime_plugin::RuntimePlugins;
using tazu_vorlin_runtime_api::client::runtime_plugin::SharedRuntimePlugin;
using tazu_vorlin_types::config_bag::CloneableLayer;
using tazu_vorlin_types::config_bag::ConfigBag;
using tazu_vorlin_types::config_bag::FrozenLayer;

// What distinguishes one service client from another. Every text is static.
struct ServiceConstants {
  std::string_view service_id;      // "SSO OIDC": service settings, invocations, spans
  std::string_view api_service_id;  // "ssooidc": API metadata, retry partition prefix
  std::string_view api_version;     // "1.74.0"
  std::string_view signing_name;    // "sso-oauth"
  // "tazu-sdk-ssooidc": the metrics scope; with "_" for "-" it heads the names of the
  // configuration's layers ("tazu_sdk_ssooidc::config::Config" and
  // "tazu_sdk_ssooidc::config::ConfigOverrideRuntimePlugin").
  std::string_view package;
  std::string_view service_layer_name;  // "TAZUSSOOIDCService"
  // The client's built-in endpoint resolver, over its own copy of the package's table; none
  // for a client whose configuration must bring its resolver.
  SharedEndpointResolver (*default_endpoint_resolver)() = nullptr;
  // Where services differ in their plugins; the defaults are those of the OIDC client.
  // The one auth option of every operation ("no_auth", or "sigv4" for signed operations,
  // whose layer then carries the signing settings).
  std::string_view auth_scheme = "no_auth";
  // The retry partition "<api service id>-<region>", else "<api service id>".
  bool regional_retry_partition = true;
  // The call-metrics plugin among the client plugins.
  bool call_metrics = true;
  // The service plugin's layer (auth scheme and endpoint orchestration) and its retry-mode
  // feature tracker.
  bool service_layer = true;
  // What the conversion from the shared configuration takes: the credentials provider (as
  // the "sigv4" resolver), the region, the endpoint settings (URL, FIPS, dual stack) and
  // the token provider (as the "http-bearer-auth" resolver).
  bool takes_credentials = true;
  bool takes_region = true;
  bool takes_endpoint_settings = true;
  bool takes_token_provider = false;
  // Adds the service's own items to the service plugin's layer (none when null).
  void (*extend_service_layer)(tazu_vorlin_types::config_bag::Layer&) = nullptr;
};

class Config;
struct Handle;
class ConstructionError;

class Builder {
 public:
  explicit Builder(const ServiceConstants& service);
  // The conversion every caller uses: region, flags, endpoint URL, retry and time-out
  // settings, components and the application name of the shared configuration.
  static Builder from_sdk_config(const ServiceConstants& service,
                                 const tazu_types::sdk_config::SdkConfig& sdk);

  // The settings of a client configured through its builder. Each `set_<setting>` takes an
  // optional and each `<setting>` a value. Given nothing, the layer settings (region, FIPS,
  // dual stack, endpoint URL, app name) store the explicit unset, which hides the setting in
  // lower layers; the components (HTTP client, sleep, time source) are cleared; the retry
  // configuration, the credentials provider, stalled-stream protection and the identity
  // cache leave the builder unchanged.
  Builder& set_region(std::optional<tazu_types::region::Region> region);
  Builder& set_use_fips(std::optional<bool> use_fips);
  Builder& set_use_dual_stack(std::optional<bool> use_dual_stack);
  Builder& set_endpoint_url(std::optional<std::string> url);
  Builder& set_app_name(std::optional<tazu_types::app_name::AppName> app_name);
  Builder& set_retry_config(std::optional<tazu_vorlin_types::retry::RetryConfig> retry_config);
  // The provider's identity resolver serves the auth scheme "sigv4".
  Builder& set_credentials_provider(
      std::optional<tazu_credential_types::provider::credentials::SharedCredentialsProvider>
          provider);
  Builder& set_http_client(
      std::optional<tazu_vorlin_runtime_api::client::http::SharedHttpClient> client);
  Builder& set_sleep_impl(std::optional<tazu_vorlin_async::rt::sleep::SharedAsyncSleep> sleep);
  Builder& set_time_source(std::optional<tazu_vorlin_async::time::SharedTimeSource> time_source);
  Builder& set_behavior_version(std::optional<BehaviorVersion> version) {
    behavior_version_ = version;
    return *this;
  }
  Builder& set_stalled_stream_protection(
      std::optional<
          tazu_vorlin_runtime_api::client::stalled_stream_protection::StalledStreamProtectionConfig>
          config);
  Builder& set_identity_cache(
      std::optional<tazu_vorlin_runtime_api::client::identity::SharedIdentityCache> cache);

  Builder& region(tazu_types::region::Region region) { return set_region(std::move(region)); }
  Builder& use_fips(bool use_fips) { return set_use_fips(use_fips); }
  Builder& use_dual_stack(bool use_dual_stack) { return set_use_dual_stack(use_dual_stack); }
  Builder& retry_config(tazu_vorlin_types::retry::RetryConfig retry_config) {
    return set_retry_config(std::move(retry_config));
  }
  Builder& timeout_config(tazu_vorlin_types::timeout::TimeoutConfig timeout_config) {
    return set_timeout_config(std::move(timeout_config));
  }
  Builder& credentials_provider(
      tazu_credential_types::provider::credentials::SharedCredentialsProvider provider) {
    return set_credentials_provider(std::move(provider));
  }
  Builder& sleep_impl(tazu_vorlin_async::rt::sleep::SharedAsyncSleep sleep) {
    return set_sleep_impl(std::move(sleep));
  }
  Builder& time_source(tazu_vorlin_async::time::SharedTimeSource time_source) {
    return set_time_source(std::move(time_source));
  }
  Builder& behavior_version(BehaviorVersion version) { return set_behavior_version(version); }
  Builder& stalled_stream_protection(
      tazu_vorlin_runtime_api::client::stalled_stream_protection::StalledStreamProtectionConfig
          config) {
    return set_stalled_stream_protection(std::move(config));
  }
  Builder& identity_cache(tazu_vorlin_runtime_api::client::identity::SharedIdentityCache cache) {
    return set_identity_cache(std::move(cache));
  }

  // Merges the time-outs into the layer: an unset time-out keeps the stored one's value.
  Builder& set_timeout_config(
      std::optional<tazu_vorlin_types::timeout::TimeoutConfig> timeout_config);
  // Replaces the HTTP client.
  Builder& http_client(tazu_vorlin_runtime_api::client::http::SharedHttpClient client) {
    return set_http_client(std::move(client));
  }
  // Stores the URL as `set_endpoint_url` does, for the endpoint rules to read; a client
  // without rules of its own sends every request to it (a static endpoint resolver).
  Builder& endpoint_url(std::string_view url);
  // Appended after the interceptors set before.
  Builder& interceptor(
      tazu_vorlin_runtime_api::client::interceptors::SharedInterceptor interceptor);
  // The identity resolver of "http-bearer-auth" (under a new cache partition), replacing
  // an earlier one.
  Builder& bearer_token_resolver(
      tazu_vorlin_runtime_api::client::identity::SharedIdentityResolver resolver);
  Builder& app_name(tazu_types::app_name::AppName name);
  Config build() &&;

  CloneableLayer& config() { return config_; }
  const CloneableLayer& config() const { return config_; }
  RuntimeComponentsBuilder& runtime_components() { return runtime_components_; }
  std::vector<SharedRuntimePlugin>& runtime_plugins() { return runtime_plugins_; }
  std::optional<BehaviorVersion>& behavior_version() { return behavior_version_; }
  const ServiceConstants& service() const { return *service_; }

 private:
  friend class ConfigOverrideRuntimePlugin;
  const ServiceConstants* service_;
  CloneableLayer config_;
  RuntimeComponentsBuilder runtime_components_;
  std::vector<SharedRuntimePlugin> runtime_plugins_;
  std::optional<BehaviorVersion> behavior_version_;
};

class Config {
 public:
  const FrozenLayer& config() const { return config_; }
  const CloneableLayer& cloneable() const { return cloneable_; }
  const RuntimeComponentsBuilder& runtime_components() const { return runtime_components_; }
  const std::vector<SharedRuntimePlugin>& runtime_plugins() const { return runtime_plugins_; }
  const std::optional<BehaviorVersion>& behavior_version() const { return behavior_version_; }
  const ServiceConstants& service() const { return *service_; }

  // The settings of the client's own layer.
  template <class T>
  const T* load() const {
    return config_->load<T>();
  }
  // Config { config, cloneable, runtime_components, runtime_plugins, behavior_version }
  friend bool debug_fmt(debug_render::Formatter& f, const Config& c);

 private:
  friend class Builder;
  friend base_error::Result<std::shared_ptr<const Handle>, ConstructionError> client_from_conf(
      Config conf);
  Config(const ServiceConstants& service, FrozenLayer config, CloneableLayer cloneable,
         RuntimeComponentsBuilder runtime_components,
         std::vector<SharedRuntimePlugin> runtime_plugins,
         std::optional<BehaviorVersion> behavior_version);
  const ServiceConstants* service_;
  FrozenLayer config_;
  CloneableLayer cloneable_;
  RuntimeComponentsBuilder runtime_components_;
  std::vector<SharedRuntimePlugin> runtime_plugins_;
  std::optional<BehaviorVersion> behavior_version_;
};

// What every clone of a client shares: its configuration and its client plugins.
struct Handle {
  Config conf;
  RuntimePlugins runtime_plugins;
  // Handle { conf, runtime_plugins }
  friend bool debug_fmt(debug_render::Formatter& f, const Handle& h);
};
using SharedHandle = std::shared_ptr<const Handle>;

// Why a client was not constructed: no behaviour version, or a configuration that fails
// validation ("Invalid client configuration: " and the validation's error).
class ConstructionError final : public tazu_vorlin_types::error::ErrorObject {
 public:
  explicit ConstructionError(std::string message,
                             tazu_vorlin_types::error::BoxError source = nullptr)
      : message_(std::move(message)), source_(std::move(source)) {}
  bool fmt_display(debug_render::Formatter& f) const override { return f.write(message_); }
  bool fmt_debug(debug_render::Formatter& f) const override;
  const ErrorObject* source() const override { return source_.get(); }

 private:
  std::string message_;
  tazu_vorlin_types::error::BoxError source_;
};

inline constexpr std::string_view kMissingBehaviorVersion =
    "Invalid client configuration: A behavior major version must be set when sending a request or "
    "constructing a client. You must set it during client construction, for example with "
    "`set_behavior_version(BehaviorVersion::latest())`, which selects the latest behavior "
    "version.";

// "ssooidc", or "ssooidc-<region>" when the configuration holds a region.
std::string retry_partition_name(const Config& conf);

// Assembles the client plugins in their order and validates them; the client is returned
// only when both succeed.
[[nodiscard]] base_error::Result<SharedHandle, ConstructionError> client_from_conf(Config conf);

class ServiceRuntimePlugin final : public RuntimePlugin {
 public:
  explicit ServiceRuntimePlugin(const Config& conf);
  Order order() const override { return Order::Defaults; }
  std::optional<FrozenLayer> config() const override { return config_; }
  ComponentsContribution runtime_components(const RuntimeComponentsBuilder&) const override {
    return ComponentsContribution::borrowed(runtime_components_);
  }
  bool fmt_debug(debug_render::Formatter& f) const override;

 private:
  std::optional<FrozenLayer> config_;
  RuntimeComponentsBuilder runtime_components_;
};

class ConfigOverrideRuntimePlugin final : public RuntimePlugin {
 public:
  // `ConfigOverrideRuntimePlugin::new` is this constructor (`new` is a C++ keyword).
  ConfigOverrideRuntimePlugin(Builder config_override, const FrozenLayer& initial_config,
                              const RuntimeComponentsBuilder& initial_components);
  std::optional<FrozenLayer> config() const override { return config_; }
  ComponentsContribution runtime_components(const RuntimeComponentsBuilder&) const override {
    return ComponentsContribution::borrowed(components_);
  }
  bool fmt_debug(debug_render::Formatter& f) const override;

 private:
  FrozenLayer config_;
  RuntimeComponentsBuilder components_;
};

// The auth options of every operation: the service's single scheme.
class DefaultAuthOptionsPlugin final : public RuntimePlugin {
 public:
  explicit DefaultAuthOptionsPlugin(std::string_view scheme = "no_auth");
  // The options in the order given, the first preferred.
  explicit DefaultAuthOptionsPlugin(
      std::vector<tazu_vorlin_runtime_api::client::auth::AuthSchemeId> schemes);
  Order order() const override { return Order::Defaults; }
  ComponentsContribution runtime_components(const RuntimeComponentsBuilder&) const override {
    return ComponentsContribution::borrowed(runtime_components_);
  }
  bool fmt_debug(debug_render::Formatter& f) const override;

 private:
  RuntimeComponentsBuilder runtime_components_;
};

// Records the retry mode of the call's configuration as a business-metric feature.
class RetryModeFeatureTrackerInterceptor final
    : public tazu_vorlin_runtime_api::client::interceptors::Intercept {
 public:
  bool fmt_debug(debug_render::Formatter& f) const override {
    return f.write("RetryModeFeatureTrackerInterceptor");
  }
  std::string_view name() const override { return "RetryModeFeatureTrackerInterceptor"; }
  tazu_vorlin_runtime_api::client::interceptors::HookResult read_before_serialization(
      const tazu_vorlin_runtime_api::client::interceptors::
          BeforeSerializationInterceptorContextRef&,
      const tazu_vorlin_runtime_api::client::runtime_components::RuntimeComponents&,
      ConfigBag& bag) const override;
};

// Which default headers the request serializers leave out.
struct HeaderSerializationSettings {
  using Storable =
      tazu_vorlin_types::config_bag::storable::ReplaceMode<HeaderSerializationSettings>;
  bool skip_default_content_length = false;
  bool skip_default_content_type = false;

  // Adds the header unless the settings suppress it or the request has it already.
  [[nodiscard]] base_error::Result<void, tazu_vorlin_runtime_api::http::error::HttpError>
  set_default_header(tazu_vorlin_runtime_api::http::request::Request& request,
                     std::string_view name, std::string_view value) const;

  friend bool debug_fmt(debug_render::Formatter& f, const HeaderSerializationSettings& s) {
    return f.debug_struct("HeaderSerializationSettings")
        .field("skip_default_content_length", s.skip_default_content_length)
        .field("skip_default_content_type", s.skip_default_content_type)
        .finish();
  }
};

}  // namespace tazu_client_frame
