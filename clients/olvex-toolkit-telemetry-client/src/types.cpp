#include "olvex_toolkit_telemetry_client/types.hpp"

#include <array>

namespace olvex_toolkit_telemetry_client::types {

namespace {

constexpr std::array<std::string_view, 5> kUnitNames = {"Bytes", "Count", "Milliseconds", "None", "Percent"};
constexpr std::array<std::pair<std::string_view, std::string_view>, 8> kProducts = {{
    {"AbacusDesktop", "Abacus Desktop"},
    {"BeaconCli", "Beacon CLI"},
    {"CompassShell", "Compass Shell"},
    {"DriftEditor", "Drift Editor"},
    {"EmberNotebook", "Ember Notebook"},
    {"LanternScribeForTerminal", "LanternScribe for Terminal"},
    {"MeridianPortal", "Meridian Portal"},
    {"TestChannel", "Test Channel"},
}};

}  // namespace

Unit Unit::from(std::string_view text) {
  for (std::size_t i = 0; i < kUnitNames.size(); ++i) {
    if (kUnitNames[i] == text) return Unit(static_cast<Kind>(i));
  }
  return Unit(Kind::Unknown, std::string(text));
}

std::string_view Unit::as_str() const {
  return kind_ == Kind::Unknown ? std::string_view(other_) : kUnitNames[static_cast<std::size_t>(kind_)];
}

bool debug_fmt(debug_render::Formatter& f, const Unit& u) {
  if (u.kind_ == Unit::Kind::Unknown) {
    return f.debug_tuple("Unknown").field(debug_render::With{[&](debug_render::Formatter& g) {
      return g.debug_tuple("UnknownVariantValue").field(u.other_).finish();
    }}).finish();
  }
  return f.write(u.as_str());
}

TazuProduct TazuProduct::from(std::string_view text) {
  for (std::size_t i = 0; i < kProducts.size(); ++i) {
    if (kProducts[i].second == text) return TazuProduct(static_cast<Kind>(i));
  }
  return TazuProduct(Kind::Unknown, std::string(text));
}

std::string_view TazuProduct::as_str() const {
  return kind_ == Kind::Unknown ? std::string_view(other_) : kProducts[static_cast<std::size_t>(kind_)].second;
}

bool debug_fmt(debug_render::Formatter& f, const TazuProduct& p) {
  if (p.kind_ == TazuProduct::Kind::Unknown) {
    return f.debug_tuple("Unknown").field(debug_render::With{[&](debug_render::Formatter& g) {
      return g.debug_tuple("UnknownVariantValue").field(p.other_).finish();
    }}).finish();
  }
  return f.write(kProducts[static_cast<std::size_t>(p.kind_)].first);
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

std::expected<MetricDatum, BuildError> MetricDatumBuilder::build() && {
  if (!metric_name_) {
    return std::unexpected(BuildError::missing_field(
        "metric_name", "metric_name was not specified but it is required when building MetricDatum"));
  }
  if (!unit_) {
    return std::unexpected(
        BuildError::missing_field("unit", "unit was not specified but it is required when building MetricDatum"));
  }
  return MetricDatum{std::move(*metric_name_), epoch_timestamp_.value_or(0), std::move(*unit_), value_.value_or(0.0),
                     std::move(metadata_), passive_.value_or(false)};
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
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += kHex[uuid[i] >> 4];
    out += kHex[uuid[i] & 0xF];
  }
  return out;
}

}  // namespace olvex_toolkit_telemetry_client::types
