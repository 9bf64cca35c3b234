/*
 * Writes a PostMetrics input as JSON, appending straight to the caller's string through nested
 * writers. The root function opens and finishes the object of each datum, and `ser_metric_datum`
 * only fills it. Inner writers are finished before the outer one goes on, as their text lands in
 * the same string.
 */
#include "olvex_toolkit_telemetry_client/serialize.hpp"

#include "tazu_vorlin_json/serialize.hpp"

namespace olvex_toolkit_telemetry_client::protocol {

namespace {

using tazu_vorlin_json::serialize::JsonObjectWriter;
using tazu_vorlin_json::serialize::Number;

void ser_metric_datum(JsonObjectWriter& object, const types::MetricDatum& d) {
  object.key("MetricName").string(d.metric_name);
  // The sign picks the number form: cast to unsigned, -1 would become 18446744073709551615. Zero
  // takes the positive branch.
  object.key("EpochTimestamp")
      .number(d.epoch_timestamp < 0
                  ? Number::neg_int(d.epoch_timestamp)
                  : Number::pos_int(static_cast<std::uint64_t>(d.epoch_timestamp)));
  object.key("Unit").string(d.unit.as_str());
  object.key("Value").number(Number::from_float(d.value));
  if (d.metadata) {
    auto entries = object.key("Metadata").start_array();
    for (const auto& entry : *d.metadata) {
      auto e = entries.value().start_object();
      // An entry with neither key nor value still writes an empty object.
      if (entry.key) e.key("Key").string(*entry.key);
      if (entry.value) e.key("Value").string(*entry.value);
      e.finish();
    }
    entries.finish();
  }
  // False is left out, not written.
  if (d.passive) object.key("Passive").boolean(true);
}

}  // namespace

void ser_post_metrics_input(const types::PostMetricsInput& input, std::string& out) {
  JsonObjectWriter object(out);
  auto text = [&](std::string_view key, const std::optional<std::string>& v) {
    if (v) object.key(key).string(*v);
  };
  if (input.tazu_product) object.key("TAZUProduct").string(input.tazu_product->as_str());
  text("TAZUProductVersion", input.tazu_product_version);
  text("ClientID", input.client_id);
  // A list that is present but empty writes `[]`; the input builder creates the list only with its
  // first datum.
  if (input.metric_data) {
    auto data = object.key("MetricData").start_array();
    for (const auto& datum : *input.metric_data) {
      auto d = data.value().start_object();
      ser_metric_datum(d, datum);
      d.finish();
    }
    data.finish();
  }
  text("OS", input.os);
  text("OSArchitecture", input.os_architecture);
  text("OSVersion", input.os_version);
  text("ParentProduct", input.parent_product);
  text("ParentProductVersion", input.parent_product_version);
  object.finish();
}

}  // namespace olvex_toolkit_telemetry_client::protocol
