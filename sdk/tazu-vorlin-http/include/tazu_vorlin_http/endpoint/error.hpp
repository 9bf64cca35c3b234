#pragma once

// The error endpoint resolvers return: a message and an optional cause.

#include "tazu_vorlin_runtime_api/client/endpoint.hpp"

namespace tazu_vorlin_http::endpoint::error {

using tazu_vorlin_runtime_api::client::endpoint::ResolveEndpointError;

}  // namespace tazu_vorlin_http::endpoint::error
