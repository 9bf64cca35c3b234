#pragma once

// Call metrics: a runtime plugin that creates two duration histograms on the process-wide
// telemetry provider and installs `MetricsInterceptor`, which times each operation call
// and each of its attempts with its own time source (never the runtime components' one)
// and records the durations in seconds with the service and operation names as
// attributes. Building the plugin fails without a scope; without a time source it times
// with the system clock.

#include <base_error/result.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "debug_render/debug_render.hpp"
#include "tazu_vorlin_async/time.hpp"
#include "tazu_vorlin_observability/observability.hpp"
#include "tazu_vorlin_runtime_api/client/interceptors.hpp"
#include "tazu_vorlin_runtime_api/client/orchestrator.hpp"
#include "tazu_vorlin_runtime_api/client/runtime_plugin.hpp"
#include "tazu_vorlin_types/config_bag.hpp"

namespace tazu_vorlin_runtime::client::metrics {

using tazu_vorlin_async::time::SharedTimeSource;
using tazu_vorlin_async::time::SystemTime;
using tazu_vorlin_runtime_api::client::orchestrator::Metadata;

// The two histograms, stored in the plugin's layer.
struct OperationTelemetry {
  using Storable = tazu_vorlin_types::config_bag::storable::ReplaceMode<OperationTelemetry>;
  std::shared_ptr<tazu_vorlin_observability::Histogram> operation_duration;
  std::shared_ptr<tazu_vorlin_observability::Histogram> attempt_duration;
  friend bool debug_fmt(debug_render::Formatter& f, const OperationTelemetry&) {
    return f.write("OperationTelemetry");
  }
};

// The measurements of one operation, in its interceptor-state layer.
struct MeasurementsContainer {
  using Storable = tazu_vorlin_types::config_bag::storable::ReplaceMode<MeasurementsContainer>;
  SystemTime call_start;
  std::uint32_t attempts = 0;
  SystemTime attempt_start;
  friend bool debug_fmt(debug_render::Formatter& f, const MeasurementsContainer& m) {
    return f.debug_struct("MeasurementsContainer")
        .field("call_start", m.call_start.time_since_epoch())
        .field("attempts", m.attempts)
        .field("attempt_start", m.attempt_start.time_since_epoch())
        .finish();
  }
};

// "rpc.service" and "rpc.method" from the bag's `Metadata`, or nothing without one.
std::optional<tazu_vorlin_observability::Attributes> get_attrs_from_cfg(
    const tazu_vorlin_types::config_bag::ConfigBag& bag);

class MetricsInterceptor final : public tazu_vorlin_runtime_api::client::interceptors::Intercept {
 public:
  explicit MetricsInterceptor(SharedTimeSource time_source)
      : time_source_(std::move(time_source)) {}
  bool fmt_debug(debug_render::Formatter& f) const override {
    return f.debug_struct("MetricsInterceptor").field("time_source", time_source_).finish();
  }
  std::string_view name() const override { return "MetricsInterceptor"; }

  using ConfigBag = tazu_vorlin_types::config_bag::ConfigBag;
  using RuntimeComponents = tazu_vorlin_runtime_api::client::runtime_components::RuntimeComponents;
  tazu_vorlin_runtime_api::client::interceptors::HookResult read_before_execution(
      const tazu_vorlin_runtime_api::client::interceptors::
          BeforeSerializationInterceptorContextRef&,
      ConfigBag& bag) const override;
  tazu_vorlin_runtime_api::client::interceptors::HookResult read_before_attempt(
      const tazu_vorlin_runtime_api::client::interceptors::BeforeTransmitInterceptorContextRef&,
      const RuntimeComponents&, ConfigBag& bag) const override;
  tazu_vorlin_runtime_api::client::interceptors::HookResult read_after_attempt(
      const tazu_vorlin_runtime_api::client::interceptors::FinalizerInterceptorContextRef&,
      const RuntimeComponents&, ConfigBag& bag) const override;
  tazu_vorlin_runtime_api::client::interceptors::HookResult read_after_execution(
      const tazu_vorlin_runtime_api::client::interceptors::FinalizerInterceptorContextRef&,
      const RuntimeComponents&, ConfigBag& bag) const override;

 private:
  SharedTimeSource time_source_;
};

class MetricsRuntimePlugin final
    : public tazu_vorlin_runtime_api::client::runtime_plugin::RuntimePlugin {
 public:
  MetricsRuntimePlugin(std::string_view scope, SharedTimeSource time_source,
                       std::optional<Metadata> metadata)
      : scope_(scope), time_source_(std::move(time_source)), metadata_(std::move(metadata)) {}

  std::optional<tazu_vorlin_types::config_bag::FrozenLayer> config() const override;
  tazu_vorlin_runtime_api::client::runtime_plugin::ComponentsContribution runtime_components(
      const tazu_vorlin_runtime_api::client::runtime_components::RuntimeComponentsBuilder&)
      const override;
  bool fmt_debug(debug_render::Formatter& f) const override {
    return f.debug_struct("MetricsRuntimePlugin")
        .field("scope", scope_)
        .field("time_source", time_source_)
        .field("metadata", metadata_)
        .finish();
  }
  const SharedTimeSource& time_source() const { return time_source_; }

 private:
  std::string_view scope_;  // static text
  SharedTimeSource time_source_;
  std::optional<Metadata> metadata_;
};

class MetricsRuntimePluginBuilder {
 public:
  // `scope` is static text (the client's package name, a provider's module path).
  MetricsRuntimePluginBuilder with_scope(std::string_view scope) && {
    scope_ = scope;
    return std::move(*this);
  }
  // Stores `source` in a new shared handle, replacing the one stored before.
  template <std::derived_from<tazu_vorlin_async::time::TimeSource> T>
  MetricsRuntimePluginBuilder with_time_source(T source) && {
    time_source_.emplace(SharedTimeSource::make(std::move(source)));
    return std::move(*this);
  }
  MetricsRuntimePluginBuilder with_time_source(SharedTimeSource source) && {
    time_source_.emplace(std::move(source));
    return std::move(*this);
  }
  MetricsRuntimePluginBuilder with_metadata(Metadata metadata) && {
    metadata_ = std::move(metadata);
    return std::move(*this);
  }
  // Fails with "Scope is required for MetricsRuntimePlugin." without a scope.
  [[nodiscard]] base_error::Result<MetricsRuntimePlugin, tazu_vorlin_types::error::BoxError>
  build() &&;

 private:
  std::optional<std::string_view> scope_;
  std::optional<SharedTimeSource> time_source_;
  std::optional<Metadata> metadata_;
};

}  // namespace tazu_vorlin_runtime::client::metrics
