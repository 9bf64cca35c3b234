#pragma once

// Puts a resolved endpoint onto a request URI: the endpoint's scheme and authority (with
// an optional host prefix in front of the authority) replace the request's, and the
// endpoint's path goes in front of the request's path and query.

#include <base_error/result.hpp>
#include <optional>

#include "tazu_vorlin_runtime_api/client/endpoint.hpp"
#include "tazu_vorlin_runtime_api/http/uri.hpp"

namespace tazu_vorlin_http::endpoint {

using tazu_vorlin_runtime_api::client::endpoint::EndpointPrefix;
using tazu_vorlin_runtime_api::client::endpoint::error::InvalidEndpointError;
using tazu_vorlin_runtime_api::http::request::Uri;

// On failure the request URI is left unchanged. A query in the endpoint is dropped with a
// warning.
[[nodiscard]] base_error::Result<void, InvalidEndpointError> apply_endpoint(
    Uri& request_uri, const Uri& endpoint, const EndpointPrefix* prefix = nullptr);

}  // namespace tazu_vorlin_http::endpoint
