#pragma once

// The endpoint rules of the security-token service: the shared parameters plus the switch
// to the service's single global endpoint, and the tree that sets the signing region and
// name ("authSchemes") on the results that need them.

#include "tazu_client_frame/endpoint_params.hpp"

namespace tazu_sdk_valtern::config::endpoint {

using tazu_client_frame::endpoint::InvalidParams;

class ParamsBuilder;

struct Params {
  using Builder = ParamsBuilder;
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
  static ParamsBuilder builder();
};

// The shared settings plus the global-endpoint switch (false unless set).
class ParamsBuilder final : public tazu_client_frame::endpoint::ParamsBuilderBase<ParamsBuilder> {
 public:
  ParamsBuilder& set_use_global_endpoint(std::optional<bool> v) {
    use_global_endpoint_ = v;
    return *this;
  }
  ParamsBuilder& use_global_endpoint(bool v) { return set_use_global_endpoint(v); }
  [[nodiscard]] base_error::Result<Params, InvalidParams> build() &&;
  [[nodiscard]] base_error::Result<Params, InvalidParams> build() const& {
    return ParamsBuilder(*this).build();
  }

 private:
  std::optional<bool> use_global_endpoint_;
};

inline ParamsBuilder Params::builder() { return ParamsBuilder(); }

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

}  // namespace tazu_sdk_valtern::config::endpoint
