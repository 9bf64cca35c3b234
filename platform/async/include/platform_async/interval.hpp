// A repeating timer whose first tick is due at once. Missed ticks are skipped: a tick
// observed late is delivered once, and the next one is due at the next multiple of the
// period counted from the first tick, so a stalled task never gets a burst of ticks.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>

namespace platform_async {

class Interval {
 public:
  using clock = std::chrono::steady_clock;

  Interval(const boost::asio::any_io_executor& ex, clock::duration period);

  // Waits for the next tick and returns the time it was due. Cancellable; a cancelled wait
  // leaves the schedule as it was.
  boost::asio::awaitable<clock::time_point> tick();

  clock::duration period() const { return period_; }

  // The schedule: the deadline after the tick due at `due`, when that tick was observed at
  // `now`.
  static clock::time_point next_deadline(clock::time_point due, clock::duration period, clock::time_point now);

 private:
  boost::asio::steady_timer timer_;
  clock::duration period_;
  clock::time_point next_;
};

}  // namespace platform_async
