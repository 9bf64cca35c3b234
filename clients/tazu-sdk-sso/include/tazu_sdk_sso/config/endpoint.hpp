#pragma once

// The endpoint rules of the single-sign-on portal over the shared parameter machinery.

#include "tazu_client_frame/endpoint_params.hpp"

namespace tazu_sdk_sso::config::endpoint {

using Params = tazu_client_frame::endpoint::Params;
using tazu_client_frame::endpoint::InvalidParams;
using tazu_client_frame::endpoint::ParamsBuilder;

namespace internals {
// The rule tree: a pure function of the parameters, the resolution's diagnostics (which
// the partition lookup reports to) and the partition table.
tazu_client_frame::endpoint::EndpointResult resolve_endpoint(
    const Params& params, tazu_client_frame::endpoint::DiagnosticCollector& diagnostics,
    const tazu_client_frame::endpoint_lib::PartitionResolver& partitions);
}  // namespace internals

// The client-level resolver interface over this client's parameters; `DefaultResolver`
// implements it.
using ResolveEndpoint = tazu_client_frame::endpoint::ResolveEndpoint<Params>;

using DefaultResolver =
    tazu_client_frame::endpoint::DefaultResolver<Params, &internals::resolve_endpoint>;
template <class R>
using DowncastParams = tazu_client_frame::endpoint::DowncastParams<Params, R>;
template <class Op>
using EndpointParamsInterceptor =
    tazu_client_frame::endpoint::EndpointParamsInterceptor<Op, Params>;

DefaultResolver default_resolver();
tazu_vorlin_runtime_api::client::endpoint::SharedEndpointResolver default_endpoint_resolver();

}  // namespace tazu_sdk_sso::config::endpoint
