/*
 * Checks that `Places` hands out a fixed number of places, queues askers in order up to a limit,
 * and skips those that gave up. The test holds places itself through `try_take`, lets coroutines
 * line up behind them, then lets go and watches who gets in. Each coroutine keeps its place until
 * its oneshot fires or loses its sender, so the test decides when a place moves on.
 */
#include "platform_async/places.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <test_support/wait.hpp>
#include <thread>
#include <vector>

#include "platform_async/oneshot.hpp"
#include "platform_async/race.hpp"
#include "platform_async/runtime.hpp"

namespace platform_async {
namespace {

namespace asio = boost::asio;

// False covers both a task that failed or was cancelled and one that ended without a place.
bool joined_true(JoinHandle<bool>& handle) {
  auto joined = handle.wait();
  return joined.has_value() && *joined;
}

// Takes a place, notes its name in `order` and holds the place until `release` fires.
asio::awaitable<bool> take_and_hold(Places& places, int name, std::mutex& mutex,
                                    std::vector<int>& order, OneshotReceiver<int> release) {
  // The place is a local of this coroutine, so it goes back when the coroutine ends, by whichever
  // way.
  auto place = co_await places.take();
  if (!place) co_return false;
  {
    // The inner scope frees the mutex before the coroutine suspends, so it is never held across
    // the wait.
    std::lock_guard lock(mutex);
    order.push_back(name);
  }
  (void)co_await release.recv();
  co_return true;
}

TEST(Places, WaitersGetAPlaceInTheOrderTheyAsked) {
  Runtime rt({.workers = 2});
  Places places(2, 8);
  auto first = places.try_take();
  auto second = places.try_take();
  ASSERT_TRUE(first && second);
  EXPECT_FALSE(places.try_take());
  EXPECT_EQ(places.taken(), 2u);

  std::mutex mutex;
  std::vector<int> order;
  std::vector<OneshotSender<int>> releases;
  std::vector<JoinHandle<bool>> waiters;
  for (int name = 0; name < 3; ++name) {
    auto [tx, rx] = oneshot<int>();
    releases.push_back(std::move(tx));
    waiters.push_back(rt.spawn(take_and_hold(places, name, mutex, order, std::move(rx))));
    // Each waiter must be in line before the next is spawned; with two workers they could
    // otherwise ask in any order.
    ASSERT_TRUE(
        test_support::wait_until([&] { return places.waiting() == std::size_t(name) + 1; }));
  }
  // Emptying the optional destroys the `Place`, which passes it to waiter 0.
  first = {};
  // Waiter 0 has to note its name before the second place goes, or waiter 1 could write first.
  ASSERT_TRUE(test_support::wait_until([&] {
    std::lock_guard lock(mutex);
    return order.size() == 1;
  }));
  second.reset();
  ASSERT_TRUE(test_support::wait_until([&] {
    std::lock_guard lock(mutex);
    return order.size() == 2;
  }));
  // Only two places: the third waits until a holder lets go, from another thread too.
  EXPECT_EQ(places.waiting(), 1u);
  // Waiter 0 ends on this value, and its place goes to waiter 2.
  std::thread([tx = std::move(releases[0])]() mutable { (void)std::move(tx).send(0); }).join();
  ASSERT_TRUE(test_support::wait_until([&] {
    std::lock_guard lock(mutex);
    return order.size() == 3;
  }));
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
  // Destroying the senders makes the remaining receives return empty, which ends those tasks too.
  releases.clear();
  for (auto& waiter : waiters) EXPECT_TRUE(joined_true(waiter));
  EXPECT_EQ(places.taken(), 0u);
  EXPECT_EQ(places.waiting(), 0u);
}

TEST(Places, PastTheLineAskersAreRefusedAtOnce) {
  Runtime rt({.workers = 1});
  Places places(1, 2);
  auto held = places.try_take();
  std::mutex mutex;
  std::vector<int> order;
  std::vector<OneshotSender<int>> releases;
  std::vector<JoinHandle<bool>> waiters;
  for (int name = 0; name < 2; ++name) {
    auto [tx, rx] = oneshot<int>();
    releases.push_back(std::move(tx));
    waiters.push_back(rt.spawn(take_and_hold(places, name, mutex, order, std::move(rx))));
  }
  ASSERT_TRUE(test_support::wait_until([&] { return places.waiting() == 2; }));
  // One place is held and both spots in line are filled, so `take` returns empty without waiting.
  // The outer optional-like result says the task ran, the inner one that it got no place.
  auto refused = rt.block_on(places.take());
  ASSERT_TRUE(refused.has_value());
  EXPECT_FALSE(refused->has_value());
  held.reset();
  releases.clear();
  for (auto& waiter : waiters) EXPECT_TRUE(joined_true(waiter));
  EXPECT_EQ(order, (std::vector<int>{0, 1}));
}

// A task that stopped waiting (its request answered by a time-out, say) is never handed a
// place: the place goes to the next in line, or is free again.
TEST(Places, ATaskCancelledWhileWaitingTakesNoPlace) {
  Runtime rt({.workers = 2});
  Places places(1, 4);
  auto held = places.try_take();
  auto [give_up, given_up] = oneshot<int>();
  auto gone = rt.spawn([](Places& p, OneshotReceiver<int> stop) -> asio::awaitable<bool> {
    // When `stop` wins, the losing `take` is dropped along with its receiver, which marks its turn
    // as closed.
    auto raced = co_await race(p.take(), stop.recv());
    co_return raced.index() == 0;
  }(places, std::move(given_up)));
  ASSERT_TRUE(test_support::wait_until([&] { return places.waiting() == 1; }));
  ASSERT_TRUE(std::move(give_up).send(1));
  auto joined = gone.wait();
  ASSERT_TRUE(joined.has_value());
  EXPECT_FALSE(*joined);
  // `waiting` prunes closed turns before it counts, so the abandoned one is gone.
  EXPECT_EQ(places.waiting(), 0u);
  // With the line empty the place is freed, not handed on.
  held.reset();
  EXPECT_EQ(places.taken(), 0u);
  auto again = places.try_take();
  EXPECT_TRUE(again);
}

}  // namespace
}  // namespace platform_async
