#pragma once

// The race of a piece of work against a timer. The work always comes first: whenever it
// has finished by the time the race is decided, its output is the result, even when the
// timer elapsed in the same instant. Otherwise, once the timer elapses, the work is
// cancelled at its suspension point and runs nothing after it (the SDK runtime checks for
// the cancellation after each of its suspension points, see now_or_later.hpp), and the
// result is `TimedOutError`. The work's own failures are part of its output.
//
// Both run on the awaiting coroutine's executor (in the async runtime: the task's strand),
// so the work and the timer never run at the same time.

#include <base_error/result.hpp>
#include <boost/asio/awaitable.hpp>
#include <type_traits>
#include <utility>
#include <variant>

#include "platform_async/race.hpp"
#include "tazu_vorlin_async/rt/sleep.hpp"
#include "tazu_vorlin_types/error/error_object.hpp"

namespace tazu_vorlin_async::future::timeout {

class TimedOutError final : public tazu_vorlin_types::error::ErrorObject {
 public:
  bool fmt_display(debug_render::Formatter& f) const override { return f.write("timed out"); }
  bool fmt_debug(debug_render::Formatter& f) const override { return f.write("TimedOutError"); }
};

template <class T>
using TimeoutOutput =
    base_error::Result<std::conditional_t<std::is_void_v<T>, std::monostate, T>, TimedOutError>;

// Runs `value` against `sleep`.
template <class T>
boost::asio::awaitable<TimeoutOutput<T>> timeout(boost::asio::awaitable<T> value,
                                                 rt::sleep::Sleep sleep) {
  // Named first: g++ 12 may destroy a temporary of a co_await expression twice.
  auto racing = platform_async::race(std::move(value), std::move(sleep).await(),
                                     platform_async::RaceBias::First);
  auto raced = co_await std::move(racing);
  if (raced.index() == 0) co_return std::move(std::get<0>(raced));
  co_return std::unexpected(TimedOutError{});
}

}  // namespace tazu_vorlin_async::future::timeout
