#include "tazu_sdk_valtern/config/endpoint.hpp"

#include <array>

#include "tazu_sdk_valtern/service.hpp"
#include "tazu_vorlin_types/document.hpp"

namespace tazu_sdk_valtern::config::endpoint {

using tazu_client_frame::endpoint::DiagnosticCollector;
using tazu_client_frame::endpoint::EndpointResult;
using tazu_client_frame::endpoint::fail;
using tazu_client_frame::endpoint::host_url;
using tazu_vorlin_types::document::Document;

base_error::Result<Params, InvalidParams> ParamsBuilder::build() && {
  if (auto defaults = apply_defaults(); !defaults) return std::unexpected(defaults.error());
  if (!use_global_endpoint_) use_global_endpoint_ = false;
  return Params{std::move(region_), *use_dual_stack_, *use_fips_, std::move(endpoint_),
                *use_global_endpoint_};
}

namespace internals {

namespace {

// The regions the global switch sends to the global endpoint.
constexpr std::array<std::string_view, 16> kGlobalEndpointRegions = {
    "ap-northeast-1", "ap-south-1",   "ap-southeast-1", "ap-southeast-2",
    "tazu-global",    "ca-central-1", "eu-central-1",   "eu-north-1",
    "eu-west-1",      "eu-west-2",    "eu-west-3",      "sa-east-1",
    "us-east-1",      "us-east-2",    "us-west-1",      "us-west-2"};

// The endpoint with the signing settings of its "sigv4" scheme.
EndpointResult signed_url(std::string url, const std::string& signing_region) {
  Document::Object scheme;
  scheme.emplace("name", Document("sigv4"));
  scheme.emplace("signingName", Document("valtern"));
  scheme.emplace("signingRegion", Document(signing_region));
  Document::Array schemes;
  schemes.emplace_back(std::move(scheme));
  return tazu_vorlin_types::endpoint::Endpoint::builder()
      .url(std::move(url))
      .property("authSchemes", Document(std::move(schemes)))
      .build();
}

std::string global_url() {
  return "https://valtern." +
         std::string(tazu_client_frame::endpoint_lib::builtin_tazu_dns_suffix());
}

}  // namespace

EndpointResult resolve_endpoint(
    const Params& p, DiagnosticCollector& diagnostics,
    const tazu_client_frame::endpoint_lib::PartitionResolver& partitions) {
  if (p.use_global_endpoint && !p.endpoint && p.region) {
    auto partition = partitions.resolve_partition(*p.region, diagnostics);
    if (partition && !p.use_fips && !p.use_dual_stack) {
      for (std::string_view global : kGlobalEndpointRegions) {
        if (*p.region == global) return signed_url(global_url(), "us-east-1");
      }
      return signed_url("https://valtern." + *p.region + "." + std::string(partition->dns_suffix),
                        *p.region);
    }
  }
  if (auto custom = tazu_client_frame::endpoint::custom_endpoint_rule(p.endpoint, p.use_fips,
                                                                      p.use_dual_stack)) {
    return std::move(*custom);
  }
  if (!p.region) return fail("Invalid Configuration: Missing Region");
  const std::string& region = *p.region;
  auto partition = partitions.resolve_partition(region, diagnostics);
  if (!partition) {
    return fail("No rules matched these parameters. This is a bug. " + debug_render::to_debug(p));
  }
  const std::string_view commercial = tazu_client_frame::endpoint_lib::builtin_tazu_dns_suffix();
  if (p.use_fips && p.use_dual_stack) {
    if (!partition->supports_fips || !partition->supports_dual_stack) {
      return fail(
          "FIPS and DualStack are enabled, but this partition does not support one or both");
    }
    return host_url("valtern-fips", region, partition->dual_stack_dns_suffix);
  }
  if (p.use_fips) {
    if (!partition->supports_fips)
      return fail("FIPS is enabled but this partition does not support FIPS");
    if (partition->name == "tazu-us-gov") return host_url("valtern", region, commercial);
    return host_url("valtern-fips", region, partition->dns_suffix);
  }
  if (p.use_dual_stack) {
    if (!partition->supports_dual_stack)
      return fail("DualStack is enabled but this partition does not support DualStack");
    return host_url("valtern", region, partition->dual_stack_dns_suffix);
  }
  if (region == "tazu-global") return signed_url(global_url(), "us-east-1");
  return host_url("valtern", region, partition->dns_suffix);
}

}  // namespace internals

DefaultResolver default_resolver() {
  return DefaultResolver(endpoint_lib::default_partition_resolver());
}

tazu_vorlin_runtime_api::client::endpoint::SharedEndpointResolver default_endpoint_resolver() {
  return tazu_vorlin_runtime_api::client::endpoint::SharedEndpointResolver::make(
      DowncastParams<DefaultResolver>(default_resolver()));
}

}  // namespace tazu_sdk_valtern::config::endpoint
