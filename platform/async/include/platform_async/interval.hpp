// A repeating timer whose first tick is due at once. Missed ticks are skipped: a tick
// observed late is delivered once, and the next one is due at the next multiple of the
// period counted from the first tick, so a stalled task never gets a burst of ticks.
// Time comes from a Clock (clock.hpp), the machine's steady clock unless one is given.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <memory>

#include "platform_async/clock.hpp"

namespace platform_async {

class Interval {
 public:
  using clock = std::chrono::steady_clock;

  explicit Interval(clock::duration period, std::shared_ptr<Clock> time = Clock::real());
  // The form that names the executor of the waiting task; the ticks need nothing of it.
  Interval(const boost::asio::any_io_executor&, clock::duration period,
           std::shared_ptr<Clock> time = Clock::real())
      : Interval(period, std::move(time)) {}

  // Waits for the next tick and returns the time it was due. Cancellable; a cancelled wait
  // leaves the schedule as it was.
  boost::asio::awaitable<clock::time_point> tick();

  clock::duration period() const { return period_; }

  // The schedule: the deadline after the tick due at `due`, when that tick was observed at
  // `now`.
  static clock::time_point next_deadline(clock::time_point due, clock::duration period,
                                         clock::time_point now);

 private:
  std::shared_ptr<Clock> clock_;
  clock::duration period_;
  clock::time_point next_;
};

}  // namespace platform_async
