#include "tazu_client_frame/client.hpp"

#include <algorithm>
#include <base_error/result.hpp>
#include <utility>

#include "runtime_seams.hpp"
#include "tazu_runtime/auth/sigv4.hpp"
#include "tazu_types/endpoint_config.hpp"
#include "tazu_types/signing.hpp"
#include "tazu_vorlin_async/time.hpp"
#include "tazu_vorlin_runtime/client/auth/http.hpp"
#include "tazu_vorlin_runtime/client/defaults.hpp"
#include "tazu_vorlin_runtime/client/metrics.hpp"
#include "tazu_vorlin_runtime/client/orchestrator/auth.hpp"
#include "tazu_vorlin_runtime/client/orchestrator/endpoints.hpp"
#include "tazu_vorlin_runtime/client/retries/classifiers.hpp"
#include "tazu_vorlin_runtime_api/client/auth.hpp"
#include "tazu_vorlin_types/retry.hpp"

namespace tazu_client_frame {

namespace api = tazu_vorlin_runtime_api::client;
using tazu_types::region::Region;
using tazu_types::region::SigningRegion;
using tazu_vorlin_types::timeout::TimeoutConfig;

namespace {

constexpr std::string_view kServiceConfigName = "service config";

// A region stored in the layer (not explicitly unset).
const Region* stored_region(const tazu_vorlin_types::config_bag::Layer& layer) {
  return layer.load<Region>();
}

// "<package with '_' for '-'>::config::<type>".
std::string layer_name(const ServiceConstants& service, std::string_view type) {
  std::string name(service.package);
  std::replace(name.begin(), name.end(), '-', '_');
  return name + "::config::" + std::string(type);
}

}  // namespace

// ---- builder -------------------------------------------------------------------------

Builder::Builder(const ServiceConstants& service)
    : service_(&service), config_(std::string()), runtime_components_(kServiceConfigName) {}

Builder Builder::from_sdk_config(const ServiceConstants& service,
                                 const tazu_types::sdk_config::SdkConfig& sdk) {
  using tazu_types::origin::Origin;
  Builder b(service);
  if (service.takes_credentials) b.set_credentials_provider(sdk.credentials_provider());
  if (service.takes_region) b.set_region(sdk.region());
  if (service.takes_endpoint_settings) {
    b.set_use_fips(sdk.use_fips());
    b.set_use_dual_stack(sdk.use_dual_stack());
    // An endpoint set in code wins; otherwise a service-specific setting beats the shared one.
    std::optional<std::string> endpoint_url = sdk.endpoint_url();
    const Origin origin = sdk.get_origin("endpoint_url");
    if (origin != Origin::SharedClient && origin != Origin::ServiceClient && sdk.service_config() &&
        *sdk.service_config()) {
      if (auto specific =
              (*sdk.service_config())
                  ->load_config({service.service_id, "endpoint_url", "TAZU_ENDPOINT_URL"})) {
        endpoint_url = std::move(specific);
      }
    }
    b.set_endpoint_url(std::move(endpoint_url));
  }
  b.set_retry_config(sdk.retry_config());
  b.set_timeout_config(sdk.timeout_config());
  b.set_sleep_impl(sdk.sleep_impl());
  b.set_http_client(sdk.http_client());
  b.set_time_source(sdk.time_source());
  b.set_behavior_version(sdk.behavior_version());
  b.set_stalled_stream_protection(sdk.stalled_stream_protection_config());
  b.set_identity_cache(sdk.identity_cache());
  if (service.takes_token_provider && sdk.token_provider()) {
    b.runtime_components_.set_identity_resolver(api::auth::HTTP_BEARER_AUTH_SCHEME_ID,
                                                (*sdk.token_provider()).identity_resolver());
  }
  b.set_app_name(sdk.app_name());
  return b;
}

Builder& Builder::set_region(std::optional<Region> region) {
  config_.store_or_unset<Region>(std::move(region));
  return *this;
}

Builder& Builder::set_use_fips(std::optional<bool> use_fips) {
  using tazu_types::endpoint_config::UseFips;
  config_.store_or_unset<UseFips>(use_fips ? std::optional<UseFips>(UseFips{*use_fips})
                                           : std::nullopt);
  return *this;
}

Builder& Builder::set_use_dual_stack(std::optional<bool> use_dual_stack) {
  using tazu_types::endpoint_config::UseDualStack;
  config_.store_or_unset<UseDualStack>(
      use_dual_stack ? std::optional<UseDualStack>(UseDualStack{*use_dual_stack}) : std::nullopt);
  return *this;
}

Builder& Builder::set_retry_config(
    std::optional<tazu_vorlin_types::retry::RetryConfig> retry_config) {
  if (retry_config) config_.store_put(std::move(*retry_config));
  return *this;
}

Builder& Builder::set_credentials_provider(
    std::optional<tazu_credential_types::provider::credentials::SharedCredentialsProvider>
        provider) {
  if (provider)
    runtime_components_.set_identity_resolver(api::auth::SIGV4_SCHEME_ID,
                                              provider->identity_resolver());
  return *this;
}

Builder& Builder::set_http_client(
    std::optional<tazu_vorlin_runtime_api::client::http::SharedHttpClient> client) {
  runtime_components_.set_http_client(std::move(client));
  return *this;
}

Builder& Builder::set_sleep_impl(
    std::optional<tazu_vorlin_async::rt::sleep::SharedAsyncSleep> sleep) {
  runtime_components_.set_sleep_impl(std::move(sleep));
  return *this;
}

Builder& Builder::set_time_source(
    std::optional<tazu_vorlin_async::time::SharedTimeSource> time_source) {
  runtime_components_.set_time_source(std::move(time_source));
  return *this;
}

Builder& Builder::set_stalled_stream_protection(
    std::optional<
        tazu_vorlin_runtime_api::client::stalled_stream_protection::StalledStreamProtectionConfig>
        config) {
  if (config) config_.store_put(std::move(*config));
  return *this;
}

Builder& Builder::set_identity_cache(
    std::optional<tazu_vorlin_runtime_api::client::identity::SharedIdentityCache> cache) {
  if (cache) runtime_components_.set_identity_cache(std::move(cache));
  return *this;
}

Builder& Builder::set_endpoint_url(std::optional<std::string> url) {
  using tazu_types::endpoint_config::EndpointUrl;
  config_.store_or_unset<EndpointUrl>(url ? std::optional<EndpointUrl>(EndpointUrl{std::move(*url)})
                                          : std::nullopt);
  return *this;
}

Builder& Builder::set_app_name(std::optional<tazu_types::app_name::AppName> app_name) {
  config_.store_or_unset<tazu_types::app_name::AppName>(std::move(app_name));
  return *this;
}

Builder& Builder::set_timeout_config(std::optional<TimeoutConfig> timeout_config) {
  if (!timeout_config) return *this;
  if (const TimeoutConfig* stored = config_.load<TimeoutConfig>())
    timeout_config->take_unset_from(*stored);
  config_.store_put(std::move(*timeout_config));
  return *this;
}

Builder& Builder::endpoint_url(std::string_view url) {
  set_endpoint_url(std::string(url));
  // A client with endpoint rules reads the URL through them (so that, say, FIPS with a custom
  // endpoint is refused); one without rules has nothing that would read it and goes to the
  // URL as given.
  if (service_->default_endpoint_resolver == nullptr) {
    runtime_components_.set_endpoint_resolver(SharedEndpointResolver::make(
        tazu_vorlin_runtime::client::orchestrator::endpoints::StaticUriEndpointResolver(
            std::string(url))));
  }
  return *this;
}

Builder& Builder::interceptor(
    tazu_vorlin_runtime_api::client::interceptors::SharedInterceptor interceptor) {
  runtime_components_.push_interceptor(std::move(interceptor));
  return *this;
}

Builder& Builder::bearer_token_resolver(
    tazu_vorlin_runtime_api::client::identity::SharedIdentityResolver resolver) {
  runtime_components_.set_identity_resolver(api::auth::HTTP_BEARER_AUTH_SCHEME_ID,
                                            std::move(resolver));
  return *this;
}

Builder& Builder::app_name(tazu_types::app_name::AppName name) {
  return set_app_name(std::move(name));
}

Config Builder::build() && {
  if (!runtime_components_.time_source()) {
    runtime_components_.set_time_source(tazu_vorlin_async::time::SharedTimeSource::make(
        tazu_vorlin_async::time::SystemTimeSource{}));
  }
  seams::store_api_metadata(config_, service_->api_service_id, service_->api_version);
  if (!service_->signing_name.empty()) {
    config_.store_put(tazu_types::SigningName{std::string(service_->signing_name)});
    if (const Region* region = stored_region(config_.layer()))
      config_.store_put(SigningRegion{std::string(region->as_str())});
  }
  tazu_vorlin_types::config_bag::Layer frozen = config_.to_layer();
  frozen.set_name(layer_name(*service_, "Config"));
  return Config(*service_, std::move(frozen).freeze(), std::move(config_),
                std::move(runtime_components_), std::move(runtime_plugins_), behavior_version_);
}

Config::Config(const ServiceConstants& service, FrozenLayer config, CloneableLayer cloneable,
               RuntimeComponentsBuilder runtime_components,
               std::vector<SharedRuntimePlugin> runtime_plugins,
               std::optional<BehaviorVersion> behavior_version)
    : service_(&service),
      config_(std::move(config)),
      cloneable_(std::move(cloneable)),
      runtime_components_(std::move(runtime_components)),
      runtime_plugins_(std::move(runtime_plugins)),
      behavior_version_(behavior_version) {}

// ---- client --------------------------------------------------------------------------

bool ConstructionError::fmt_debug(debug_render::Formatter& f) const {
  return f.debug_struct("ConstructionError")
      .field("message", message_)
      .field("source", tazu_vorlin_types::error::OptionalError{source_.get()})
      .finish();
}

bool debug_fmt(debug_render::Formatter& f, const Config& c) {
  return f.debug_struct("Config")
      .field("config", c.config_)
      .field("cloneable", c.cloneable_)
      .field("runtime_components", c.runtime_components_)
      .field("runtime_plugins", c.runtime_plugins_)
      .field("behavior_version", c.behavior_version_)
      .finish();
}

bool debug_fmt(debug_render::Formatter& f, const Handle& h) {
  return f.debug_struct("Handle")
      .field("conf", h.conf)
      .field("runtime_plugins", h.runtime_plugins)
      .finish();
}

std::string retry_partition_name(const Config& conf) {
  std::string name(conf.service().api_service_id);
  if (!conf.service().regional_retry_partition) return name;
  if (const Region* region = conf.load<Region>()) name += "-" + std::string(region->as_str());
  return name;
}

base_error::Result<SharedHandle, ConstructionError> client_from_conf(Config conf) {
  Config working = conf;
  std::vector<SharedRuntimePlugin> extra = std::exchange(working.runtime_plugins_, {});
  const std::string partition = retry_partition_name(working);
  if (!working.behavior_version())
    return std::unexpected(ConstructionError(std::string(kMissingBehaviorVersion)));

  RuntimePlugins plugins;
  plugins =
      std::move(plugins).with_client_plugins(tazu_vorlin_runtime::client::defaults::default_plugins(
          tazu_vorlin_runtime::client::defaults::DefaultPluginSettings{
              partition, working.behavior_version()}));
  plugins = std::move(plugins).with_client_plugin(
      api::runtime_plugin::StaticRuntimePlugin()
          .with_config(working.config())
          .with_runtime_components(working.runtime_components()));
  plugins = std::move(plugins).with_client_plugin(ServiceRuntimePlugin(working));
  plugins = std::move(plugins).with_client_plugin(seams::no_auth_runtime_plugin());
  if (working.service().call_metrics) {
    // `build` always leaves a time source; a configuration made otherwise gets the system clock.
    auto metrics_clock = tazu_vorlin_async::time::SharedTimeSource::make(
        tazu_vorlin_async::time::SystemTimeSource{});
    if (const auto& tracked = working.runtime_components().time_source())
      metrics_clock = tracked->value;
    plugins = std::move(plugins).with_client_plugin(seams::metrics_runtime_plugin(
        tazu_vorlin_runtime::client::metrics::MetricsRuntimePluginBuilder()
            .with_scope(working.service().package)
            .with_time_source(std::move(metrics_clock))));
  }
  for (auto& p : extra) plugins = std::move(plugins).with_client_plugin(std::move(p));

  ConfigBag bag;
  RuntimeComponentsBuilder components = plugins.apply_client_configuration(bag);
  if (auto valid = components.validate_base_client_config(bag); !valid) {
    const std::string text = tazu_vorlin_types::error::display_text(*valid.error());
    return std::unexpected(
        ConstructionError("Invalid client configuration: " + text, std::move(valid.error())));
  }
  return std::make_shared<const Handle>(Handle{std::move(conf), std::move(plugins)});
}

// ---- plugins -------------------------------------------------------------------------

ServiceRuntimePlugin::ServiceRuntimePlugin(const Config& conf)
    : runtime_components_("ServiceRuntimePlugin") {
  const ServiceConstants& service = conf.service();
  const bool bearer = service.auth_scheme == api::auth::HTTP_BEARER_AUTH_SCHEME_ID.as_str();
  if (service.service_layer) {
    tazu_vorlin_types::config_bag::Layer layer{std::string(service.service_layer_name)};
    layer.store_put(
        tazu_vorlin_runtime::client::orchestrator::auth::AuthSchemeAndEndpointOrchestrationV2{});
    if (service.extend_service_layer != nullptr) service.extend_service_layer(layer);
    config_ = std::move(layer).freeze();
  }
  if (bearer)
    runtime_components_.push_auth_scheme(
        tazu_vorlin_runtime::client::auth::http::BearerAuthScheme{});
  if (service.default_endpoint_resolver != nullptr) {
    runtime_components_.set_endpoint_resolver(service.default_endpoint_resolver());
  }
  seams::add_connection_poisoning(runtime_components_);
  runtime_components_.push_retry_classifier(
      tazu_vorlin_runtime::client::retries::classifiers::HttpStatusCodeClassifier{});
  if (service.service_layer)
    runtime_components_.push_interceptor(RetryModeFeatureTrackerInterceptor{});
  seams::add_service_interceptors(runtime_components_);
  if (!bearer) runtime_components_.push_auth_scheme(tazu_runtime::auth::SigV4AuthScheme{});
}

bool ServiceRuntimePlugin::fmt_debug(debug_render::Formatter& f) const {
  return f.debug_struct("ServiceRuntimePlugin")
      .field("config", config_)
      .field("runtime_components", runtime_components_)
      .finish();
}

ConfigOverrideRuntimePlugin::ConfigOverrideRuntimePlugin(Builder config_override,
                                                         const FrozenLayer&,
                                                         const RuntimeComponentsBuilder&)
    : config_(tazu_vorlin_types::config_bag::Layer(std::string())),
      components_(std::move(config_override.runtime_components_)) {
  CloneableLayer& layer = config_override.config_;
  if (const Region* region = stored_region(layer.layer()))
    layer.store_put(SigningRegion{std::string(region->as_str())});
  tazu_vorlin_types::config_bag::Layer frozen = layer.to_layer();
  frozen.set_name(layer_name(*config_override.service_, "ConfigOverrideRuntimePlugin"));
  config_ = std::move(frozen).freeze();
}

bool ConfigOverrideRuntimePlugin::fmt_debug(debug_render::Formatter& f) const {
  return f.debug_struct("ConfigOverrideRuntimePlugin")
      .field("config", config_)
      .field("components", components_)
      .finish();
}

DefaultAuthOptionsPlugin::DefaultAuthOptionsPlugin(std::string_view scheme)
    : DefaultAuthOptionsPlugin(
          std::vector<api::auth::AuthSchemeId>{api::auth::AuthSchemeId(scheme)}) {}

DefaultAuthOptionsPlugin::DefaultAuthOptionsPlugin(std::vector<api::auth::AuthSchemeId> schemes)
    : runtime_components_("default_auth_options") {
  namespace api_auth = api::auth;
  runtime_components_.set_auth_scheme_option_resolver(
      api_auth::SharedAuthSchemeOptionResolver::make(
          api_auth::static_resolver::StaticAuthSchemeOptionResolver(std::move(schemes))));
}

bool DefaultAuthOptionsPlugin::fmt_debug(debug_render::Formatter& f) const {
  return f.debug_struct("DefaultAuthOptionsPlugin")
      .field("runtime_components", runtime_components_)
      .finish();
}

// ---- interceptor and header settings ----------------------------------------------------

api::interceptors::HookResult RetryModeFeatureTrackerInterceptor::read_before_serialization(
    const api::interceptors::BeforeSerializationInterceptorContextRef&,
    const api::runtime_components::RuntimeComponents&, ConfigBag& bag) const {
  if (const auto* retry = bag.load<tazu_vorlin_types::retry::RetryConfig>()) {
    seams::append_retry_mode_feature(bag, retry->mode);
  }
  return {};
}

base_error::Result<void, tazu_vorlin_runtime_api::http::error::HttpError>
HeaderSerializationSettings::set_default_header(
    tazu_vorlin_runtime_api::http::request::Request& request, std::string_view name,
    std::string_view value) const {
  if (skip_default_content_length && name == "content-length") return {};
  if (skip_default_content_type && name == "content-type") return {};
  if (request.headers().contains(name)) return {};
  auto inserted = request.headers_mut().insert(name, std::string(value));
  if (!inserted) return std::unexpected(std::move(inserted.error()));
  return {};
}

}  // namespace tazu_client_frame
