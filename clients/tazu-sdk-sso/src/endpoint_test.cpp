// The portal endpoint rules as a table over region, FIPS, dual stack and custom endpoint.

#include "tazu_sdk_sso/config/endpoint.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tazu_sdk_sso::config::endpoint {
namespace {

using tazu_client_frame::endpoint_lib::builtin_partition_document;
using tazu_client_frame::endpoint_lib::PartitionResolver;

// Reads the suffix from the built-in partition table itself, so the expected URLs below follow
// that table instead of repeating its strings. An unknown id gives "?", which then shows up in the
// expected URL of a failed comparison.
std::string suffix_of(std::string_view id, bool dual) {
  const auto table = PartitionResolver::new_from_json(builtin_partition_document());
  for (const auto& p : table->partitions()) {
    if (p.id == id) return dual ? p.outputs.dual_stack_dns_suffix : p.outputs.dns_suffix;
  }
  return "?";
}

TEST(SsoEndpointRulesTest, BuiltInTable) {
  const DefaultResolver resolver = default_resolver();
  const std::string tazu = suffix_of("tazu", false);
  const std::string tazu_dual = suffix_of("tazu", true);
  const std::string gov = suffix_of("tazu-us-gov", false);
  struct Case {
    std::optional<std::string> region;
    bool fips;
    bool dual;
    std::optional<std::string> endpoint;
    std::string expected;
  };
  // For us-gov-west-1, FIPS expects the host without "-fips" and the plain tazu suffix, while the
  // call without FIPS takes the gov suffix. With a custom endpoint and both flags on, the FIPS
  // message is expected, so that check has to come before the dual-stack one. A custom endpoint
  // needs no region; with neither, the region is reported missing.
  const Case cases[] = {
      {"us-east-1", false, false, {}, "https://portal.sso.us-east-1." + tazu},
      {"us-east-1", true, false, {}, "https://portal.sso-fips.us-east-1." + tazu},
      {"us-east-1", false, true, {}, "https://portal.sso.us-east-1." + tazu_dual},
      {"us-west-2", true, true, {}, "https://portal.sso-fips.us-west-2." + tazu_dual},
      {"us-gov-west-1", true, false, {}, "https://portal.sso.us-gov-west-1." + tazu},
      {"us-gov-west-1", false, false, {}, "https://portal.sso.us-gov-west-1." + gov},
      {"us-iso-east-1",
       false,
       true,
       {},
       "error: DualStack is enabled but this partition does not support DualStack"},
      {"us-east-1", true, true, "https://custom.example",
       "error: Invalid Configuration: FIPS and custom endpoint are not supported"},
      {"us-east-1", false, true, "https://custom.example",
       "error: Invalid Configuration: Dualstack and custom endpoint are not supported"},
      {std::nullopt, false, false, "http://127.0.0.1:8", "http://127.0.0.1:8"},
      {std::nullopt, false, false, {}, "error: Invalid Configuration: Missing Region"},
  };
  for (const auto& c : cases) {
    // Params takes dual stack before FIPS, the reverse of Case; both are bool, so a swapped pair
    // would still compile.
    const Params p{c.region, c.dual, c.fips, c.endpoint};
    auto result = resolver.resolve_endpoint(p).take_ready();
    // Success and failure become one string, so a single column can hold either a URL or an error.
    const std::string got =
        result ? result->url()
               : "error: " + tazu_vorlin_types::error::display_text(*result.error());
    EXPECT_EQ(got, c.expected) << debug_render::to_debug(p);
    if (result) {
      EXPECT_TRUE(result->properties().empty());
    }
  }
}

}  // namespace
}  // namespace tazu_sdk_sso::config::endpoint
