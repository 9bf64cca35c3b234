/*
 * Keeps the process-wide telemetry provider behind a reader-writer lock and builds the no-op
 * objects. Readers try the lock and report failure instead of waiting, so taking a measurement
 * cannot stall behind a writer, while a writer waits its turn. The pointer is copied out under the
 * lock and used after it is released.
 */
#include "tazu_vorlin_observability/observability.hpp"

#include <base_error/result.hpp>
#include <mutex>

namespace tazu_vorlin_observability {

namespace {

// What the slot holds: the current provider.
struct GlobalTelemetryProvider {
  std::shared_ptr<const TelemetryProvider> telemetry_provider;
};

// The process-wide slot, a reader-writer lock around the provider.
struct GlobalTelemetryProviderSlot {
  std::shared_mutex lock;
  GlobalTelemetryProvider value;
};

// The slot, built on first use with a provider that records nothing; concurrent first callers
// wait for the one that builds it.
GlobalTelemetryProviderSlot& GLOBAL_TELEMETRY_PROVIDER() {
  // The mutex can be neither copied nor moved, so the empty braces construct it in place; the
  // second pair fills the value, which means readers find a provider from the first call on.
  static GlobalTelemetryProviderSlot slot{
      {}, {std::make_shared<const TelemetryProvider>(TelemetryProvider::noop())}};
  return slot;
}

}  // namespace

TelemetryProvider TelemetryProvider::noop() {
  return TelemetryProvider(std::make_shared<NoopMeterProvider>());
}

std::shared_mutex& global_telemetry_provider_lock() { return GLOBAL_TELEMETRY_PROVIDER().lock; }

base_error::Result<std::shared_ptr<const TelemetryProvider>, ObservabilityError>
get_telemetry_provider() {
  auto& slot = GLOBAL_TELEMETRY_PROVIDER();
  std::shared_lock lock(slot.lock, std::try_to_lock);
  if (!lock.owns_lock()) {
    return std::unexpected(ObservabilityError(
        std::make_unique<GlobalTelemetryProviderError>("Failed to get global TelemetryProvider")));
  }
  // The copy is made before the shared lock is released at return. It keeps the caller's provider
  // alive even if a writer replaces the slot's pointer right afterwards.
  return slot.value.telemetry_provider;
}

// The pointer is stored without a null check, so callers must pass a real provider. The calling
// thread must not already hold the slot's lock, since the mutex is not recursive. Provider objects
// obtained earlier stay in use by their holders.
void set_telemetry_provider(std::shared_ptr<const TelemetryProvider> provider) {
  auto& slot = GLOBAL_TELEMETRY_PROVIDER();
  std::unique_lock lock(slot.lock);
  slot.value.telemetry_provider = std::move(provider);
}

std::shared_ptr<ProvideInstrument> NoopMeterProvider::get_meter(std::string_view,
                                                                const Attributes*) const {
  return std::make_shared<NoopMeter>();
}

// The builder is destroyed when the call ends, and its reference to the callback goes with it;
// nothing here invokes the function.
std::shared_ptr<AsyncMeasure<double>> NoopMeter::create_gauge(
    AsyncInstrumentBuilder<double>) const {
  return std::make_shared<NoopAsyncMeasurement<double>>();
}
std::shared_ptr<UpDownCounter> NoopMeter::create_up_down_counter(InstrumentBuilder) const {
  return std::make_shared<NoopUpDownCounter>();
}
std::shared_ptr<AsyncMeasure<std::int64_t>> NoopMeter::create_async_up_down_counter(
    AsyncInstrumentBuilder<std::int64_t>) const {
  return std::make_shared<NoopAsyncMeasurement<std::int64_t>>();
}
std::shared_ptr<MonotonicCounter> NoopMeter::create_monotonic_counter(InstrumentBuilder) const {
  return std::make_shared<NoopMonotonicCounter>();
}
std::shared_ptr<AsyncMeasure<std::uint64_t>> NoopMeter::create_async_monotonic_counter(
    AsyncInstrumentBuilder<std::uint64_t>) const {
  return std::make_shared<NoopAsyncMeasurement<std::uint64_t>>();
}
std::shared_ptr<Histogram> NoopMeter::create_histogram(InstrumentBuilder) const {
  return std::make_shared<NoopHistogram>();
}

}  // namespace tazu_vorlin_observability
