#include "tazu_sdk_ssooidc/config/endpoint.hpp"

#include <base_error/result.hpp>

#include "tazu_sdk_ssooidc/service.hpp"
#include "tazu_vorlin_types/endpoint.hpp"

namespace tazu_sdk_ssooidc::config::endpoint {

using tazu_client_frame::endpoint_lib::DiagnosticCollector;
using tazu_vorlin_runtime_api::client::endpoint::ResolveEndpointError;
using tazu_vorlin_types::error::BoxError;

namespace {

using Result = base_error::Result<tazu_vorlin_types::endpoint::Endpoint, BoxError>;

Result url(std::string text) {
  return tazu_vorlin_types::endpoint::Endpoint::builder().url(std::move(text)).build();
}

Result fail(std::string message, BoxError source = nullptr) {
  ResolveEndpointError error(std::move(message));
  if (source) error = std::move(error).with_source(std::move(source));
  return std::unexpected(tazu_vorlin_types::error::box_error(std::move(error)));
}

Result resolve(const Params& p,
               const tazu_client_frame::endpoint_lib::PartitionResolver& partitions) {
  if (p.endpoint) {
    if (p.use_fips)
      return fail("Invalid Configuration: FIPS and custom endpoint are not supported");
    if (p.use_dual_stack)
      return fail("Invalid Configuration: Dualstack and custom endpoint are not supported");
    // An endpoint needs a URL: an empty custom endpoint is the configuration's fault.
    if (p.endpoint->empty()) return fail("Invalid Configuration: the custom endpoint is empty");
    return url(*p.endpoint);
  }
  if (!p.region) return fail("Invalid Configuration: Missing Region");
  const std::string& region = *p.region;
  DiagnosticCollector diagnostics;
  auto partition = partitions.resolve_partition(region, diagnostics);
  if (!partition) {
    return fail("No rules matched these parameters. This is a bug. " + debug_render::to_debug(p),
                diagnostics.take_last_error());
  }
  if (p.use_fips && p.use_dual_stack) {
    if (partition->supports_fips && partition->supports_dual_stack) {
      return url("https://oidc-fips." + region + "." +
                 std::string(partition->dual_stack_dns_suffix));
    }
    return fail("FIPS and DualStack are enabled, but this partition does not support one or both");
  }
  if (p.use_fips) {
    if (!partition->supports_fips)
      return fail("FIPS is enabled but this partition does not support FIPS");
    if (partition->name == "tazu-us-gov") {
      return url("https://oidc." + region + "." +
                 std::string(tazu_client_frame::endpoint_lib::builtin_tazu_dns_suffix()));
    }
    return url("https://oidc-fips." + region + "." + std::string(partition->dns_suffix));
  }
  if (p.use_dual_stack) {
    if (partition->supports_dual_stack) {
      return url("https://oidc." + region + "." + std::string(partition->dual_stack_dns_suffix));
    }
    return fail("DualStack is enabled but this partition does not support DualStack");
  }
  return url("https://oidc." + region + "." + std::string(partition->dns_suffix));
}

}  // namespace

DefaultResolver::DefaultResolver()
    : partition_resolver_(endpoint_lib::default_partition_resolver()) {}

EndpointFuture DefaultResolver::resolve_endpoint(const Params& params) const {
  return EndpointFuture::ready(resolve(params, partition_resolver_));
}

bool DefaultResolver::fmt_debug(debug_render::Formatter& f) const {
  return f.debug_struct("DefaultResolver")
      .field("partition_resolver", partition_resolver_)
      .finish();
}

tazu_vorlin_runtime_api::client::endpoint::SharedEndpointResolver default_endpoint_resolver() {
  return tazu_vorlin_runtime_api::client::endpoint::SharedEndpointResolver::make(
      DowncastParams<DefaultResolver>(DefaultResolver()));
}

}  // namespace tazu_sdk_ssooidc::config::endpoint
