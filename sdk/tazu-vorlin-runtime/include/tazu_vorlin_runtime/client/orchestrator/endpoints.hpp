#pragma once

// Writes a resolved endpoint into an attempt's request (URI, with the operation's host
// prefix in front of the authority, and the endpoint's headers in place of the request's
// values of the same names), and the resolver that always answers the same URI.

#include <base_error/result.hpp>
#include <string>

#include "tazu_vorlin_runtime_api/client/endpoint.hpp"
#include "tazu_vorlin_runtime_api/client/interceptors/context.hpp"
#include "tazu_vorlin_types/config_bag.hpp"
#include "tazu_vorlin_types/endpoint.hpp"

namespace tazu_vorlin_runtime::client::orchestrator::endpoints {

using tazu_vorlin_runtime_api::client::interceptors::context::InterceptorContext;
using tazu_vorlin_types::config_bag::ConfigBag;
using tazu_vorlin_types::endpoint::Endpoint;
using tazu_vorlin_types::error::BoxError;

// Nothing is undone on failure: a header error leaves the URI and the headers handled
// before it applied.
base_error::Result<void, BoxError> apply_endpoint(const Endpoint& endpoint, InterceptorContext& ctx,
                                                  const ConfigBag& bag);

class StaticUriEndpointResolver final
    : public tazu_vorlin_runtime_api::client::endpoint::ResolveEndpoint {
 public:
  explicit StaticUriEndpointResolver(std::string endpoint) : endpoint_(std::move(endpoint)) {}
  // Ready at once: the URL, no headers, no properties, whatever the parameters.
  tazu_vorlin_runtime_api::client::endpoint::EndpointFuture resolve_endpoint(
      const tazu_vorlin_runtime_api::client::endpoint::EndpointResolverParams&) const override;
  bool fmt_debug(debug_render::Formatter& f) const override {
    return f.debug_struct("StaticUriEndpointResolver").field("endpoint", endpoint_).finish();
  }

 private:
  std::string endpoint_;
};

}  // namespace tazu_vorlin_runtime::client::orchestrator::endpoints
