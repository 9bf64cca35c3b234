/*
 * Sets a request header only when none of that name is present, so a value set earlier wins, and
 * passes on the error of a failed insert.
 */
#include "tazu_vorlin_http/header.hpp"

#include <base_error/result.hpp>

namespace tazu_vorlin_http::header {

base_error::Result<void, tazu_vorlin_runtime_api::http::error::HttpError>
set_request_header_if_absent(tazu_vorlin_runtime_api::http::request::Request& request,
                             std::string_view name, std::string value) {
  if (request.headers().contains(name)) return {};
  auto inserted = request.headers_mut().insert(name, std::move(value));
  if (!inserted) return std::unexpected(std::move(inserted.error()));
  return {};
}

}  // namespace tazu_vorlin_http::header
