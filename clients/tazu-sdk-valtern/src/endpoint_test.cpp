// The security-token endpoint rules: the table over region, flags, custom endpoint and the
// global switch, with the signing settings ("authSchemes") the tree sets on its global
// results; the parameters an operation gathers.

#include "tazu_sdk_valtern/config/endpoint.hpp"

#include <gtest/gtest.h>

#include <string>

#include "tazu_sdk_valtern/operation/assume_role.hpp"
#include "tazu_vorlin_runtime_api/client/interceptors/context.hpp"

namespace tazu_sdk_valtern::config::endpoint {
namespace {

using tazu_client_frame::endpoint_lib::builtin_partition_document;
using tazu_client_frame::endpoint_lib::PartitionResolver;
using tazu_vorlin_runtime_api::client::endpoint::EndpointResolverParams;

// "<url>" or "<url> signed in <region>" or "error: <message>".
std::string resolve(const Params& p) {
  // Built on the first call and reused by the later ones, so all rows of the table are resolved by
  // the same resolver object.
  static const DefaultResolver resolver = default_resolver();
  auto result = resolver.resolve_endpoint(p).take_ready();
  if (!result) return "error: " + tazu_vorlin_types::error::display_text(*result.error());
  EXPECT_TRUE(result->headers().empty());
  // Without properties the text is the bare URL. An expected string that lacks " signed in"
  // therefore also asserts that the rules attached no signing settings.
  if (result->properties().empty()) return result->url();
  // From here on the result must hold one property with one scheme of exactly three entries: name,
  // signingName and signingRegion. The size checks catch an additional entry, which the returned
  // text would not show.
  const auto& schemes = result->properties().at("authSchemes");
  EXPECT_EQ(result->properties().size(), 1u);
  EXPECT_EQ(schemes.as_array()->size(), 1u);
  const auto& scheme = *(*schemes.as_array())[0].as_object();
  EXPECT_EQ(*scheme.at("name").as_string(), "sigv4");
  EXPECT_EQ(*scheme.at("signingName").as_string(), "valtern");
  EXPECT_EQ(scheme.size(), 3u);
  return result->url() + " signed in " + *scheme.at("signingRegion").as_string();
}

// Reads the DNS suffix from the built-in partition document, so the expected URLs follow that
// document instead of repeating its values. An unknown id gives "?", which ends up in the expected
// URL and makes the comparison fail visibly.
std::string suffix_of(std::string_view id, bool dual) {
  const auto table = PartitionResolver::new_from_json(builtin_partition_document());
  for (const auto& p : table->partitions()) {
    if (p.id == id) return dual ? p.outputs.dual_stack_dns_suffix : p.outputs.dns_suffix;
  }
  return "?";
}

TEST(ValternEndpointRulesTest, TableWithTheGlobalSwitch) {
  const std::string tazu = suffix_of("tazu", false);
  const std::string tazu_dual = suffix_of("tazu", true);
  const std::string gov = suffix_of("tazu-us-gov", false);
  const std::string iso = suffix_of("tazu-iso", false);
  const std::string global = "https://valtern." + tazu;
  // The flags stand here as fips, then dual. Params has them the other way round, which matters
  // when a row is added or copied.
  struct Case {
    std::optional<std::string> region;
    bool fips;
    bool dual;
    std::optional<std::string> endpoint;
    bool global;
    std::string expected;
  };
  // With the switch on, eu-west-2 goes to the global host signed in us-east-1, while eu-south-1
  // and us-iso-east-1 keep a regional host and are signed in their own region. The region
  // tazu-global takes the global host even with the switch off, until the flags are set: then it
  // is placed in the host name like an ordinary region.
  const Case cases[] = {
      // As the operations gather them (no global switch).
      {"us-east-1", false, false, {}, false, "https://valtern.us-east-1." + tazu},
      {"tazu-global", false, false, {}, false, global + " signed in us-east-1"},
      {"eu-west-2", false, false, {}, true, global + " signed in us-east-1"},
      {"ap-southeast-2", false, false, {}, true, global + " signed in us-east-1"},
      {"eu-south-1",
       false,
       false,
       {},
       true,
       "https://valtern.eu-south-1." + tazu + " signed in eu-south-1"},
      {"us-iso-east-1",
       false,
       false,
       {},
       true,
       "https://valtern.us-iso-east-1." + iso + " signed in us-iso-east-1"},
      // The global branch needs both flags off, and no custom endpoint.
      {"eu-west-2", true, false, {}, true, "https://valtern-fips.eu-west-2." + tazu},
      {"eu-west-2", false, false, "http://127.0.0.1:9", true, "http://127.0.0.1:9"},
      {"us-gov-west-1", true, false, {}, false, "https://valtern.us-gov-west-1." + tazu},
      {"us-gov-west-1", false, false, {}, false, "https://valtern.us-gov-west-1." + gov},
      {"tazu-global", true, true, {}, false, "https://valtern-fips.tazu-global." + tazu_dual},
      {"eu-west-1", false, true, {}, false, "https://valtern.eu-west-1." + tazu_dual},
      {"us-iso-east-1",
       false,
       true,
       {},
       false,
       "error: DualStack is enabled but this partition does not support DualStack"},
      {"us-iso-east-1",
       true,
       true,
       {},
       false,
       "error: FIPS and DualStack are enabled, but this partition does not support one or both"},
      {"us-east-1", true, false, "https://custom.example", false,
       "error: Invalid Configuration: FIPS and custom endpoint are not supported"},
      {"us-east-1", false, true, "https://custom.example", false,
       "error: Invalid Configuration: Dualstack and custom endpoint are not supported"},
      {std::nullopt, false, false, {}, true, "error: Invalid Configuration: Missing Region"},
  };
  for (const auto& c : cases) {
    // The flags are swapped on purpose: Params takes dual-stack before FIPS. The row {"eu-west-2",
    // true, false, ...} becomes Params{"eu-west-2", false, true, ...} and so reaches the
    // valtern-fips host.
    const Params p{c.region, c.dual, c.fips, c.endpoint, c.global};
    // EXPECT keeps the loop going after a mismatch, and the printed parameters tell which row it
    // was.
    EXPECT_EQ(resolve(p), c.expected) << debug_render::to_debug(p);
  }
}

TEST(ValternEndpointRulesTest, NoDefaultPartitionAndTheParameters) {
  // The only partition is "other", whose pattern accepts regions starting with "o-". The region
  // x-1 used below does not match it, and the table has no "tazu" partition to turn to.
  auto table = PartitionResolver::new_from_json(
      R"({"partitions":[{"id":"other","regionRegex":"^o-","outputs":{"name":"other","dnsSuffix":"o.example","dualStackDnsSuffix":"o6.example","supportsFIPS":true,"supportsDualStack":true,"implicitGlobalRegion":"o-1"}}]})");
  // Must come before the table is dereferenced and moved into the resolver.
  ASSERT_TRUE(table);
  const DefaultResolver resolver(std::move(*table));
  // Without a partition the global branch gives way to the later rules.
  auto result =
      resolver.resolve_endpoint(Params{"x-1", false, false, std::nullopt, true}).take_ready();
  ASSERT_FALSE(result);
  EXPECT_EQ(
      tazu_vorlin_types::error::display_text(*result.error()),
      R"(No rules matched these parameters. This is a bug. Params { region: Some("x-1"), use_dual_stack: false, use_fips: false, endpoint: None, use_global_endpoint: true })");
  // The display text only says that no rule matched; the actual reason, the absent partition, is
  // carried by the error's source.
  EXPECT_EQ(result.error()->source()->to_string(), "no TAZU partition!");

  using tazu_vorlin_runtime_api::client::interceptors::BeforeSerializationInterceptorContextRef;
  using tazu_vorlin_runtime_api::client::interceptors::context::Input;
  using tazu_vorlin_runtime_api::client::interceptors::context::InterceptorContext;
  // Second half: the interceptor reads the client's settings from the bag and stores the finished
  // parameters in the same bag.
  tazu_vorlin_types::config_bag::ConfigBag bag;
  tazu_vorlin_types::config_bag::Layer client("client");
  client.store_put(tazu_types::region::Region("eu-west-2"));
  client.store_put(tazu_types::endpoint_config::UseFips{true});
  // The layer is moved away here, so the settings have to be stored in it first.
  bag.push_layer(std::move(client));
  const operation::assume_role::AssumeRole::EndpointParamsInterceptor interceptor;
  EXPECT_EQ(interceptor.name(), "AssumeRoleEndpointParamsInterceptor");
  InterceptorContext ctx(Input::make(operation::assume_role::AssumeRoleInput{}));
  ASSERT_TRUE(
      interceptor.read_before_execution(BeforeSerializationInterceptorContextRef(ctx), bag));
  // Only the region and FIPS were stored. Dual-stack comes out false and the endpoint unset, and
  // the global switch is false as well, so eu-west-2 would get its regional host. The parameters
  // sit in the bag under the general EndpointResolverParams type and are taken out as this
  // service's Params.
  EXPECT_EQ(*bag.load<EndpointResolverParams>()->get<Params>(),
            (Params{"eu-west-2", false, true, std::nullopt, false}));
}

}  // namespace
}  // namespace tazu_sdk_valtern::config::endpoint
