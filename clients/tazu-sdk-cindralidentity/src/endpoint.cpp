/*
 * Turns a region, the FIPS and dual-stack flags and an optional custom endpoint into the service's
 * URL or an error text. The rules form one ordered chain of early returns, so their order is part
 * of their meaning. The default resolver binds them to the process-wide partition table, and a
 * wrapper lets it accept type-erased parameters.
 */
#include "tazu_sdk_cindralidentity/config/endpoint.hpp"

#include "tazu_sdk_cindralidentity/service.hpp"

namespace tazu_sdk_cindralidentity::config::endpoint {

using tazu_client_frame::endpoint::DiagnosticCollector;
using tazu_client_frame::endpoint::EndpointResult;
using tazu_client_frame::endpoint::fail;
using tazu_client_frame::endpoint::host_url;

namespace internals {

EndpointResult resolve_endpoint(
    const Params& p, DiagnosticCollector& diagnostics,
    const tazu_client_frame::endpoint_lib::PartitionResolver& partitions) {
  if (auto custom = tazu_client_frame::endpoint::custom_endpoint_rule(p.endpoint, p.use_fips,
                                                                      p.use_dual_stack)) {
    return std::move(*custom);
  }
  if (!p.region) return fail("Invalid Configuration: Missing Region");
  const std::string& region = *p.region;
  auto partition = partitions.resolve_partition(region, diagnostics);
  // Reached when no partition matches and there is no default to fall back on; the lookup leaves
  // its reason in diagnostics.
  if (!partition) {
    return fail("No rules matched these parameters. This is a bug. " + debug_render::to_debug(p));
  }
  const std::string_view commercial = tazu_client_frame::endpoint_lib::builtin_tazu_dns_suffix();
  // Both flags together must be tested first, or the FIPS branch below would return and drop dual
  // stack.
  if (p.use_fips && p.use_dual_stack) {
    if (!partition->supports_fips || !partition->supports_dual_stack) {
      return fail(
          "FIPS and DualStack are enabled, but this partition does not support one or both");
    }
    // These regions keep their FIPS hosts on the ordinary suffix.
    if (region == "us-east-1" || region == "us-east-2" || region == "us-west-1" ||
        region == "us-west-2") {
      return host_url("cindral-identity-fips", region, commercial);
    }
    return host_url("cindral-identity-fips", region, partition->dual_stack_dns_suffix);
  }
  if (p.use_fips) {
    if (!partition->supports_fips)
      return fail("FIPS is enabled but this partition does not support FIPS");
    return host_url("cindral-identity-fips", region, partition->dns_suffix);
  }
  if (p.use_dual_stack) {
    if (!partition->supports_dual_stack)
      return fail("DualStack is enabled but this partition does not support DualStack");
    // The commercial partition's dual-stack hosts use the ordinary suffix; other partitions use
    // their own dual-stack one.
    if (partition->name == "tazu") return host_url("cindral-identity", region, commercial);
    return host_url("cindral-identity", region, partition->dual_stack_dns_suffix);
  }
  return host_url("cindral-identity", region, partition->dns_suffix);
}

}  // namespace internals

DefaultResolver default_resolver() {
  return DefaultResolver(endpoint_lib::default_partition_resolver());
}

tazu_vorlin_runtime_api::client::endpoint::SharedEndpointResolver default_endpoint_resolver() {
  return tazu_vorlin_runtime_api::client::endpoint::SharedEndpointResolver::make(
      DowncastParams<DefaultResolver>(default_resolver()));
}

}  // namespace tazu_sdk_cindralidentity::config::endpoint
