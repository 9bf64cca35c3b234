#pragma once

// The endpoint rules of the OIDC service: the parameters gathered from the call's
// configuration (region, FIPS and dual-stack flags, a custom endpoint), the interceptor of
// each operation that stores them, and the resolver that turns them into the service's URL
// with the partition table.

#include <base_error/result.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "tazu_client_frame/endpoint_lib/partition.hpp"
#include "tazu_client_frame/endpoint_params.hpp"
#include "tazu_types/endpoint_config.hpp"
#include "tazu_types/region.hpp"
#include "tazu_vorlin_runtime_api/client/endpoint.hpp"
#include "tazu_vorlin_runtime_api/client/interceptors.hpp"
#include "tazu_vorlin_types/error/error_object.hpp"
#include "tazu_vorlin_types/fatal.hpp"

namespace tazu_sdk_ssooidc::config::endpoint {

using tazu_vorlin_runtime_api::client::endpoint::EndpointFuture;
using tazu_vorlin_runtime_api::client::endpoint::EndpointResolverParams;

// The shared parameters: region, the two flags and a custom endpoint; none is required,
// so building them never fails.
using Params = tazu_client_frame::endpoint::Params;
using tazu_client_frame::endpoint::InvalidParams;
using tazu_client_frame::endpoint::ParamsBuilder;

// The client's own resolver interface, over typed parameters.
class ResolveEndpoint {
 public:
  virtual ~ResolveEndpoint() = default;
  virtual EndpointFuture resolve_endpoint(const Params& params) const = 0;
  virtual bool fmt_debug(debug_render::Formatter& f) const = 0;
};

// The service's rules over its own copy of the package's partition table.
class DefaultResolver final : public ResolveEndpoint {
 public:
  DefaultResolver();
  explicit DefaultResolver(tazu_client_frame::endpoint_lib::PartitionResolver partition_resolver)
      : partition_resolver_(std::move(partition_resolver)) {}
  EndpointFuture resolve_endpoint(const Params& params) const override;
  bool fmt_debug(debug_render::Formatter& f) const override;

 private:
  tazu_client_frame::endpoint_lib::PartitionResolver partition_resolver_;
};

// The runtime's resolver interface over a resolver of the client's own.
template <class R>
class DowncastParams final : public tazu_vorlin_runtime_api::client::endpoint::ResolveEndpoint {
 public:
  explicit DowncastParams(R inner) : inner_(std::move(inner)) {}
  EndpointFuture resolve_endpoint(const EndpointResolverParams& params) const override {
    const Params* typed = params.get<Params>();
    if (typed == nullptr) {
      return EndpointFuture::ready(std::unexpected(
          tazu_vorlin_types::error::box_message("params of expected type was not present")));
    }
    return inner_.resolve_endpoint(*typed);
  }
  bool fmt_debug(debug_render::Formatter& f) const override {
    return f.debug_tuple("DowncastParams")
        .field(
            debug_render::With{[this](debug_render::Formatter& g) { return inner_.fmt_debug(g); }})
        .finish();
  }
  const R& inner() const { return inner_; }

 private:
  R inner_;
};

// The client's built-in resolver as the runtime holds it.
tazu_vorlin_runtime_api::client::endpoint::SharedEndpointResolver default_endpoint_resolver();

// Before each call is serialized: gathers the parameters through the builder and stores
// them for the runtime.
template <class Op>
using EndpointParamsInterceptor =
    tazu_client_frame::endpoint::EndpointParamsInterceptor<Op, Params>;

}  // namespace tazu_sdk_ssooidc::config::endpoint
