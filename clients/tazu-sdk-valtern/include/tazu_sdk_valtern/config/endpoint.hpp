#pragma once

// The endpoint rules of the security-token service: the shared parameters plus the switch
// to the service's single global endpoint, and the tree that sets the signing region and
// name ("authSchemes") on the results that need them.

#include "tazu_client_frame/endpoint_params.hpp"

namespace tazu_sdk_valtern::config::endpoint {

using tazu_client_frame::endpoint::InvalidParams;

struct Params {
  std::optional<std::string> region;
  bool use_dual_stack = false;
  bool use_fips = false;
  std::optional<std::string> endpoint;
  // Resolve the regions of the global list to the global endpoint; no setting feeds it.
  bool use_global_endpoint = false;
  friend bool operator==(const Params&, const Params&) = default;
  friend bool debug_fmt(debug_render::Formatter& f, const Params& p) {
    return f.debug_struct("Params")
        .field("region", p.region)
        .field("use_dual_stack", p.use_dual_stack)
        .field("use_fips", p.use_fips)
        .field("endpoint", p.endpoint)
        .field("use_global_endpoint", p.use_global_endpoint)
        .finish();
  }
  static Params from_bag(const tazu_vorlin_types::config_bag::ConfigBag& bag);
};

namespace internals {
// The rule tree: a pure function of the parameters and the partition table.
tazu_client_frame::endpoint::EndpointResult resolve_endpoint(
    const Params& params, const tazu_client_frame::endpoint_lib::PartitionResolver& partitions);
}  // namespace internals

using DefaultResolver =
    tazu_client_frame::endpoint::DefaultResolver<Params, &internals::resolve_endpoint>;
template <class R>
using DowncastParams = tazu_client_frame::endpoint::DowncastParams<Params, R>;
template <class Op>
using EndpointParamsInterceptor =
    tazu_client_frame::endpoint::EndpointParamsInterceptor<Op, Params>;

DefaultResolver default_resolver();
tazu_vorlin_runtime_api::client::endpoint::SharedEndpointResolver default_endpoint_resolver();

}  // namespace tazu_sdk_valtern::config::endpoint
