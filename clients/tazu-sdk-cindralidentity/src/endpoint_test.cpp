// The identity-pool endpoint rules as a table over region, FIPS, dual stack and custom
// endpoint; a table without a default partition; the parameters an operation gathers.

#include "tazu_sdk_cindralidentity/config/endpoint.hpp"

#include <gtest/gtest.h>

#include <string>

#include "tazu_sdk_cindralidentity/operation/get_credentials_for_identity.hpp"
#include "tazu_sdk_cindralidentity/operation/get_id.hpp"
#include "tazu_vorlin_runtime_api/client/interceptors/context.hpp"

namespace tazu_sdk_cindralidentity::config::endpoint {
namespace {

using tazu_client_frame::endpoint_lib::builtin_partition_document;
using tazu_client_frame::endpoint_lib::PartitionResolver;
using tazu_vorlin_runtime_api::client::endpoint::EndpointResolverParams;

// Flattens success and failure into one string, so that a table row needs a single expected value.
// On the way it checks that the rules attach no properties or headers to an endpoint.
std::string resolve(const DefaultResolver& r, const Params& p) {
  auto result = r.resolve_endpoint(p).take_ready();
  if (!result) return "error: " + tazu_vorlin_types::error::display_text(*result.error());
  EXPECT_TRUE(result->properties().empty());
  EXPECT_TRUE(result->headers().empty());
  return result->url();
}

// Reads the suffix from the built-in partition document, so the expected hosts follow the table
// and do not repeat its values. An unknown id gives "?", which then shows up as a host mismatch.
std::string suffix_of(std::string_view id, bool dual) {
  const auto table = PartitionResolver::new_from_json(builtin_partition_document());
  for (const auto& p : table->partitions()) {
    if (p.id == id) return dual ? p.outputs.dual_stack_dns_suffix : p.outputs.dns_suffix;
  }
  return "?";
}

TEST(CindralIdentityEndpointRulesTest, BuiltInTable) {
  const DefaultResolver resolver = default_resolver();
  const std::string tazu = suffix_of("tazu", false);
  const std::string tazu_dual = suffix_of("tazu", true);
  const std::string gov = suffix_of("tazu-us-gov", false);
  const std::string gov_dual = suffix_of("tazu-us-gov", true);
  const std::string iso = suffix_of("tazu-iso", false);
  // If the two suffixes were equal, the rows below could not tell whether a commercial host had
  // used the ordinary or the dual-stack one.
  ASSERT_NE(tazu, tazu_dual);
  struct Case {
    std::optional<std::string> region;
    bool fips;
    bool dual;
    std::optional<std::string> endpoint;
    std::string expected;
  };
  // The columns are region, FIPS, dual stack, custom endpoint and expected text. Rows that break
  // more than one rule also pin the order of the checks: with both flags on and a custom endpoint,
  // the FIPS message wins.
  const Case cases[] = {
      {"us-east-1", false, false, {}, "https://cindral-identity.us-east-1." + tazu},
      {"eu-west-1", true, false, {}, "https://cindral-identity-fips.eu-west-1." + tazu},
      // Dual stack in the commercial partition stays on the ordinary suffix.
      {"eu-west-1", false, true, {}, "https://cindral-identity.eu-west-1." + tazu},
      {"us-gov-west-1", false, true, {}, "https://cindral-identity.us-gov-west-1." + gov_dual},
      // The four fixed FIPS hosts of both flags, and everyone else's dual-stack FIPS host.
      {"us-west-2", true, true, {}, "https://cindral-identity-fips.us-west-2." + tazu},
      {"us-east-1", true, true, {}, "https://cindral-identity-fips.us-east-1." + tazu},
      {"eu-west-1", true, true, {}, "https://cindral-identity-fips.eu-west-1." + tazu_dual},
      {"us-gov-west-1", true, false, {}, "https://cindral-identity-fips.us-gov-west-1." + gov},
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
      {"us-iso-east-1", false, false, {}, "https://cindral-identity.us-iso-east-1." + iso},
      // A region no partition lists falls to the default partition, unchecked.
      {"Mars 1", false, false, {}, "https://cindral-identity.Mars 1." + tazu},
      {"us-east-1", true, true, "https://custom.example",
       "error: Invalid Configuration: FIPS and custom endpoint are not supported"},
      {"us-east-1", false, true, "https://custom.example",
       "error: Invalid Configuration: Dualstack and custom endpoint are not supported"},
      {std::nullopt, false, false, "http://127.0.0.1:8/p", "http://127.0.0.1:8/p"},
      {std::nullopt, true, true, {}, "error: Invalid Configuration: Missing Region"},
      {"us-east-1", false, false, "", "error: Invalid Configuration: the custom endpoint is empty"},
  };
  for (const auto& c : cases) {
    // Params takes dual stack before FIPS, the reverse of the table's columns. Both are bools, so
    // a swap here would still compile.
    const Params p{c.region, c.dual, c.fips, c.endpoint};
    EXPECT_EQ(resolve(resolver, p), c.expected) << debug_render::to_debug(p);
  }
}

TEST(CindralIdentityEndpointRulesTest, NoDefaultPartitionNamesTheParametersAndTheSource) {
  // The only partition matches regions that begin with "o-", and none is called tazu. A region
  // like x-1 therefore finds neither a match nor a default.
  auto table = PartitionResolver::new_from_json(
      R"({"partitions":[{"id":"other","regionRegex":"^o-","outputs":{"name":"other","dnsSuffix":"o.example","dualStackDnsSuffix":"o6.example","supportsFIPS":false,"supportsDualStack":true,"implicitGlobalRegion":"o-1"}}]})");
  ASSERT_TRUE(table);
  const DefaultResolver resolver(std::move(*table));
  auto result = resolver.resolve_endpoint(Params{"x-1", false, false, std::nullopt}).take_ready();
  ASSERT_FALSE(result);
  // The message ends with the debug form of the parameters, so renaming or reordering the fields
  // of Params changes this text.
  EXPECT_EQ(
      tazu_vorlin_types::error::display_text(*result.error()),
      R"(No rules matched these parameters. This is a bug. Params { region: Some("x-1"), use_dual_stack: false, use_fips: false, endpoint: None })");
  // The reason for the failed lookup is kept as the error's source, apart from the rule's own
  // message.
  ASSERT_NE(result.error()->source(), nullptr);
  EXPECT_EQ(result.error()->source()->to_string(), "no TAZU partition!");
  // Another partition's dual stack uses its own suffix.
  EXPECT_EQ(resolve(resolver, Params{"o-1", true, false, std::nullopt}),
            "https://cindral-identity.o-1.o6.example");
  // The region does match here, so the refusal comes from the partition's supportsFIPS being false
  // and not from a failed lookup.
  EXPECT_EQ(resolve(resolver, Params{"o-1", false, true, std::nullopt}),
            "error: FIPS is enabled but this partition does not support FIPS");
}

TEST(CindralIdentityEndpointRulesTest, DowncastParamsAndTheInterceptors) {
  auto shared = default_endpoint_resolver();
  // A string stands where the wrapper expects Params. The failed cast has to come back as an error
  // value, not end the process.
  auto wrong =
      shared->resolve_endpoint(EndpointResolverParams::make(std::string("x"))).take_ready();
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error()->to_string(), "params of expected type was not present");
  EXPECT_TRUE(debug_render::to_debug(*shared).starts_with(
      "DowncastParams(DefaultResolver { partition_resolver: "));

  using tazu_types::endpoint_config::UseDualStack;
  using tazu_vorlin_runtime_api::client::interceptors::BeforeSerializationInterceptorContextRef;
  using tazu_vorlin_runtime_api::client::interceptors::context::Input;
  using tazu_vorlin_runtime_api::client::interceptors::context::InterceptorContext;
  // The bag gets two layers, and the one pushed later takes precedence: the client layer turns
  // dual stack on, then the call layer removes the setting again.
  tazu_vorlin_types::config_bag::ConfigBag bag;
  tazu_vorlin_types::config_bag::Layer client("client");
  client.store_put(tazu_types::region::Region("eu-west-1"));
  client.store_put(UseDualStack{true});
  bag.push_layer(std::move(client));
  tazu_vorlin_types::config_bag::Layer call("call");
  // Unsetting is more than leaving the value out: it hides the true stored in the client layer, so
  // a lookup finds nothing.
  call.unset<UseDualStack>();
  bag.push_layer(std::move(call));

  const operation::get_id::GetId::EndpointParamsInterceptor get_id;
  EXPECT_EQ(get_id.name(), "GetIdEndpointParamsInterceptor");
  InterceptorContext ctx(Input::make(operation::get_id::GetIdInput{}));
  // The interceptor reads the settings through all layers of the bag and stores the gathered
  // parameters there, type-erased, for the resolver to pick up.
  ASSERT_TRUE(get_id.read_before_execution(BeforeSerializationInterceptorContextRef(ctx), bag));
  const auto* stored = bag.load<EndpointResolverParams>();
  ASSERT_NE(stored, nullptr);
  ASSERT_NE(stored->get<Params>(), nullptr);
  // The region comes through from the client layer. Dual stack is false because of the unset,
  // while FIPS and the endpoint were never stored and take their defaults.
  EXPECT_EQ(*stored->get<Params>(), (Params{"eu-west-1", false, false, std::nullopt}));

  tazu_vorlin_types::config_bag::ConfigBag empty;
  const operation::get_credentials_for_identity::GetCredentialsForIdentity::
      EndpointParamsInterceptor other;
  EXPECT_EQ(other.name(), "GetCredentialsForIdentityEndpointParamsInterceptor");
  // The context still holds a GetIdInput, so the interceptor of the other operation must refuse
  // it.
  auto refused = other.read_before_execution(BeforeSerializationInterceptorContextRef(ctx), empty);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error()->to_string(), "failed to downcast to GetCredentialsForIdentityInput");
  // A refused input leaves the bag untouched, with no half-filled parameters for a resolver to
  // find.
  EXPECT_EQ(empty.load<EndpointResolverParams>(), nullptr);
}

}  // namespace
}  // namespace tazu_sdk_cindralidentity::config::endpoint
