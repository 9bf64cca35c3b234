// The OIDC endpoint rules as a table over region, FIPS, dual stack and custom endpoint;
// the rule texts; the parameters gathered from a layered configuration.

#include "tazu_sdk_ssooidc/config/endpoint.hpp"

#include <gtest/gtest.h>

#include <string>

#include "tazu_sdk_ssooidc/operation/create_token.hpp"
#include "tazu_sdk_ssooidc/operation/register_client.hpp"
#include "tazu_vorlin_runtime_api/client/interceptors/context.hpp"

namespace tazu_sdk_ssooidc::config::endpoint {
namespace {

using tazu_client_frame::endpoint_lib::builtin_partition_document;
using tazu_client_frame::endpoint_lib::PartitionResolver;

std::string resolve(const DefaultResolver& r, const Params& p) {
  auto result = r.resolve_endpoint(p).take_ready();
  if (!result) return "error: " + tazu_vorlin_types::error::display_text(*result.error());
  return result->url();
}

TEST(OidcEndpointRulesTest, BuiltInTable) {
  const DefaultResolver resolver;
  const auto table = PartitionResolver::new_from_json(builtin_partition_document());
  ASSERT_TRUE(table);
  auto suffix_of = [&](std::string_view id, bool dual) {
    for (const auto& p : table->partitions()) {
      if (p.id == id) return dual ? p.outputs.dual_stack_dns_suffix : p.outputs.dns_suffix;
    }
    return std::string("?");
  };
  const std::string tazu = suffix_of("tazu", false);
  const std::string tazu_dual = suffix_of("tazu", true);
  const std::string gov = suffix_of("tazu-us-gov", false);
  const std::string iso = suffix_of("tazu-iso", false);
  struct Case {
    std::optional<std::string> region;
    bool fips;
    bool dual;
    std::optional<std::string> endpoint;
    std::string expected;
  };
  const Case cases[] = {
      {"us-east-1", false, false, {}, "https://oidc.us-east-1." + tazu},
      {"us-east-1", true, false, {}, "https://oidc-fips.us-east-1." + tazu},
      {"us-east-1", false, true, {}, "https://oidc.us-east-1." + tazu_dual},
      {"us-east-1", true, true, {}, "https://oidc-fips.us-east-1." + tazu_dual},
      {"us-gov-west-1", true, false, {}, "https://oidc.us-gov-west-1." + tazu},
      {"us-gov-west-1", false, false, {}, "https://oidc.us-gov-west-1." + gov},
      {"us-iso-east-1",
       false,
       true,
       {},
       "error: DualStack is enabled but this partition does not support DualStack"},
      {"us-iso-east-1",
       true,
       true,
       {},
       "error: FIPS and DualStack are enabled, but this partition does not support one or both"},
      {"us-iso-east-1", true, false, {}, "https://oidc-fips.us-iso-east-1." + iso},
      {"US-EAST-1", false, false, {}, "https://oidc.US-EAST-1." + tazu},
      {"us-east-1", true, true, "https://custom.example",
       "error: Invalid Configuration: FIPS and custom endpoint are not supported"},
      {"us-east-1", false, true, "https://custom.example",
       "error: Invalid Configuration: Dualstack and custom endpoint are not supported"},
      {std::nullopt, false, false, "http://127.0.0.1:8/path/", "http://127.0.0.1:8/path/"},
      {std::nullopt, false, false, {}, "error: Invalid Configuration: Missing Region"},
      {"us-east-1", false, false, "", "error: Invalid Configuration: the custom endpoint is empty"},
  };
  for (const auto& c : cases) {
    const Params p{c.region, c.dual, c.fips, c.endpoint};
    EXPECT_EQ(resolve(resolver, p), c.expected) << debug_render::to_debug(p);
  }
}

TEST(OidcEndpointRulesTest, NoPartitionNamesTheParametersAndTheSource) {
  auto table = PartitionResolver::new_from_json(
      R"({"partitions":[{"id":"other","regionRegex":"^o-","outputs":{"name":"other","dnsSuffix":"o.example","dualStackDnsSuffix":"o.example","supportsFIPS":false,"supportsDualStack":false,"implicitGlobalRegion":"o-1"}}]})");
  ASSERT_TRUE(table);
  const DefaultResolver resolver(std::move(*table));
  auto result = resolver.resolve_endpoint(Params{"x-1", false, false, std::nullopt}).take_ready();
  ASSERT_FALSE(result);
  EXPECT_EQ(
      tazu_vorlin_types::error::display_text(*result.error()),
      R"(No rules matched these parameters. This is a bug. Params { region: Some("x-1"), use_dual_stack: false, use_fips: false, endpoint: None })");
  ASSERT_NE(result.error()->source(), nullptr);
  EXPECT_EQ(result.error()->source()->to_string(), "no TAZU partition!");
  // A covered region still resolves; FIPS is refused by the partition.
  EXPECT_EQ(resolve(resolver, Params{"o-1", false, false, std::nullopt}),
            "https://oidc.o-1.o.example");
  EXPECT_EQ(resolve(resolver, Params{"o-1", false, true, std::nullopt}),
            "error: FIPS is enabled but this partition does not support FIPS");
  // Other rules' errors have no source.
  auto missing = resolver.resolve_endpoint(Params{}).take_ready();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error()->source(), nullptr);
}

TEST(OidcEndpointRulesTest, DowncastParamsAndDisplays) {
  auto shared = default_endpoint_resolver();
  auto wrong =
      shared->resolve_endpoint(EndpointResolverParams::make(std::string("x"))).take_ready();
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error()->to_string(), "params of expected type was not present");
  auto right = shared
                   ->resolve_endpoint(
                       EndpointResolverParams::make(Params{std::nullopt, false, false, "http://h"}))
                   .take_ready();
  ASSERT_TRUE(right);
  EXPECT_EQ(right->url(), "http://h");
  EXPECT_TRUE(debug_render::to_debug(*shared).starts_with(
      "DowncastParams(DefaultResolver { partition_resolver: "));
  EXPECT_EQ(InvalidParams("region").to_string(), "a required field was missing: `region`");
}

TEST(OidcEndpointParamsInterceptorTest, GathersTheNewestSettings) {
  using tazu_types::endpoint_config::EndpointUrl;
  using tazu_types::endpoint_config::UseFips;
  using tazu_vorlin_runtime_api::client::interceptors::context::Input;
  using tazu_vorlin_runtime_api::client::interceptors::context::InterceptorContext;
  tazu_vorlin_types::config_bag::ConfigBag bag;
  tazu_vorlin_types::config_bag::Layer client("client");
  client.store_put(tazu_types::region::Region("eu-west-1"));
  client.store_put(UseFips{true});
  client.store_put(EndpointUrl{"http://old"});
  bag.push_layer(std::move(client));
  tazu_vorlin_types::config_bag::Layer call("call");
  call.unset<UseFips>();
  bag.push_layer(std::move(call));

  const operation::create_token::CreateToken::EndpointParamsInterceptor interceptor;
  EXPECT_EQ(interceptor.name(), "CreateTokenEndpointParamsInterceptor");
  InterceptorContext ctx(Input::make(operation::create_token::CreateTokenInput{}));
  ASSERT_TRUE(interceptor.read_before_execution(
      tazu_vorlin_runtime_api::client::interceptors::BeforeSerializationInterceptorContextRef(ctx),
      bag));
  const auto* stored = bag.load<EndpointResolverParams>();
  ASSERT_NE(stored, nullptr);
  ASSERT_NE(stored->get<Params>(), nullptr);
  EXPECT_EQ(*stored->get<Params>(), (Params{"eu-west-1", false, false, "http://old"}));
  EXPECT_EQ(stored->property_count(), 0u);

  // Another operation's input: the hook fails and stores nothing new.
  tazu_vorlin_types::config_bag::ConfigBag empty;
  const operation::register_client::RegisterClient::EndpointParamsInterceptor other;
  auto refused = other.read_before_execution(
      tazu_vorlin_runtime_api::client::interceptors::BeforeSerializationInterceptorContextRef(ctx),
      empty);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error()->to_string(), "failed to downcast to RegisterClientInput");
  EXPECT_EQ(empty.load<EndpointResolverParams>(), nullptr);
}

}  // namespace
}  // namespace tazu_sdk_ssooidc::config::endpoint
