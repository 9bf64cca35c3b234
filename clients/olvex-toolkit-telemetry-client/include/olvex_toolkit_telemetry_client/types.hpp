#pragma once

// The shapes of the metrics service's one operation, PostMetrics: the input with its metric
// datums and their metadata pairs, the unit and product enumerations, the output, and the
// builders. Every input field is optional and an absent one is not sent; a datum needs its
// metric name and its unit.

#include <array>
#include <base_error/result.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "debug_render/debug_render.hpp"
#include "tazu_vorlin_types/error/operation.hpp"

namespace olvex_toolkit_telemetry_client::types {

using tazu_vorlin_types::error::operation::BuildError;

// The unit of a metric's value: a named one, or any other text sent as it is.
class Unit {
 public:
  enum class Kind : std::uint8_t { Bytes, Count, Milliseconds, None, Percent, Unknown };

  static Unit bytes() { return Unit(Kind::Bytes); }
  static Unit count() { return Unit(Kind::Count); }
  static Unit milliseconds() { return Unit(Kind::Milliseconds); }
  static Unit none() { return Unit(Kind::None); }
  static Unit percent() { return Unit(Kind::Percent); }
  // The named unit of that text, or `Unknown` carrying it.
  static Unit from(std::string_view text);

  Kind kind() const { return kind_; }
  // The wire text: the name, or the carried text.
  std::string_view as_str() const;
  bool operator==(const Unit&) const = default;

  friend bool debug_fmt(debug_render::Formatter& f, const Unit& u);

 private:
  explicit Unit(Kind kind, std::string other = {}) : kind_(kind), other_(std::move(other)) {}
  Kind kind_;
  std::string other_;
};

// The product a metric is reported for: a named one, or any other text sent as it is.
class TazuProduct {
 public:
  enum class Kind : std::uint8_t {
    AbacusDesktop,
    BeaconCli,
    CompassShell,
    DriftEditor,
    EmberNotebook,
    LanternScribeForTerminal,
    MeridianPortal,
    TestChannel,
    Unknown,
  };

  explicit TazuProduct(Kind kind) : kind_(kind) {}
  static TazuProduct from(std::string_view text);

  Kind kind() const { return kind_; }
  std::string_view as_str() const;
  bool operator==(const TazuProduct&) const = default;

  friend bool debug_fmt(debug_render::Formatter& f, const TazuProduct& p);

 private:
  TazuProduct(Kind kind, std::string other) : kind_(kind), other_(std::move(other)) {}
  Kind kind_;
  std::string other_;
};

struct MetadataEntry {
  std::optional<std::string> key;
  std::optional<std::string> value;
  bool operator==(const MetadataEntry&) const = default;
  friend bool debug_fmt(debug_render::Formatter& f, const MetadataEntry& e) {
    return f.debug_struct("MetadataEntry").field("key", e.key).field("value", e.value).finish();
  }
};

class MetadataEntryBuilder {
 public:
  MetadataEntryBuilder key(std::string key) && {
    entry_.key = std::move(key);
    return std::move(*this);
  }
  MetadataEntryBuilder value(std::string value) && {
    entry_.value = std::move(value);
    return std::move(*this);
  }
  MetadataEntry build() && { return std::move(entry_); }

 private:
  MetadataEntry entry_;
};

struct MetricDatum {
  std::string metric_name;
  std::int64_t epoch_timestamp = 0;  // milliseconds since the epoch
  Unit unit = Unit::none();
  double value = 0.0;
  std::optional<std::vector<MetadataEntry>> metadata;
  bool passive = false;

  bool operator==(const MetricDatum&) const = default;
  friend bool debug_fmt(debug_render::Formatter& f, const MetricDatum& d);
};

class MetricDatumBuilder {
 public:
  MetricDatumBuilder metric_name(std::string v) && { return set(metric_name_, std::move(v)); }
  MetricDatumBuilder epoch_timestamp(std::int64_t v) && { return set(epoch_timestamp_, v); }
  MetricDatumBuilder unit(Unit v) && { return set(unit_, std::move(v)); }
  MetricDatumBuilder value(double v) && { return set(value_, v); }
  MetricDatumBuilder metadata(std::vector<MetadataEntry> v) && {
    return set(metadata_, std::move(v));
  }
  MetricDatumBuilder passive(bool v) && { return set(passive_, v); }

  // The name is checked before the unit.
  [[nodiscard]] base_error::Result<MetricDatum, BuildError> build() &&;

 private:
  template <class T, class V>
  MetricDatumBuilder set(std::optional<T>& field, V&& v) {
    field = std::forward<V>(v);
    return std::move(*this);
  }
  std::optional<std::string> metric_name_;
  std::optional<std::int64_t> epoch_timestamp_;
  std::optional<Unit> unit_;
  std::optional<double> value_;
  std::optional<std::vector<MetadataEntry>> metadata_;
  std::optional<bool> passive_;
};

struct PostMetricsInput {
  std::optional<TazuProduct> tazu_product;
  std::optional<std::string> tazu_product_version;
  std::optional<std::string> client_id;
  std::optional<std::string> os;
  std::optional<std::string> os_architecture;
  std::optional<std::string> os_version;
  std::optional<std::string> parent_product;
  std::optional<std::string> parent_product_version;
  std::optional<std::vector<MetricDatum>> metric_data;

  bool operator==(const PostMetricsInput&) const = default;
  friend bool debug_fmt(debug_render::Formatter& f, const PostMetricsInput& i);
};

// The lower-case hyphenated text of a UUID's 16 bytes.
std::string uuid_text(const std::array<std::uint8_t, 16>& uuid);

class PostMetricsInputBuilder {
 public:
  PostMetricsInputBuilder tazu_product(TazuProduct v) && {
    return set(input_.tazu_product, std::move(v));
  }
  PostMetricsInputBuilder tazu_product_version(std::string v) && {
    return set(input_.tazu_product_version, std::move(v));
  }
  // The id as its lower-case hyphenated text.
  PostMetricsInputBuilder client_id(const std::array<std::uint8_t, 16>& uuid) && {
    return set(input_.client_id, uuid_text(uuid));
  }
  PostMetricsInputBuilder os(std::string v) && { return set(input_.os, std::move(v)); }
  PostMetricsInputBuilder os_architecture(std::string v) && {
    return set(input_.os_architecture, std::move(v));
  }
  PostMetricsInputBuilder os_version(std::string v) && {
    return set(input_.os_version, std::move(v));
  }
  PostMetricsInputBuilder parent_product(std::string v) && {
    return set(input_.parent_product, std::move(v));
  }
  PostMetricsInputBuilder parent_product_version(std::string v) && {
    return set(input_.parent_product_version, std::move(v));
  }
  // Appends one datum; datums keep the order they were appended in.
  PostMetricsInputBuilder metric_data(MetricDatum datum) && {
    if (!input_.metric_data) input_.metric_data.emplace();
    input_.metric_data->push_back(std::move(datum));
    return std::move(*this);
  }
  // Building an input never fails: no field is required.
  PostMetricsInput build() && { return std::move(input_); }

 private:
  template <class T, class V>
  PostMetricsInputBuilder set(std::optional<T>& field, V&& v) {
    field = std::forward<V>(v);
    return std::move(*this);
  }
  PostMetricsInput input_;
};

struct PostMetricsOutput {
  std::optional<std::string> _request_id;
  bool operator==(const PostMetricsOutput&) const = default;
  friend bool debug_fmt(debug_render::Formatter& f, const PostMetricsOutput& o) {
    return f.debug_struct("PostMetricsOutput").field("_request_id", o._request_id).finish();
  }
};

}  // namespace olvex_toolkit_telemetry_client::types
