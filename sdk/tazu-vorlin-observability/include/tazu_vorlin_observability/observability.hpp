/*
 * Defines the path a measurement takes: a TelemetryProvider hands out its ProvideMeter, which
 * gives a ProvideInstrument for a scope, which in turn creates an instrument from a builder. The
 * Noop classes implement these interfaces with empty recording methods, so callers need no special
 * case when nothing is collected. Fetching the provider can fail, and ObservabilityError then
 * wraps the cause. Objects are handed out through shared_ptr, while builders, attributes and
 * contexts refer to others by plain, non-owning pointers.
 */
#pragma once

// The metrics facade of the SDK runtime: meters and instruments behind interfaces, a
// process-wide slot holding the telemetry provider, and no-op implementations. Nothing in
// the program replaces the provider, so every measurement is discarded; the facade is
// still callable from any thread and costs next to nothing.

#include <base_error/result.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>

#include "debug_render/debug_render.hpp"
#include "tazu_vorlin_types/error/error_object.hpp"

namespace tazu_vorlin_observability {

using AttributeValue = std::variant<std::int64_t, double, std::string, bool>;

// Holds at most one value per key, in no defined order. It has no lock of its own, so an instance
// that several threads change needs outside synchronization.
class Attributes {
 public:
  // Stores the value under an owned copy of the key, replacing an earlier one.
  void set(std::string_view key, AttributeValue value) {
    attrs_.insert_or_assign(std::string(key), std::move(value));
  }
  // Returns null for an unknown key. The pointer refers into the map: adding other keys leaves it
  // valid, but setting the same key again changes the value it points to, and it must not outlive
  // this object. Each lookup builds a temporary string for the key.
  const AttributeValue* get(std::string_view key) const {
    auto it = attrs_.find(std::string(key));
    return it == attrs_.end() ? nullptr : &it->second;
  }
  std::size_t size() const { return attrs_.size(); }

 private:
  std::unordered_map<std::string, AttributeValue> attrs_;
};

// Always absent in this program.
struct Context {};

// Takes single observations, such as the duration of one call. Both pointers are optional and may
// be null, here and in the other instruments, so an implementation has to test them before use.
class Histogram {
 public:
  virtual ~Histogram() = default;
  virtual void record(double value, const Attributes* attributes, const Context* context) = 0;
};
// The value is a signed change, not a total: adding -1 takes back an earlier 1.
class UpDownCounter {
 public:
  virtual ~UpDownCounter() = default;
  virtual void add(std::int64_t value, const Attributes* attributes, const Context* context) = 0;
};
// The unsigned parameter is what keeps the total from going down. A negative argument would
// convert to a huge positive one, so callers must not pass differences that can fall below zero.
class MonotonicCounter {
 public:
  virtual ~MonotonicCounter() = default;
  virtual void add(std::uint64_t value, const Attributes* attributes, const Context* context) = 0;
};
// An instrument of this kind is passed to the callback of its builder, which can record through
// it. It is instantiated here with double for gauges, int64_t for up-down counters and uint64_t
// for monotonic counters.
template <class T>
class AsyncMeasure {
 public:
  virtual ~AsyncMeasure() = default;
  virtual void record(T value, const Attributes* attributes, const Context* context) = 0;
  virtual void stop() = 0;
};

// Declared ahead because the builders point to a ProvideInstrument, while its methods take those
// builders by value.
class ProvideInstrument;

// A plain aggregate that callers fill by position, so reordering the fields would silently swap
// texts such as description and units. The provider pointer does not own its target and may be
// null; an implementation that uses it must rely on the caller to keep the target alive.
struct InstrumentBuilder {
  const ProvideInstrument* provider;
  std::string name;
  std::optional<std::string> description;
  std::optional<std::string> units;
};

template <class T>
struct AsyncInstrumentBuilder {
  const ProvideInstrument* provider;
  std::string name;
  std::optional<std::string> description;
  std::optional<std::string> units;
  // Shared, so that an implementation can keep the function after the create call has returned.
  // Whatever the function captures by reference must then live as long. The pointer may be null
  // when there is nothing to call.
  std::shared_ptr<const std::function<void(AsyncMeasure<T>&)>> callback;
};

// Creates the instruments of one meter. The create methods are const and take their builders by
// value, so an implementation may move the strings out of them.
class ProvideInstrument {
 public:
  virtual ~ProvideInstrument() = default;
  virtual std::shared_ptr<AsyncMeasure<double>> create_gauge(
      AsyncInstrumentBuilder<double> builder) const = 0;
  virtual std::shared_ptr<UpDownCounter> create_up_down_counter(
      InstrumentBuilder builder) const = 0;
  virtual std::shared_ptr<AsyncMeasure<std::int64_t>> create_async_up_down_counter(
      AsyncInstrumentBuilder<std::int64_t> builder) const = 0;
  virtual std::shared_ptr<MonotonicCounter> create_monotonic_counter(
      InstrumentBuilder builder) const = 0;
  virtual std::shared_ptr<AsyncMeasure<std::uint64_t>> create_async_monotonic_counter(
      AsyncInstrumentBuilder<std::uint64_t> builder) const = 0;
  virtual std::shared_ptr<Histogram> create_histogram(InstrumentBuilder builder) const = 0;
  virtual bool fmt_debug(debug_render::Formatter& f) const = 0;
};

class ProvideMeter {
 public:
  virtual ~ProvideMeter() = default;
  virtual std::shared_ptr<ProvideInstrument> get_meter(std::string_view scope,
                                                       const Attributes* attributes) const = 0;
  virtual bool fmt_debug(debug_render::Formatter& f) const = 0;
};

// These overloads forward to the virtual method, so formatting through a base reference prints the
// concrete class, for example "NoopMeter" for a ProvideInstrument.
inline bool debug_fmt(debug_render::Formatter& f, const ProvideMeter& m) { return m.fmt_debug(f); }
inline bool debug_fmt(debug_render::Formatter& f, const ProvideInstrument& m) {
  return m.fmt_debug(f);
}

// Has no setter for its meter provider. Changing the meters in use means building a new
// TelemetryProvider and putting it into the global slot.
class TelemetryProvider {
 public:
  explicit TelemetryProvider(std::shared_ptr<ProvideMeter> meter_provider)
      : meter_provider_(std::move(meter_provider)) {}
  // A provider whose meters discard everything.
  static TelemetryProvider noop();
  // The reference is valid only while this provider lives. Copy the shared_ptr to keep the meter
  // provider for longer.
  const std::shared_ptr<ProvideMeter>& meter_provider() const { return meter_provider_; }

 private:
  std::shared_ptr<ProvideMeter> meter_provider_;
};

class GlobalTelemetryProviderError final : public tazu_vorlin_types::error::ErrorObject {
 public:
  explicit GlobalTelemetryProviderError(std::string_view reason) : reason_(reason) {}
  bool fmt_display(debug_render::Formatter& f) const override {
    return f.write("GlobalTelemetryProviderError: ") && f.write(reason_);
  }
  bool fmt_debug(debug_render::Formatter& f) const override {
    return f.debug_struct("GlobalTelemetryProviderError").field("reason", reason_).finish();
  }

 private:
  // Only a view is stored, so a reason built at run time would dangle once its buffer is gone.
  std::string_view reason_;  // static text
};

// Its display text is that of the source alone, so the wrapper shows only in the debug form.
// Formatting for display dereferences the source, which must therefore not be null.
class ObservabilityError final : public tazu_vorlin_types::error::ErrorObject {
 public:
  explicit ObservabilityError(tazu_vorlin_types::error::BoxError source)
      : source_(std::move(source)) {}
  bool fmt_display(debug_render::Formatter& f) const override { return source_->fmt_display(f); }
  bool fmt_debug(debug_render::Formatter& f) const override {
    return f.debug_struct("ObservabilityError").field("source", source_).finish();
  }
  // Lends the cause without giving up ownership; the pointer is valid as long as this error keeps
  // it.
  const ErrorObject* source() const override { return source_.get(); }

 private:
  tazu_vorlin_types::error::BoxError source_;
};

// The current provider, without waiting: when a writer holds the slot the call fails at
// once with "Failed to get global TelemetryProvider".
[[nodiscard]] base_error::Result<std::shared_ptr<const TelemetryProvider>, ObservabilityError>
get_telemetry_provider();

// Replaces the provider (waits for readers). Nothing in the program calls it; it exists
// for a future exporter and for tests.
void set_telemetry_provider(std::shared_ptr<const TelemetryProvider> provider);

// The slot's lock, exposed so that tests can hold it for writing.
std::shared_mutex& global_telemetry_provider_lock();

class NoopMeterProvider final : public ProvideMeter {
 public:
  std::shared_ptr<ProvideInstrument> get_meter(std::string_view scope,
                                               const Attributes* attributes) const override;
  bool fmt_debug(debug_render::Formatter& f) const override { return f.write("NoopMeterProvider"); }
};

// Ignores its builders and returns a new no-op instrument for each request. It has no fields, so
// sharing it between threads needs no lock.
class NoopMeter final : public ProvideInstrument {
 public:
  std::shared_ptr<AsyncMeasure<double>> create_gauge(
      AsyncInstrumentBuilder<double> builder) const override;
  std::shared_ptr<UpDownCounter> create_up_down_counter(InstrumentBuilder builder) const override;
  std::shared_ptr<AsyncMeasure<std::int64_t>> create_async_up_down_counter(
      AsyncInstrumentBuilder<std::int64_t> builder) const override;
  std::shared_ptr<MonotonicCounter> create_monotonic_counter(
      InstrumentBuilder builder) const override;
  std::shared_ptr<AsyncMeasure<std::uint64_t>> create_async_monotonic_counter(
      AsyncInstrumentBuilder<std::uint64_t> builder) const override;
  std::shared_ptr<Histogram> create_histogram(InstrumentBuilder builder) const override;
  bool fmt_debug(debug_render::Formatter& f) const override { return f.write("NoopMeter"); }
};

// The recording overrides here and below have empty bodies, so their arguments, null or not, are
// not looked at.
class NoopHistogram final : public Histogram {
 public:
  void record(double, const Attributes*, const Context*) override {}
};
class NoopUpDownCounter final : public UpDownCounter {
 public:
  void add(std::int64_t, const Attributes*, const Context*) override {}
};
class NoopMonotonicCounter final : public MonotonicCounter {
 public:
  void add(std::uint64_t, const Attributes*, const Context*) override {}
};
template <class T>
class NoopAsyncMeasurement final : public AsyncMeasure<T> {
 public:
  void record(T, const Attributes*, const Context*) override {}
  void stop() override {}
};

inline bool debug_fmt(debug_render::Formatter& f, const NoopHistogram&) {
  return f.write("NoopHistogram");
}
inline bool debug_fmt(debug_render::Formatter& f, const NoopUpDownCounter&) {
  return f.write("NoopUpDownCounter");
}
inline bool debug_fmt(debug_render::Formatter& f, const NoopMonotonicCounter&) {
  return f.write("NoopMonotonicCounter");
}
template <class T>
bool debug_fmt(debug_render::Formatter& f, const NoopAsyncMeasurement<T>&) {
  // The text is the same for each T, so the debug output does not tell a double gauge from an
  // integer counter.
  return f.debug_tuple("NoopAsyncMeasurement")
      .field(debug_render::Verbatim{"PhantomData"})
      .finish();
}

}  // namespace tazu_vorlin_observability
