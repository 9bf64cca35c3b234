#pragma once

// The error of PostMetrics: the service models none, so every failed answer is `Unhandled`,
// its code and message in the metadata ("unhandled error (Throttling)").

#include <string_view>

#include "tazu_client_frame/error.hpp"
#include "tazu_vorlin_runtime_api/http/headers.hpp"

namespace olvex_toolkit_telemetry_client::operation::post_metrics {

class PostMetricsError final : public tazu_client_frame::ErrorEnum<true> {
 public:
  using ErrorEnum::ErrorEnum;
  // The metadata, with an owned copy of it as the source.
  static PostMetricsError generic(tazu_vorlin_types::error::metadata::ErrorMetadata meta) {
    return PostMetricsError(generic_record(std::move(meta)));
  }
  // A failure to read the answer: the failure as the source, empty metadata.
  template <class S>
  static PostMetricsError unhandled(S source) {
    return PostMetricsError(unhandled_record(std::move(source)));
  }
};

// The error of an answer outside 200-299 (the status itself does not matter): code and
// message from the "x-olvex-errortype" header and the JSON body, the request id as an extra.
PostMetricsError de_post_metrics_http_error(
    std::uint16_t status, const tazu_vorlin_runtime_api::http::headers::Headers& headers,
    std::string_view body);

}  // namespace olvex_toolkit_telemetry_client::operation::post_metrics
