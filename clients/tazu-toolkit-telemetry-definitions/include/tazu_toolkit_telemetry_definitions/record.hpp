#pragma once

// What every catalogue metric shares: the time point a record carries and the steps that
// turn a filled record into its datum. Each metadata key becomes one entry, in the metric's
// key order, whose value is the field as text ("true"/"false", decimal integers) or the empty
// text when the field has none; the value defaults to 1.0, the time to now, the unit is None.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "olvex_toolkit_telemetry_client/types.hpp"

namespace tazu_toolkit_telemetry_definitions {

using olvex_toolkit_telemetry_client::types::MetadataEntry;
using olvex_toolkit_telemetry_client::types::MetricDatum;
using CreateTime = std::chrono::system_clock::time_point;

MetadataEntry text_entry(std::string_view key, std::optional<std::string> value);
MetadataEntry flag_entry(std::string_view key, std::optional<bool> value);
MetadataEntry integer_entry(std::string_view key, std::optional<std::int64_t> value);

// Milliseconds since the epoch, rounded down; 0 for a time before the epoch, which has none.
std::int64_t epoch_millis(CreateTime time);

MetricDatum finish_datum(std::string_view metric_name, bool passive,
                         std::optional<CreateTime> create_time, std::optional<double> value,
                         std::vector<MetadataEntry> metadata);

}  // namespace tazu_toolkit_telemetry_definitions
