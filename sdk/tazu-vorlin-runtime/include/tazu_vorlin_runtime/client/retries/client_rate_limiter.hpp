#pragma once

// The adaptive client-side rate limiter of a retry partition. It stays out of the way until
// the service first answers with a throttling error; from then on it keeps a bucket of
// fractional capacity whose refill rate follows the CUBIC curve: down to 70 % of the rate
// in use at every throttling answer, growing back along a cubic of the time since, never
// above twice the measured send rate. Each send is charged its cost at once; when the
// capacity does not cover it, the caller is told how long to wait. Times are seconds since
// the Unix epoch, as the operation's time source gives them. Copies share one state.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "debug_render/debug_render.hpp"

namespace tazu_vorlin_runtime::client::retries::client_rate_limiter {

enum class SendReason : std::uint8_t {
  Retry,           // costs 5
  ThrottledRetry,  // a retry after a throttling error; costs 10
  InitialRequest,  // costs 1
};

struct Inner {
  std::optional<double> last_refill_time;
  double fill_rate = 0.0;
  double max_capacity = 0.0;
  double current_capacity = 0.0;
  double measured_tx_rate = 0.5;
  double rate_bucket_start = 0.0;
  std::uint64_t requests_in_bucket = 0;
  double rate_at_last_throttle = 0.0;
  double last_throttle_time = 0.0;
  bool throttling_enabled = false;

  // The steps of the limiter, each under the limiter's lock. Adds what the fill rate gave
  // since the last refill (at most up to `max_capacity`) and notes the time.
  void refill(double seconds_since_unix_epoch);
  // Turns throttling on (the first time, with its debug event).
  void enable_token_bucket();
  // Sets the fill rate and capacity from `new_rate`, capped at twice the measured send rate
  // (at least 0.5 per second and a capacity of 1), refilling first.
  void update_bucket_refill_rate(double seconds_since_unix_epoch, double new_rate);
};

class ClientRateLimiter {
 public:
  explicit ClientRateLimiter(double seconds_since_unix_epoch);

  // Nothing, or how long to wait before this send; the cost is charged either way once the
  // limiter is throttling.
  std::optional<std::chrono::nanoseconds> acquire_permission_to_send_a_request(
      double seconds_since_unix_epoch, SendReason reason) const;
  // Records one answer; a throttling answer turns throttling on.
  void update_rate_limiter(double seconds_since_unix_epoch, bool is_throttling) const;

  // A copy of the state, for tests and diagnostics.
  Inner state() const;
  // Replaces the state (tests set up a starting point with it).
  void set_state(const Inner& inner) const;

  friend bool debug_fmt(debug_render::Formatter& f, const ClientRateLimiter& l);

 private:
  struct Shared {
    mutable std::mutex mutex;
    Inner inner;
  };
  std::shared_ptr<Shared> shared_;
};

}  // namespace tazu_vorlin_runtime::client::retries::client_rate_limiter
