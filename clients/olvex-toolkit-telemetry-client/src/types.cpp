/*
 * Converts metric units and products between wire text and enum kinds, builds datums, and renders
 * the types as debug text. Two constant tables drive the conversions: a kind's numeric value
 * doubles as its row number, so parsing, writing and debug output share one table per type. Text
 * that matches no row is kept verbatim beside the Unknown kind and comes back unchanged. The datum
 * builder checks its required fields first and then fills in defaults for the rest.
 */
#include "olvex_toolkit_telemetry_client/types.hpp"

#include <array>
#include <base_error/result.hpp>

namespace olvex_toolkit_telemetry_client::types {

namespace {

// A named value's variant name and wire text.
struct Named {
  std::string_view name;
  std::string_view wire;
};

// Row numbers are cast to Unit::Kind and back, so the rows must follow the enumerators: "Count" is
// row 1 and needs the kind of value 1.
constexpr std::array<Named, 5> kUnits = {{
    {"Bytes", "Bytes"},
    {"Count", "Count"},
    {"Milliseconds", "Milliseconds"},
    {"None", "None"},
    {"Percent", "Percent"},
}};
// The same row rule holds for TazuProduct::Kind; here the wire text differs from the variant name,
// so the two columns must not be swapped.
constexpr std::array<Named, 8> kProducts = {{
    {"AbacusDesktop", "Abacus Desktop"},
    {"BeaconCli", "Beacon CLI"},
    {"CompassShell", "Compass Shell"},
    {"DriftEditor", "Drift Editor"},
    {"EmberNotebook", "Ember Notebook"},
    {"LanternScribeForTerminal", "LanternScribe for Terminal"},
    {"MeridianPortal", "Meridian Portal"},
    {"TestChannel", "Test Channel"},
}};

// The index of the named value with this wire text; the table's size for other text.
template <std::size_t N>
std::size_t index_of(const std::array<Named, N>& table, std::string_view wire) {
  // The match is exact and case-sensitive: "Count" gives 1 in kUnits, while "count" runs to the
  // end and gives 5.
  std::size_t i = 0;
  while (i < N && table[i].wire != wire) ++i;
  return i;
}

// The variant name, or Unknown("<text>").
template <std::size_t N>
bool debug_named(debug_render::Formatter& f, const std::array<Named, N>& table, std::size_t index,
                 const std::string& other) {
  // Unknown needs a numeric value of at least N to reach this branch; a smaller one would print a
  // row's name.
  if (index >= N) return f.debug_tuple("Unknown").field(other).finish();
  return f.write(table[index].name);
}

}  // namespace

Unit Unit::from(std::string_view text) {
  const std::size_t i = index_of(kUnits, text);
  return i < kUnits.size() ? Unit(static_cast<Kind>(i)) : Unit(Kind::Unknown, std::string(text));
}

std::string_view Unit::as_str() const {
  // For an unknown unit the view points into this object, so it must not outlive the Unit.
  return kind_ == Kind::Unknown ? std::string_view(other_)
                                : kUnits[static_cast<std::size_t>(kind_)].wire;
}

bool debug_fmt(debug_render::Formatter& f, const Unit& u) {
  return debug_named(f, kUnits, static_cast<std::size_t>(u.kind_), u.other_);
}

TazuProduct TazuProduct::from(std::string_view text) {
  const std::size_t i = index_of(kProducts, text);
  return i < kProducts.size() ? TazuProduct(static_cast<Kind>(i))
                              : TazuProduct(Kind::Unknown, std::string(text));
}

std::string_view TazuProduct::as_str() const {
  return kind_ == Kind::Unknown ? std::string_view(other_)
                                : kProducts[static_cast<std::size_t>(kind_)].wire;
}

bool debug_fmt(debug_render::Formatter& f, const TazuProduct& p) {
  return debug_named(f, kProducts, static_cast<std::size_t>(p.kind_), p.other_);
}

bool debug_fmt(debug_render::Formatter& f, const MetricDatum& d) {
  return f.debug_struct("MetricDatum")
      .field("metric_name", d.metric_name)
      .field("epoch_timestamp", d.epoch_timestamp)
      .field("unit", d.unit)
      .field("value", d.value)
      .field("metadata", d.metadata)
      .field("passive", d.passive)
      .finish();
}

base_error::Result<MetricDatum, BuildError> MetricDatumBuilder::build() && {
  // The name is tested before the unit, so a builder lacking both reports the name.
  if (!metric_name_) {
    return std::unexpected(BuildError::missing_field(
        "metric_name",
        "metric_name was not specified but it is required when building MetricDatum"));
  }
  if (!unit_) {
    return std::unexpected(BuildError::missing_field(
        "unit", "unit was not specified but it is required when building MetricDatum"));
  }
  // Moving out of the fields uses up the builder, hence the && on build(). Metadata gets no
  // default, which keeps an unset list distinct from an empty one.
  return MetricDatum{std::move(*metric_name_), epoch_timestamp_.value_or(0),
                     std::move(*unit_),        value_.value_or(0.0),
                     std::move(metadata_),     passive_.value_or(false)};
}

bool debug_fmt(debug_render::Formatter& f, const PostMetricsInput& i) {
  return f.debug_struct("PostMetricsInput")
      .field("tazu_product", i.tazu_product)
      .field("tazu_product_version", i.tazu_product_version)
      .field("client_id", i.client_id)
      .field("os", i.os)
      .field("os_architecture", i.os_architecture)
      .field("os_version", i.os_version)
      .field("parent_product", i.parent_product)
      .field("parent_product_version", i.parent_product_version)
      .field("metric_data", i.metric_data)
      .finish();
}

std::string uuid_text(const std::array<std::uint8_t, 16>& uuid) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < uuid.size(); ++i) {
    // Hyphens before bytes 4, 6, 8 and 10 give groups of 8-4-4-4-12 digits: 32 digits and 4
    // hyphens make the 36 reserved.
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    // High half first, with leading zeros kept: 0x0F becomes "0f".
    out += kHex[uuid[i] >> 4];
    out += kHex[uuid[i] & 0xF];
  }
  return out;
}

}  // namespace olvex_toolkit_telemetry_client::types
