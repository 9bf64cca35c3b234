#pragma once

// Header helpers for request serializers.

#include <base_error/result.hpp>
#include <string>
#include <string_view>

#include "tazu_vorlin_runtime_api/http/request.hpp"

namespace tazu_vorlin_http::header {

// Adds the header unless the request already has one of that name (then the new value is
// not used). An invalid name or value is reported and nothing is added.
[[nodiscard]] base_error::Result<void, tazu_vorlin_runtime_api::http::error::HttpError>
set_request_header_if_absent(tazu_vorlin_runtime_api::http::request::Request& request,
                             std::string_view name, std::string value);

}  // namespace tazu_vorlin_http::header
