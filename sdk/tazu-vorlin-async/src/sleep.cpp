#include "tazu_vorlin_async/rt/sleep.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "tazu_vorlin_async/future/now_or_later.hpp"

namespace tazu_vorlin_async {

namespace rt::sleep {

namespace {

boost::asio::awaitable<void> sleep_until(std::chrono::steady_clock::time_point deadline) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, deadline);
  co_await timer.async_wait(boost::asio::use_awaitable);
}

}  // namespace

Sleep RuntimeSleep::sleep(Duration duration) const {
  // The deadline is fixed here, at the call; the timer is made when the sleep is awaited.
  return Sleep(sleep_until(std::chrono::steady_clock::now() + duration));
}

}  // namespace rt::sleep

namespace future {

boost::asio::awaitable<void> stop_if_cancelled() {
  auto state = co_await boost::asio::this_coro::cancellation_state;
  if (state.cancelled() != boost::asio::cancellation_type::none) {
    throw boost::system::system_error(boost::asio::error::operation_aborted);
  }
}

}  // namespace future

}  // namespace tazu_vorlin_async
