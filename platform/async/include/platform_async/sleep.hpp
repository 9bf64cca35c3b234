// Sleeping on a Clock (clock.hpp): on the real clock a steady timer, on a manual clock a
// wait that the clock's `advance` completes. Both are cancellable like a timer wait: a
// cancelled sleep ends with boost::asio::error::operation_aborted, so they race like any
// other wait (race.hpp).
#pragma once

#include <boost/asio/awaitable.hpp>

#include "platform_async/clock.hpp"

namespace platform_async {

// Completes once `clock` has reached `deadline` (at once when it has).
boost::asio::awaitable<void> sleep_until(std::shared_ptr<Clock> clock, Clock::time_point deadline);

// Completes after `duration` of `clock`'s time.
boost::asio::awaitable<void> sleep_for(std::shared_ptr<Clock> clock, Clock::duration duration);

// The deadline `timeout` after `now`; a limit of more than thirty years is as good as none
// and saturates there instead of overflowing into the past.
Clock::time_point deadline_after(Clock::time_point now, std::chrono::nanoseconds timeout);

}  // namespace platform_async
