// The names the service clients are used by, each spelled as its callers spell it, and the
// identity-pool builder's setters with what each leaves in the constructed client: the
// layer value, the component, or the explicit unset of a setter given nothing.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tazu_client_frame/endpoint_params.hpp"
#include "tazu_sdk_cindralidentity/client.hpp"
#include "tazu_sdk_cindralidentity/config/endpoint.hpp"
#include "tazu_sdk_cindralidentity/protocol_serde.hpp"
#include "tazu_sdk_cindralidentity/service.hpp"
#include "tazu_sdk_sso/client.hpp"
#include "tazu_sdk_sso/config/endpoint.hpp"
#include "tazu_sdk_sso/protocol_serde.hpp"
#include "tazu_sdk_sso/service.hpp"
#include "tazu_sdk_ssooidc/client.hpp"
#include "tazu_sdk_ssooidc/protocol_serde.hpp"
#include "tazu_sdk_valtern/client.hpp"
#include "tazu_sdk_valtern/config/endpoint.hpp"
#include "tazu_sdk_valtern/protocol_serde.hpp"
#include "tazu_sdk_valtern/service.hpp"
#include "tazu_types/endpoint_config.hpp"
#include "tazu_vorlin_async/rt/sleep.hpp"
#include "tazu_vorlin_async/time.hpp"
#include "tazu_vorlin_runtime/client/identity/cache.hpp"
#include "tazu_vorlin_runtime_api/client/auth.hpp"
#include "tazu_vorlin_runtime_api/client/interceptors/context.hpp"
#include "tazu_vorlin_runtime_api/client/interceptors/error.hpp"

namespace {

namespace ci = tazu_sdk_cindralidentity;
using tazu_credential_types::Credentials;
using tazu_credential_types::provider::credentials::SharedCredentialsProvider;
using tazu_credential_types::provider::credentials::StaticProvider;
using tazu_types::endpoint_config::EndpointUrl;
using tazu_types::endpoint_config::UseDualStack;
using tazu_types::endpoint_config::UseFips;
using tazu_types::region::Region;
using tazu_vorlin_runtime_api::client::behavior_version::BehaviorVersion;
using tazu_vorlin_runtime_api::client::stalled_stream_protection::StalledStreamProtectionConfig;
using tazu_vorlin_types::retry::RetryConfig;
using tazu_vorlin_types::retry::RetryMode;

template <class T>
bool explicitly_unset(const tazu_client_frame::CloneableLayer& layer) {
  const auto* stored = layer.layer().get_stored<tazu_vorlin_types::config_bag::Value<T>>();
  return stored != nullptr && stored->is_explicitly_unset();
}

ci::client::Client construct(ci::config::Builder conf) {
  auto client = ci::client::Client::from_conf(std::move(conf).build());
  EXPECT_TRUE(client) << (client ? "" : client.error().to_string());
  return std::move(*client);
}

TEST(ClientNames, EveryBuilderSetterLandsInTheConstructedClient) {
  const auto provider = SharedCredentialsProvider::make(
      StaticProvider(Credentials("AK", "S", std::nullopt, std::nullopt, "test")));
  const auto sleep = tazu_vorlin_async::rt::sleep::SharedAsyncSleep::make(
      tazu_vorlin_async::rt::sleep::RuntimeSleep{});
  const auto time = tazu_vorlin_async::time::SharedTimeSource::make(
      tazu_vorlin_async::time::StaticTimeSource(std::chrono::system_clock::time_point{}));
  const auto cache = tazu_vorlin_runtime::client::identity::cache::IdentityCache::no_cache();
  RetryConfig retry = RetryConfig::standard();
  retry.mode = RetryMode::Adaptive;
  retry.max_attempts = 5;

  ci::config::Builder conf = ci::config::builder();
  conf.set_region(Region("eu-west-1"))
      .set_use_fips(true)
      .set_use_dual_stack(true)
      .set_retry_config(retry)
      .set_credentials_provider(provider)
      .set_sleep_impl(sleep)
      .set_time_source(time)
      .set_stalled_stream_protection(StalledStreamProtectionConfig::disabled())
      .set_identity_cache(cache)
      .set_behavior_version(BehaviorVersion::latest());
  const ci::client::Client client = construct(std::move(conf));
  const tazu_client_frame::Config& built = client.config();

  EXPECT_EQ(built.load<Region>()->as_str(), "eu-west-1");
  EXPECT_TRUE(built.load<UseFips>()->value);
  EXPECT_TRUE(built.load<UseDualStack>()->value);
  EXPECT_EQ(*built.load<RetryConfig>(), retry);
  EXPECT_EQ(*built.load<StalledStreamProtectionConfig>(),
            StalledStreamProtectionConfig::disabled());
  const auto& components = built.runtime_components();
  const auto& resolvers = components.identity_resolvers();
  ASSERT_TRUE(resolvers.has_value());
  const auto sigv4 = resolvers->find(tazu_vorlin_runtime_api::client::auth::SIGV4_SCHEME_ID);
  ASSERT_NE(sigv4, resolvers->end());
  EXPECT_EQ(sigv4->second.value.cache_partition(), provider.cache_partition());
  EXPECT_EQ(sigv4->second._origin, "service config");
  EXPECT_EQ(&components.sleep_impl()->value.get(), &sleep.get());
  EXPECT_EQ(&components.time_source()->value.get(), &time.get());
  EXPECT_TRUE(components.identity_cache()->value == cache);
  EXPECT_EQ(built.behavior_version(), BehaviorVersion::latest());

  // The value forms store the same.
  ci::config::Builder values = ci::config::builder();
  values.region(Region("us-west-2"))
      .use_fips(false)
      .use_dual_stack(false)
      .retry_config(RetryConfig::disabled())
      .credentials_provider(provider)
      .sleep_impl(sleep)
      .time_source(time)
      .stalled_stream_protection(StalledStreamProtectionConfig::disabled())
      .identity_cache(cache)
      .behavior_version(BehaviorVersion::latest());
  const ci::client::Client from_values = construct(std::move(values));
  EXPECT_EQ(from_values.config().load<Region>()->as_str(), "us-west-2");
  EXPECT_FALSE(from_values.config().load<UseFips>()->value);
  EXPECT_EQ(from_values.config().load<RetryConfig>()->max_attempts, 1u);
  EXPECT_EQ(&from_values.config().runtime_components().time_source()->value.get(), &time.get());
}

TEST(ClientNames, SettersGivenNothing) {
  // Layer settings store the explicit unset, which hides a lower layer's value; components
  // are cleared (the build puts the system clock back); the rest leave the builder as it was.
  ci::config::Builder conf = ci::config::builder();
  conf.set_region(std::nullopt)
      .set_use_fips(std::nullopt)
      .set_use_dual_stack(std::nullopt)
      .set_endpoint_url(std::nullopt)
      .set_app_name(std::nullopt)
      .set_retry_config(std::nullopt)
      .set_credentials_provider(std::nullopt)
      .set_http_client(std::nullopt)
      .set_sleep_impl(std::nullopt)
      .set_time_source(std::nullopt)
      .set_stalled_stream_protection(std::nullopt)
      .set_identity_cache(std::nullopt)
      .set_behavior_version(BehaviorVersion::latest());
  EXPECT_TRUE(explicitly_unset<Region>(conf.config()));
  EXPECT_TRUE(explicitly_unset<UseFips>(conf.config()));
  EXPECT_TRUE(explicitly_unset<UseDualStack>(conf.config()));
  EXPECT_TRUE(explicitly_unset<EndpointUrl>(conf.config()));
  EXPECT_TRUE(explicitly_unset<tazu_types::app_name::AppName>(conf.config()));
  EXPECT_FALSE(explicitly_unset<RetryConfig>(conf.config()));
  EXPECT_EQ(conf.config().load<RetryConfig>(), nullptr);
  EXPECT_EQ(conf.config().load<StalledStreamProtectionConfig>(), nullptr);
  EXPECT_FALSE(conf.runtime_components().identity_resolvers().has_value());
  EXPECT_FALSE(conf.runtime_components().http_client().has_value());
  EXPECT_FALSE(conf.runtime_components().sleep_impl().has_value());
  EXPECT_FALSE(conf.runtime_components().identity_cache().has_value());
  const ci::client::Client client = construct(std::move(conf));
  EXPECT_EQ(client.config().load<Region>(), nullptr);
  EXPECT_EQ(client.config().runtime_components().time_source()->_origin, "service config");
}

TEST(ClientNames, WithoutABehaviourVersionTheClientIsRefused) {
  auto refused = ci::client::Client::from_conf(ci::config::builder().build());
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().to_string().starts_with(
      "Invalid client configuration: A behavior major version must be set when sending a request "
      "or constructing a client. You must set it during client construction"));
}

TEST(ClientNames, EndpointParameters) {
  // The builder applies the defaults, so building never fails; a failure would be the
  // interceptor's "endpoint params could not be built".
  auto params = ci::config::endpoint::ParamsBuilder().region("us-east-1").build();
  ASSERT_TRUE(params);
  EXPECT_FALSE(params->use_fips);
  EXPECT_FALSE(params->use_dual_stack);
  auto valtern = tazu_sdk_valtern::config::endpoint::Params::builder()
                     .set_region(std::string("us-east-1"))
                     .use_global_endpoint(true)
                     .build();
  ASSERT_TRUE(valtern);
  EXPECT_TRUE(valtern->use_global_endpoint);
  const tazu_vorlin_runtime_api::client::interceptors::error::ContextAttachedError attached(
      "endpoint params could not be built", tazu_client_frame::endpoint::InvalidParams("use_fips"));
  EXPECT_EQ(attached.source()->to_string(), "a required field was missing: `use_fips`");

  // The rule tree takes the resolution's collector, which the partition lookup reports to.
  ci::endpoint_lib::diagnostic::DiagnosticCollector diagnostics;
  auto endpoint = ci::config::endpoint::internals::resolve_endpoint(
      *params, diagnostics, ci::endpoint_lib::default_partition_resolver());
  ASSERT_TRUE(endpoint);
  EXPECT_EQ(endpoint->url(), "https://cindral-identity.us-east-1.tazu.example");
  tazu_sdk_sso::endpoint_lib::diagnostic::DiagnosticCollector sso_diagnostics;
  EXPECT_FALSE(tazu_sdk_sso::config::endpoint::internals::resolve_endpoint(
      tazu_sdk_sso::config::endpoint::Params{}, sso_diagnostics,
      tazu_sdk_sso::endpoint_lib::default_partition_resolver()));

  // The interceptors under their own names.
  EXPECT_EQ(ci::operation::get_id::GetIdEndpointParamsInterceptor().name(),
            "GetIdEndpointParamsInterceptor");
  EXPECT_EQ(ci::operation::get_credentials_for_identity::
                GetCredentialsForIdentityEndpointParamsInterceptor()
                    .name(),
            "GetCredentialsForIdentityEndpointParamsInterceptor");
  EXPECT_EQ(tazu_sdk_valtern::operation::assume_role::AssumeRoleEndpointParamsInterceptor().name(),
            "AssumeRoleEndpointParamsInterceptor");
  EXPECT_EQ(tazu_sdk_valtern::operation::assume_role_with_web_identity::
                AssumeRoleWithWebIdentityEndpointParamsInterceptor()
                    .name(),
            "AssumeRoleWithWebIdentityEndpointParamsInterceptor");
  EXPECT_EQ(
      tazu_sdk_sso::operation::get_role_credentials::GetRoleCredentialsEndpointParamsInterceptor()
          .name(),
      "GetRoleCredentialsEndpointParamsInterceptor");
  EXPECT_EQ(tazu_sdk_ssooidc::operation::register_client::RegisterClientEndpointParamsInterceptor()
                .name(),
            "RegisterClientEndpointParamsInterceptor");
  EXPECT_EQ(tazu_sdk_ssooidc::operation::start_device_authorization::
                StartDeviceAuthorizationEndpointParamsInterceptor()
                    .name(),
            "StartDeviceAuthorizationEndpointParamsInterceptor");
  EXPECT_EQ(
      tazu_sdk_ssooidc::operation::create_token::CreateTokenEndpointParamsInterceptor().name(),
      "CreateTokenEndpointParamsInterceptor");
}

// Parameters with a required region, for a client whose parameters can fail to build.
class RegionRequiredBuilder;
struct RegionRequired {
  using Builder = RegionRequiredBuilder;
  std::string region;
  friend bool debug_fmt(debug_render::Formatter& f, const RegionRequired& p) {
    return f.debug_struct("RegionRequired").field("region", p.region).finish();
  }
};
class RegionRequiredBuilder final
    : public tazu_client_frame::endpoint::ParamsBuilderBase<RegionRequiredBuilder> {
 public:
  [[nodiscard]] base_error::Result<RegionRequired, tazu_client_frame::endpoint::InvalidParams>
  build() && {
    if (auto defaults = apply_defaults(); !defaults) return std::unexpected(defaults.error());
    if (!region_) return std::unexpected(tazu_client_frame::endpoint::InvalidParams("region"));
    return RegionRequired{std::move(*region_)};
  }
};
struct RegionRequiredOperation {
  static constexpr std::string_view kEndpointParamsInterceptorName =
      "GetIdEndpointParamsInterceptor";
  static constexpr std::string_view kInputDowncastText = "failed to downcast to GetIdInput";
  using Input = ci::operation::get_id::GetIdInput;
};

TEST(ClientNames, ParametersThatCannotBeBuiltFailTheInterceptor) {
  using tazu_vorlin_runtime_api::client::endpoint::EndpointResolverParams;
  using tazu_vorlin_runtime_api::client::interceptors::BeforeSerializationInterceptorContextRef;
  using tazu_vorlin_runtime_api::client::interceptors::context::Input;
  using tazu_vorlin_runtime_api::client::interceptors::context::InterceptorContext;
  const tazu_client_frame::endpoint::EndpointParamsInterceptor<RegionRequiredOperation,
                                                               RegionRequired>
      interceptor;
  InterceptorContext ctx(Input::make(ci::operation::get_id::GetIdInput{}));

  tazu_vorlin_types::config_bag::ConfigBag without_region;
  auto refused = interceptor.read_before_execution(BeforeSerializationInterceptorContextRef(ctx),
                                                   without_region);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error()->to_string(), "endpoint params could not be built");
  ASSERT_NE(refused.error()->source(), nullptr);
  EXPECT_EQ(refused.error()->source()->to_string(), "a required field was missing: `region`");
  EXPECT_EQ(without_region.load<EndpointResolverParams>(), nullptr);

  tazu_vorlin_types::config_bag::ConfigBag with_region;
  tazu_vorlin_types::config_bag::Layer client("client");
  client.store_put(Region("eu-west-1"));
  with_region.push_layer(std::move(client));
  ASSERT_TRUE(interceptor.read_before_execution(BeforeSerializationInterceptorContextRef(ctx),
                                                with_region));
  ASSERT_NE(with_region.load<EndpointResolverParams>(), nullptr);
  EXPECT_EQ(with_region.load<EndpointResolverParams>()->get<RegionRequired>()->region, "eu-west-1");
}

TEST(ClientNames, PartitionTableAndResolverParameters) {
  // `DEFAULT_PARTITION_RESOLVER` of a package: built on the first call, the same table after.
  const auto& table = tazu_sdk_ssooidc::endpoint_lib::default_partition_resolver();
  EXPECT_EQ(&table, &tazu_sdk_ssooidc::endpoint_lib::default_partition_resolver());
  EXPECT_FALSE(table.partitions().empty());

  // `EndpointResolverParams::new`: the client's parameters, with no extra values.
  const auto params = tazu_vorlin_runtime_api::client::endpoint::EndpointResolverParams::make(
      tazu_sdk_ssooidc::config::endpoint::Params{"us-east-1", false, false, std::nullopt});
  ASSERT_NE(params.get<tazu_sdk_ssooidc::config::endpoint::Params>(), nullptr);
  EXPECT_EQ(params.get<tazu_sdk_ssooidc::config::endpoint::Params>()->region,
            std::optional<std::string>("us-east-1"));
  EXPECT_EQ(params.property_count(), 0u);
}

TEST(ClientNames, TokenServiceCodecs) {
  namespace role = tazu_sdk_valtern::operation::assume_role;
  namespace web = tazu_sdk_valtern::operation::assume_role_with_web_identity;
  namespace serde = tazu_sdk_valtern::protocol_serde;
  EXPECT_EQ(debug_render::to_debug(role::AssumeRoleRequestSerializer()),
            "AssumeRoleRequestSerializer");
  EXPECT_EQ(debug_render::to_debug(role::AssumeRoleResponseDeserializer()),
            "AssumeRoleResponseDeserializer");
  EXPECT_EQ(debug_render::to_debug(web::AssumeRoleWithWebIdentityRequestSerializer()),
            "AssumeRoleWithWebIdentityRequestSerializer");
  EXPECT_EQ(debug_render::to_debug(web::AssumeRoleWithWebIdentityResponseDeserializer()),
            "AssumeRoleWithWebIdentityResponseDeserializer");

  // The input body writers under their shape names.
  const auto role_input =
      role::AssumeRoleInput::builder().role_ressik("rn").role_session_name("s").build();
  EXPECT_EQ(serde::shape_assume_role_input::ser_assume_role_input_input_input(role_input).bytes(),
            std::optional<std::string_view>("Action=AssumeRole&Version=2011-06-15&RoleRessik=rn&"
                                            "RoleSessionName=s"));
  const auto web_input = web::AssumeRoleWithWebIdentityInput::builder().role_ressik("rn").build();
  EXPECT_EQ(serde::shape_assume_role_with_web_identity_input::
                ser_assume_role_with_web_identity_input_input_input(web_input)
                    .bytes(),
            web::ser_assume_role_with_web_identity_input(web_input).bytes());

  // type_erase_result: an output boxed, an operation error boxed and wrapped.
  auto output = tazu_client_frame::type_erase_result(
      base_error::Result<role::AssumeRoleOutput, role::AssumeRoleError>(role::AssumeRoleOutput{}));
  ASSERT_TRUE(output);
  EXPECT_NE(output->view_as<role::AssumeRoleOutput>(), nullptr);
  auto error = tazu_client_frame::type_erase_result(
      base_error::Result<role::AssumeRoleOutput, role::AssumeRoleError>(
          std::unexpect,
          role::AssumeRoleError::unhandled(tazu_vorlin_types::error::metadata::ErrorMetadata())));
  ASSERT_FALSE(error);
  ASSERT_NE(error.error().as_operation_error(), nullptr);
  EXPECT_NE(error.error().as_operation_error()->view_as<role::AssumeRoleError>(), nullptr);
}

TEST(ClientNames, PartitionMetadataBuilderNamesTheFirstMissingItem) {
  ci::endpoint_lib::partition::PartitionMetadataBuilder b;
  b.id = "tazu";
  auto missing = std::move(b).build();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_string(), "failed to parse JSON: region regex must be defined");
}

TEST(ClientNames, ErrorReaders) {
  using tazu_vorlin_runtime_api::http::headers::Headers;
  Headers headers;
  ASSERT_TRUE(headers.insert("x-olvex-errortype", "ns#TooManyRequestsException:detail"));

  // The generic metadata of the identity-pool and portal clients, and the OIDC client's.
  auto meta = ci::json_errors::parse_error_metadata(R"({"message":"slow"})", headers);
  ASSERT_TRUE(meta);
  EXPECT_EQ(meta->build().code(), std::optional<std::string_view>("TooManyRequestsException"));
  auto sso_meta = tazu_sdk_sso::json_errors::parse_error_metadata("", Headers());
  ASSERT_TRUE(sso_meta);
  EXPECT_FALSE(sso_meta->build().code());
  EXPECT_EQ(tazu_sdk_sso::json_errors::trim_error_code("a:b#c"), "a");
  auto oidc_meta = tazu_sdk_ssooidc::json_errors::parse_http_error_metadata(400, headers, "{}");
  ASSERT_TRUE(oidc_meta);

  // unhandled_from: the error as the source, empty metadata.
  const auto unhandled =
      tazu_sdk_sso::operation::get_role_credentials::GetRoleCredentialsError::unhandled_from(
          tazu_vorlin_types::error::metadata::ErrorMetadata());
  EXPECT_TRUE(unhandled.is_unhandled());
  EXPECT_FALSE(unhandled.meta().code());
  EXPECT_TRUE(ci::operation::get_id::GetIdError::unhandled_from(
                  tazu_vorlin_types::error::metadata::ErrorMetadata())
                  .is_unhandled());
  EXPECT_TRUE(tazu_sdk_ssooidc::operation::create_token::CreateTokenError::unhandled_from(
                  tazu_vorlin_types::error::metadata::ErrorMetadata())
                  .is_unhandled());

  // The exception body readers of the OIDC client, one per exception its operations declare.
  namespace oidc = tazu_sdk_ssooidc::protocol_serde;
  namespace oidc_error = tazu_sdk_ssooidc::types::error;
  const std::string body = R"({"error":"e","error_description":"d","Message":"m"})";
  auto access = oidc::shape_access_denied_exception::de_access_denied_exception_json_err(
      body, oidc_error::AccessDeniedExceptionBuilder());
  ASSERT_TRUE(access);
  EXPECT_EQ(std::move(*access).build().error_description(), std::optional<std::string>("d"));
  EXPECT_TRUE(
      oidc::shape_authorization_pending_exception::de_authorization_pending_exception_json_err(
          body, oidc_error::AuthorizationPendingExceptionBuilder()));
  EXPECT_TRUE(oidc::shape_expired_token_exception::de_expired_token_exception_json_err(
      body, oidc_error::ExpiredTokenExceptionBuilder()));
  EXPECT_TRUE(oidc::shape_internal_server_exception::de_internal_server_exception_json_err(
      body, oidc_error::InternalServerExceptionBuilder()));
  EXPECT_TRUE(oidc::shape_invalid_client_exception::de_invalid_client_exception_json_err(
      body, oidc_error::InvalidClientExceptionBuilder()));
  EXPECT_TRUE(
      oidc::shape_invalid_client_metadata_exception::de_invalid_client_metadata_exception_json_err(
          body, oidc_error::InvalidClientMetadataExceptionBuilder()));
  EXPECT_TRUE(oidc::shape_invalid_grant_exception::de_invalid_grant_exception_json_err(
      body, oidc_error::InvalidGrantExceptionBuilder()));
  EXPECT_TRUE(
      oidc::shape_invalid_redirect_uri_exception::de_invalid_redirect_uri_exception_json_err(
          body, oidc_error::InvalidRedirectUriExceptionBuilder()));
  EXPECT_TRUE(oidc::shape_invalid_request_exception::de_invalid_request_exception_json_err(
      body, oidc_error::InvalidRequestExceptionBuilder()));
  EXPECT_TRUE(oidc::shape_invalid_scope_exception::de_invalid_scope_exception_json_err(
      body, oidc_error::InvalidScopeExceptionBuilder()));
  EXPECT_TRUE(oidc::shape_slow_down_exception::de_slow_down_exception_json_err(
      body, oidc_error::SlowDownExceptionBuilder()));
  EXPECT_TRUE(oidc::shape_unauthorized_client_exception::de_unauthorized_client_exception_json_err(
      body, oidc_error::UnauthorizedClientExceptionBuilder()));
  EXPECT_TRUE(
      oidc::shape_unsupported_grant_type_exception::de_unsupported_grant_type_exception_json_err(
          body, oidc_error::UnsupportedGrantTypeExceptionBuilder()));

  // The portal's and the identity pool's read only "message".
  auto sso_read = tazu_sdk_sso::protocol_serde::shape_unauthorized_exception::
      de_unauthorized_exception_json_err(
          R"({"message":"m","Message":"x"})",
          tazu_sdk_sso::types::error::UnauthorizedExceptionBuilder());
  ASSERT_TRUE(sso_read);
  EXPECT_EQ(std::move(*sso_read).build().message(), std::optional<std::string>("m"));
  EXPECT_TRUE(
      ci::protocol_serde::shape_external_service_exception::de_external_service_exception_json_err(
          "", ci::types::error::ExternalServiceExceptionBuilder()));
  EXPECT_TRUE(
      ci::protocol_serde::shape_not_authorized_exception::de_not_authorized_exception_json_err(
          "{}", ci::types::error::NotAuthorizedExceptionBuilder()));
  (void)&ci::protocol_serde::shape_get_id::de_get_id_http_error;
  (void)&ci::protocol_serde::shape_get_credentials_for_identity::
      de_get_credentials_for_identity_http_error;
}

// The frame's plugins, interceptor and client-level resolver as each of the three clients
// names them under its own prefix.
#define FRAME_NAMES_OF(Name, pkg, prefix_text, layer_text, host_text)                      \
  struct Name {                                                                            \
    using ServiceRuntimePlugin = pkg::config::ServiceRuntimePlugin;                        \
    using ConfigOverrideRuntimePlugin = pkg::config::ConfigOverrideRuntimePlugin;          \
    using DefaultAuthOptionsPlugin = pkg::auth_plugin::DefaultAuthOptionsPlugin;           \
    using RetryModeFeatureTrackerInterceptor =                                             \
        pkg::sdk_feature_tracker::retry_mode::RetryModeFeatureTrackerInterceptor;          \
    using ResolveEndpoint = pkg::config::endpoint::ResolveEndpoint;                        \
    using Params = pkg::config::endpoint::Params;                                          \
    static const tazu_client_frame::ServiceConstants& service() { return pkg::service(); } \
    static auto resolver() { return pkg::config::endpoint::default_resolver(); }           \
    static constexpr std::string_view kPrefix = prefix_text;                               \
    static constexpr std::string_view kServiceLayer = layer_text;                          \
    static constexpr std::string_view kHost = host_text;                                   \
  };

FRAME_NAMES_OF(CindralFrame, tazu_sdk_cindralidentity, "tazu_sdk_cindralidentity",
               "TAZUCindralIdentityService", "cindral-identity")
FRAME_NAMES_OF(ValternFrame, tazu_sdk_valtern, "tazu_sdk_valtern", "", "valtern")
FRAME_NAMES_OF(SsoFrame, tazu_sdk_sso, "tazu_sdk_sso", "SWBPortalService", "portal.sso")
#undef FRAME_NAMES_OF

template <class T>
class FrameNamesTest : public ::testing::Test {};
using FrameNamesPackages = ::testing::Types<CindralFrame, ValternFrame, SsoFrame>;
TYPED_TEST_SUITE(FrameNamesTest, FrameNamesPackages);

TYPED_TEST(FrameNamesTest, PluginsInterceptorAndResolverUnderTheClientsPrefix) {
  using P = TypeParam;
  tazu_client_frame::Builder builder(P::service());
  builder.region(Region("eu-west-1")).behavior_version(BehaviorVersion::latest());
  const tazu_client_frame::Config conf = std::move(builder).build();

  const typename P::ServiceRuntimePlugin service_plugin(conf);
  EXPECT_EQ(service_plugin.order(), tazu_client_frame::Order::Defaults);
  EXPECT_TRUE(
      debug_render::to_debug(service_plugin).starts_with("ServiceRuntimePlugin { config: "));
  if (!P::kServiceLayer.empty()) {
    ASSERT_TRUE(service_plugin.config());
    EXPECT_EQ((*service_plugin.config())->name(), P::kServiceLayer);
  }

  tazu_client_frame::Builder override_builder(P::service());
  override_builder.region(Region("us-west-2"));
  const typename P::ConfigOverrideRuntimePlugin override_plugin(
      std::move(override_builder), conf.config(), conf.runtime_components());
  ASSERT_TRUE(override_plugin.config());
  EXPECT_EQ((*override_plugin.config())->name(),
            std::string(P::kPrefix) + "::config::ConfigOverrideRuntimePlugin");
  ASSERT_NE((*override_plugin.config())->template load<tazu_types::region::SigningRegion>(),
            nullptr);

  const typename P::DefaultAuthOptionsPlugin auth_options(
      std::vector<tazu_vorlin_runtime_api::client::auth::AuthSchemeId>{
          tazu_vorlin_runtime_api::client::auth::AuthSchemeId("sigv4"),
          tazu_vorlin_runtime_api::client::auth::AuthSchemeId("no_auth")});
  EXPECT_EQ(auth_options.order(), tazu_client_frame::Order::Defaults);
  const std::string auth_text = debug_render::to_debug(auth_options);
  EXPECT_TRUE(auth_text.starts_with("DefaultAuthOptionsPlugin { runtime_components: "));
  EXPECT_LT(auth_text.find("sigv4"), auth_text.find("no_auth"));

  const typename P::RetryModeFeatureTrackerInterceptor tracker;
  EXPECT_EQ(tracker.name(), "RetryModeFeatureTrackerInterceptor");
  EXPECT_EQ(debug_render::to_debug(tracker), "RetryModeFeatureTrackerInterceptor");

  const auto resolver = P::resolver();
  const typename P::ResolveEndpoint& client_level = resolver;
  typename P::Params params;
  params.region = "us-east-1";
  auto endpoint = client_level.resolve_endpoint(params).take_ready();
  ASSERT_TRUE(endpoint) << endpoint.error()->to_string();
  EXPECT_EQ(endpoint->url(), "https://" + std::string(P::kHost) + ".us-east-1.tazu.example");
}

}  // namespace
