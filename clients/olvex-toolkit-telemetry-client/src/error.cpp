/*
 * Turns a failed HTTP answer into a `PostMetricsError`: the frame parses the metadata first, then
 * the request id from the headers is added.
 */
#include "olvex_toolkit_telemetry_client/error.hpp"

#include "tazu_client_frame/json_errors.hpp"
#include "tazu_types/request_id.hpp"

namespace olvex_toolkit_telemetry_client::operation::post_metrics {

PostMetricsError de_post_metrics_http_error(
    std::uint16_t status, const tazu_vorlin_runtime_api::http::headers::Headers& headers,
    std::string_view body) {
  auto builder = tazu_client_frame::json_errors::parse_http_error_metadata(status, headers, body);
  // Metadata that cannot be parsed still gives an error value, but one without the request id.
  if (!builder) return PostMetricsError::unhandled(std::move(builder.error()));
  return PostMetricsError::generic(
      tazu_types::request_id::apply_request_id(std::move(*builder), headers).build());
}

}  // namespace olvex_toolkit_telemetry_client::operation::post_metrics
