/*
 * Checks `race`: the first to finish wins, the loser goes no further, ties are settled at random
 * or by bias, and the winner's exception reaches the caller. Timers give races with a clear
 * winner; oneshots filled beforehand give ties. Each race runs inside `block_on`, and the index of
 * the returned variant tells which side won.
 */
#include "platform_async/race.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <chrono>
#include <stdexcept>

#include "platform_async/oneshot.hpp"
#include "platform_async/runtime.hpp"

namespace platform_async {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// `ran_past` is set after the wait, so it stays false for a coroutine that is stopped while its
// timer runs.
asio::awaitable<int> after(std::chrono::milliseconds d, int value,
                           std::atomic<bool>* ran_past = nullptr) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  co_await t.async_wait(asio::use_awaitable);
  if (ran_past) ran_past->store(true);
  co_return value;
}

TEST(Race, FirstToFinishWinsAndTheLoserStopsAtItsSuspensionPoint) {
  Runtime rt({.workers = 2});
  std::atomic<bool> loser_ran_on{false};
  auto r = rt.block_on([](std::atomic<bool>* flag) -> asio::awaitable<std::variant<int, int>> {
    co_return co_await race(after(10ms, 1), after(10s, 2, flag));
  }(&loser_ran_on));
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->index(), 0u);
  EXPECT_EQ(std::get<0>(*r), 1);
  EXPECT_FALSE(loser_ran_on.load());
}

TEST(Race, BothReadyPicksEitherAtRandom) {
  Runtime rt({.workers = 1});
  auto counts = rt.block_on([]() -> asio::awaitable<std::array<int, 2>> {
    std::array<int, 2> seen{0, 0};
    // A fair choice gives about 100 wins each. The bound of 20 leaves ample room for chance, yet a
    // race that always took one side would score 200 to 0 and fail.
    for (int i = 0; i < 200; ++i) {
      auto [tx1, rx1] = oneshot<int>();
      auto [tx2, rx2] = oneshot<int>();
      (void)std::move(tx1).send(1);
      (void)std::move(tx2).send(2);
      auto r = co_await race(rx1.recv(), rx2.recv());
      ++seen[r.index()];
    }
    co_return seen;
  }());
  ASSERT_TRUE(counts.has_value());
  EXPECT_GT((*counts)[0], 20);
  EXPECT_GT((*counts)[1], 20);
}

TEST(Race, BiasedRaceTakesTheFirstWhenBothAreReady) {
  Runtime rt({.workers = 1});
  auto firsts = rt.block_on([]() -> asio::awaitable<int> {
    int first = 0;
    for (int i = 0; i < 50; ++i) {
      auto [tx1, rx1] = oneshot<int>();
      auto [tx2, rx2] = oneshot<int>();
      (void)std::move(tx2).send(2);
      (void)std::move(tx1).send(1);
      // The second value was sent first, so the order of sending cannot explain a win by the
      // first.
      auto r = co_await race(rx1.recv(), rx2.recv(), RaceBias::First);
      first += r.index() == 0 ? 1 : 0;
    }
    co_return first;
  }());
  ASSERT_TRUE(firsts.has_value());
  EXPECT_EQ(*firsts, 50);
}

TEST(Race, VoidWaitsAndTheWinnersExceptionPropagate) {
  Runtime rt({.workers = 2});
  auto r = rt.block_on([]() -> asio::awaitable<std::size_t> {
    auto ex = co_await asio::this_coro::executor;
    asio::steady_timer quick(ex, 1ms), slow(ex, 10s);
    // Waits without a result still fill a variant, so the index is all there is to check; the
    // quick timer stands second, hence 1.
    auto v =
        co_await race(slow.async_wait(asio::use_awaitable), quick.async_wait(asio::use_awaitable));
    co_return v.index();
  }());
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, 1u);

  auto failing = rt.block_on([]() -> asio::awaitable<int> {
    // The unreachable `co_return` makes this lambda a coroutine. Without it the throw would happen
    // at the call, before `race` had started.
    auto boom = []() -> asio::awaitable<int> {
      throw std::runtime_error("boom");
      co_return 0;
    };
    // The exception counts as finishing first, so it leaves `race` here and `std::get` is not
    // reached.
    auto v = co_await race(boom(), after(10s, 2));
    co_return std::get<0>(v);
  }());
  ASSERT_FALSE(failing.has_value());
  EXPECT_EQ(failing.error().what(), "boom");
}

}  // namespace
}  // namespace platform_async
