/*
 * Builds metadata entries and finished datums purely by value, with no shared state. A caller
 * makes its entries with the three entry helpers, in the order they are to be kept, and hands the
 * vector to finish_datum, which moves it on unread.
 */
#include "tazu_toolkit_telemetry_definitions/record.hpp"

#include <charconv>

namespace tazu_toolkit_telemetry_definitions {

MetadataEntry text_entry(std::string_view key, std::optional<std::string> value) {
  return MetadataEntry{std::string(key), value ? std::move(*value) : std::string()};
}

MetadataEntry flag_entry(std::string_view key, std::optional<bool> value) {
  return MetadataEntry{std::string(key),
                       value ? std::string(*value ? "true" : "false") : std::string()};
}

MetadataEntry integer_entry(std::string_view key, std::optional<std::int64_t> value) {
  std::string text;
  if (value) {
    // The longest 64-bit decimal, -9223372036854775808, takes 20 characters, so to_chars cannot
    // run out of room here. It writes no terminator, so the returned end pointer bounds the text.
    char digits[24];
    text.assign(digits, std::to_chars(digits, digits + sizeof digits, *value).ptr);
  }
  return MetadataEntry{std::string(key), std::move(text)};
}

std::int64_t epoch_millis(CreateTime time) {
  const auto nanos =
      std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
  // Division truncates toward zero, so negatives are caught first: -5'000'000'000 ns gives 0, not
  // -5000.
  return nanos < 0 ? 0 : nanos / 1'000'000;
}

MetricDatum finish_datum(std::string_view metric_name, bool passive,
                         std::optional<CreateTime> create_time, std::optional<double> value,
                         std::vector<MetadataEntry> metadata) {
  // The builder cannot refuse: the name and the unit are always set.
  return MetricDatum{std::string(metric_name),
                     epoch_millis(create_time.value_or(std::chrono::system_clock::now())),
                     olvex_toolkit_telemetry_client::types::Unit::none(),
                     value.value_or(1.0),
                     std::move(metadata),
                     passive};
}

}  // namespace tazu_toolkit_telemetry_definitions
