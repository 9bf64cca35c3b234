#pragma once

// The PostMetrics body: one compact JSON object whose keys come in the alphabetical order
// of their wire names ("TAZUProduct", "TAZUProductVersion", "ClientID", "MetricData", "OS",
// ...), not in the fields' order; an absent field writes nothing.

#include <string>

#include "olvex_toolkit_telemetry_client/types.hpp"

namespace olvex_toolkit_telemetry_client::protocol {

// Appends the body of `input` to `out`.
void ser_post_metrics_input(const types::PostMetricsInput& input, std::string& out);

}  // namespace olvex_toolkit_telemetry_client::protocol
