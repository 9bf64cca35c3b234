/*
 * Measures how long a client call and its attempts take and records both in seconds to histograms.
 * The plugin's config layer carries the histograms and the optional metadata, while the
 * interceptor keeps its start times and attempt count in the bag's interceptor state, as its hooks
 * are const. read_before_execution has to run first, because the attempt hooks work on the entry
 * it stores. When the entry, the histograms or the metadata are missing, or the clock went
 * backwards, the measurement is skipped and the hook still returns its plain result.
 */
#include "tazu_vorlin_runtime/client/metrics.hpp"

#include <base_error/result.hpp>
#include <chrono>
#include <utility>

#include "tazu_vorlin_runtime_api/client/runtime_components.hpp"

namespace tazu_vorlin_runtime::client::metrics {

namespace {

namespace api = tazu_vorlin_runtime_api::client;
namespace obs = tazu_vorlin_observability;
using api::interceptors::HookResult;
using tazu_vorlin_types::config_bag::ConfigBag;

// Seconds between two readings, or nothing when the clock went backwards.
std::optional<double> seconds_between(SystemTime start, SystemTime end) {
  if (end < start) return std::nullopt;
  const auto elapsed = end - start;
  // Whole seconds and the rest are converted apart: 2.5 s gives 2 and 500000000 ns, so 2 + 0.5.
  const auto whole = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed - whole);
  return static_cast<double>(whole.count()) + static_cast<double>(nanos.count()) / 1e9;
}

}  // namespace

// Gives nothing when the bag holds no Metadata, and then both recording hooks skip their
// measurement.
std::optional<obs::Attributes> get_attrs_from_cfg(const ConfigBag& bag) {
  const auto* metadata = bag.load<Metadata>();
  if (metadata == nullptr) return std::nullopt;
  obs::Attributes attrs;
  attrs.set("rpc.service", metadata->service);
  attrs.set("rpc.method", metadata->operation);
  return attrs;
}

HookResult MetricsInterceptor::read_before_execution(
    const api::interceptors::BeforeSerializationInterceptorContextRef&, ConfigBag& bag) const {
  // The attempt count starts at zero and the attempt start is a placeholder that
  // read_before_attempt overwrites before read_after_attempt reads it.
  bag.interceptor_state().store_put(MeasurementsContainer{time_source_.now(), 0, SystemTime{}});
  return {};
}

HookResult MetricsInterceptor::read_before_attempt(
    const api::interceptors::BeforeTransmitInterceptorContextRef&, const RuntimeComponents&,
    ConfigBag& bag) const {
  const auto* stored = bag.load<MeasurementsContainer>();
  if (stored == nullptr) return {};
  // The bag hands out a const entry, so it is copied, changed and stored again. The copy carries
  // call_start along, which read_after_execution still needs; the first attempt becomes number 1.
  MeasurementsContainer next = *stored;
  next.attempts += 1;
  next.attempt_start = time_source_.now();
  bag.interceptor_state().store_put(std::move(next));
  return {};
}

HookResult MetricsInterceptor::read_after_attempt(
    const api::interceptors::FinalizerInterceptorContextRef&, const RuntimeComponents&,
    ConfigBag& bag) const {
  // The clock is read before the lookups, so that their time does not count towards the attempt.
  const auto now = time_source_.now();
  const auto* measurements = bag.load<MeasurementsContainer>();
  const auto* telemetry = bag.load<OperationTelemetry>();
  if (measurements == nullptr || telemetry == nullptr) return {};
  const auto elapsed = seconds_between(measurements->attempt_start, now);
  auto attrs = get_attrs_from_cfg(bag);
  if (!elapsed || !attrs) return {};
  attrs->set("attempt", static_cast<std::int64_t>(measurements->attempts));
  telemetry->attempt_duration->record(*elapsed, &*attrs, nullptr);
  return {};
}

HookResult MetricsInterceptor::read_after_execution(
    const api::interceptors::FinalizerInterceptorContextRef&, const RuntimeComponents&,
    ConfigBag& bag) const {
  const auto* measurements = bag.load<MeasurementsContainer>();
  const auto* telemetry = bag.load<OperationTelemetry>();
  if (measurements == nullptr || telemetry == nullptr) return {};
  auto attrs = get_attrs_from_cfg(bag);
  if (!attrs) return {};
  // Counted from call_start, so the value spans the attempts and whatever passes between them.
  const auto elapsed = seconds_between(measurements->call_start, time_source_.now());
  if (!elapsed) return {};
  telemetry->operation_duration->record(*elapsed, &*attrs, nullptr);
  return {};
}

std::optional<tazu_vorlin_types::config_bag::FrozenLayer> MetricsRuntimePlugin::config() const {
  auto provider = obs::get_telemetry_provider();
  // Without a provider there is no layer, so the hooks find no OperationTelemetry and record
  // nothing.
  if (!provider) return std::nullopt;
  auto meter = (*provider)->meter_provider()->get_meter(scope_, nullptr);
  OperationTelemetry telemetry{
      meter->create_histogram(
          obs::InstrumentBuilder{meter.get(), "vorlin.client.call.duration",
                                 "Overall call duration (including retries and time to send or "
                                 "receive request and response body)",
                                 "s"}),
      meter->create_histogram(
          obs::InstrumentBuilder{meter.get(), "vorlin.client.call.attempt.duration",
                                 "The time it takes to connect to the service, send the request, "
                                 "and get back HTTP status code and headers "
                                 "(including time queued waiting to be sent)",
                                 "s"}),
  };
  tazu_vorlin_types::config_bag::Layer layer("Metrics");
  layer.store_put(std::move(telemetry));
  // When no metadata was given, the attributes depend on another layer of the bag having stored
  // it.
  if (metadata_) layer.store_put(*metadata_);
  return std::move(layer).freeze();
}

api::runtime_plugin::ComponentsContribution MetricsRuntimePlugin::runtime_components(
    const api::runtime_components::RuntimeComponentsBuilder&) const {
  return api::runtime_plugin::ComponentsContribution::owned(
      api::runtime_components::RuntimeComponentsBuilder("Metrics").with_interceptor(
          MetricsInterceptor(time_source_)));
}

base_error::Result<MetricsRuntimePlugin, tazu_vorlin_types::error::BoxError>
MetricsRuntimePluginBuilder::build() && {
  // The scope is the one required setting: the time source falls back to the system clock and the
  // metadata may stay unset.
  if (!scope_)
    return std::unexpected(
        tazu_vorlin_types::error::box_message("Scope is required for MetricsRuntimePlugin."));
  auto time_source = time_source_
                         ? std::move(*time_source_)
                         : SharedTimeSource::make(tazu_vorlin_async::time::SystemTimeSource{});
  return MetricsRuntimePlugin(*scope_, std::move(time_source), std::move(metadata_));
}

}  // namespace tazu_vorlin_runtime::client::metrics
