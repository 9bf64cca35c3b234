/*
 * Checks that a close signal reaches its receivers once fired, that they learn when the last
 * sender is gone, and that a wait cancelled by a race does not use the signal up. Tests that wake
 * parked tasks poll `waiting()` first, so that the event meets waits already under way.
 */
#include "platform_async/close_signal.hpp"

#include <gtest/gtest.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <chrono>
#include <test_support/wait.hpp>
#include <thread>
#include <vector>

#include "platform_async/race.hpp"
#include "platform_async/runtime.hpp"

namespace platform_async {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

asio::awaitable<CloseReason> wait_on(CloseReceiver rx) { co_return co_await rx.wait(); }

TEST(CloseSignal, FiringWakesEveryReceiver) {
  Runtime rt({.workers = 4});
  CloseSender tx;
  std::vector<JoinHandle<CloseReason>> waiters;
  for (int i = 0; i < 8; ++i) waiters.push_back(rt.spawn(wait_on(tx.subscribe())));
  ASSERT_TRUE(test_support::wait_until([&] { return tx.waiting() == 8; }));
  for (auto& w : waiters) EXPECT_FALSE(w.is_finished());
  EXPECT_TRUE(tx.fire());
  EXPECT_FALSE(tx.fire()) << "the signal fires once";
  for (auto& w : waiters) {
    auto r = w.wait();
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r, CloseReason::Fired);
  }
}

TEST(CloseSignal, ReportsWhenNoSignalCanComeAnyMore) {
  Runtime rt({.workers = 2});
  std::optional<CloseSender> tx(std::in_place);
  // A copy is a sender in its own right; the optionals let the test end each one at a chosen
  // moment.
  std::optional<CloseSender> second = *tx;
  auto waiter = rt.spawn(wait_on(tx->subscribe()));
  ASSERT_TRUE(test_support::wait_until([&] { return second->waiting() == 1; }));
  tx.reset();
  EXPECT_EQ(second->waiting(), 1u) << "a second sender could still fire";
  EXPECT_FALSE(waiter.is_finished());
  second.reset();
  auto r = waiter.wait();
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, CloseReason::SendersGone);
}

TEST(CloseSignal, AWaitThatLosesARaceLeavesTheSignalForTheNext) {
  Runtime rt({.workers = 2});
  CloseSender tx;
  auto result =
      rt.block_on([](CloseSender tx) -> asio::awaitable<std::pair<std::size_t, std::size_t>> {
        auto rx = tx.subscribe();
        auto ex = co_await asio::this_coro::executor;
        asio::steady_timer t(ex, 5ms);
        // Nothing has fired yet, so the 5 ms timer wins with index 1 and the wait on the signal is
        // cancelled.
        auto first = co_await race(rx.wait(), t.async_wait(asio::use_awaitable));
        tx.fire();
        asio::steady_timer never(ex, 1h);
        auto second = co_await race(rx.wait(), never.async_wait(asio::use_awaitable));
        // The same timer can be awaited again, as losing the last race cancelled the wait and not
        // the timer.
        auto third = co_await race(rx.wait(), never.async_wait(asio::use_awaitable));
        co_return std::pair{first.index(), second.index() + third.index()};
      }(tx));
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->first, 1u);
  // The sum is zero just when the signal, at index 0, won both races.
  EXPECT_EQ(result->second, 0u) << "the fired signal is seen by every later wait";
}

}  // namespace
}  // namespace platform_async
