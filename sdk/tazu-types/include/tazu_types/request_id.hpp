// The service's request id of a failed response, copied into the error's metadata by the
// error-response parsers.
#pragma once

#include "tazu_vorlin_runtime_api/http/headers.hpp"
#include "tazu_vorlin_types/error/metadata.hpp"

namespace tazu_types::request_id {

// The key of the request id among the metadata's extra fields.
inline constexpr const char* kRequestIdKey = "tazu_request_id";

// Stores a copy of the response's request id ("x-olvex-requestid", else
// "x-zorv-request-id") under "tazu_request_id", replacing an earlier value; without one
// the builder comes back unchanged.
tazu_vorlin_types::error::metadata::Builder apply_request_id(
    tazu_vorlin_types::error::metadata::Builder builder,
    const tazu_vorlin_runtime_api::http::headers::Headers& headers);

}  // namespace tazu_types::request_id
