/*
 * Gives ticks on fixed marks one period apart, skipping marks already missed.
 */
#include "platform_async/interval.hpp"

#include "platform_async/sleep.hpp"

namespace platform_async {

// A period of zero or less becomes one clock unit, as `next_deadline` divides by it.
Interval::Interval(clock::duration period, std::shared_ptr<Clock> time)
    : clock_(std::move(time)),
      period_(period > clock::duration::zero() ? period : clock::duration(1)),
      next_(clock_->now()) {}

Interval::clock::time_point Interval::next_deadline(clock::time_point due, clock::duration period,
                                                    clock::time_point now) {
  const auto next = due + period;
  if (now < next) return next;
  const auto missed = (now - due) / period;  // whole periods behind
  // With due 0s, period 5s and now 12s, two are missed and 15s is next.
  return due + period * (missed + 1);
}

boost::asio::awaitable<Interval::clock::time_point> Interval::tick() {
  co_await sleep_until(clock_, next_);
  const auto due = next_;
  next_ = next_deadline(due, period_, clock_->now());
  co_return due;
}

}  // namespace platform_async
