#include "platform_async/interval.hpp"

#include <boost/asio/use_awaitable.hpp>

namespace platform_async {

Interval::Interval(const boost::asio::any_io_executor& ex, clock::duration period)
    : timer_(ex), period_(period > clock::duration::zero() ? period : clock::duration(1)), next_(clock::now()) {}

Interval::clock::time_point Interval::next_deadline(clock::time_point due, clock::duration period,
                                                    clock::time_point now) {
  const auto next = due + period;
  if (now < next) return next;
  const auto missed = (now - due) / period;  // whole periods behind
  return due + period * (missed + 1);
}

boost::asio::awaitable<Interval::clock::time_point> Interval::tick() {
  timer_.expires_at(next_);
  co_await timer_.async_wait(boost::asio::use_awaitable);
  const auto due = next_;
  next_ = next_deadline(due, period_, clock::now());
  co_return due;
}

}  // namespace platform_async
