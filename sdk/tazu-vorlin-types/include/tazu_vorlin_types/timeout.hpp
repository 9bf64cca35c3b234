#pragma once

// Time-out settings. Each of the four time-outs is switched off, left for an older layer
// to decide, or set to a duration. Bags keep the record in replace mode; the operation
// reads it merged across all layers (`MergeTimeoutConfig`).

#include <chrono>
#include <cstdint>
#include <optional>

#include "debug_render/debug_render.hpp"
#include "tazu_vorlin_types/config_bag.hpp"

namespace tazu_vorlin_types::timeout {

template <class T>
class CanDisable {
 public:
  enum class State : std::uint8_t { Disabled, Unset, Set };

  static CanDisable disabled() { return CanDisable(State::Disabled, {}); }
  static CanDisable unset() { return CanDisable(State::Unset, {}); }
  static CanDisable set(T value) { return CanDisable(State::Set, std::move(value)); }
  // `Set` of the value, or `Unset` without one.
  static CanDisable from_optional(std::optional<T> value) {
    return value ? set(std::move(*value)) : unset();
  }

  State state() const { return state_; }
  bool is_disabled() const { return state_ == State::Disabled; }
  bool is_unset() const { return state_ == State::Unset; }
  bool is_set() const { return state_ == State::Set; }
  // The value when set.
  std::optional<T> value() const { return is_set() ? value_ : std::optional<T>{}; }

  friend bool operator==(const CanDisable&, const CanDisable&) = default;

  friend bool debug_fmt(debug_render::Formatter& f, const CanDisable& c) {
    switch (c.state_) {
      case State::Disabled:
        return f.write("Disabled");
      case State::Unset:
        return f.write("Unset");
      case State::Set:
        break;
    }
    return f.debug_tuple("Set").field(*c.value_).finish();
  }

 private:
  CanDisable(State s, std::optional<T> v) : state_(s), value_(std::move(v)) {}
  State state_;
  std::optional<T> value_;
};

using Duration = std::chrono::nanoseconds;

struct TimeoutConfig {
  using Storable = config_bag::storable::ReplaceMode<TimeoutConfig>;

  CanDisable<Duration> connect_timeout = CanDisable<Duration>::unset();
  CanDisable<Duration> read_timeout = CanDisable<Duration>::unset();
  CanDisable<Duration> operation_timeout = CanDisable<Duration>::unset();
  CanDisable<Duration> operation_attempt_timeout = CanDisable<Duration>::unset();

  // All four time-outs unset.
  static TimeoutConfig builder() { return TimeoutConfig{}; }
  // All four time-outs switched off.
  static TimeoutConfig disabled();

  bool has_set_timeouts() const {
    return connect_timeout.is_set() || read_timeout.is_set() || operation_timeout.is_set() ||
           operation_attempt_timeout.is_set();
  }
  // Fills every unset time-out of this record from `older`.
  void take_unset_from(const TimeoutConfig& older);

  friend bool operator==(const TimeoutConfig&, const TimeoutConfig&) = default;
};

bool debug_fmt(debug_render::Formatter& f, const TimeoutConfig& c);

// Reads the time-out records of all layers, newest first, into one record: an explicit
// unset anywhere switches every time-out off; otherwise the newest record is the start,
// and as long as it sets at least one time-out, each of its unset time-outs is taken from
// the newest older record that says something about it.
struct MergeTimeoutConfig {
  using StoredType = config_bag::Value<TimeoutConfig>;
  using ReturnedType = TimeoutConfig;
  static ReturnedType merge_iter(config_bag::ItemIter<StoredType> iter);
};

}  // namespace tazu_vorlin_types::timeout
