/*
 * Checks sleeps and blocking waits on manual time, then the same on the real clock, and last the
 * limit on deadlines. The manual tests first wait until the tasks they need are parked, then move
 * the time and wait again for the effect, because woken tasks run on a worker thread and not
 * inside `advance`. `Wakes` gathers what those tasks saw, under its own mutex.
 */
#include "platform_async/clock.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <test_support/wait.hpp>
#include <thread>
#include <vector>

#include "platform_async/race.hpp"
#include "platform_async/runtime.hpp"
#include "platform_async/sleep.hpp"

namespace platform_async {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using test_support::wait_until;

// Records when each of a set of sleeps woke, in clock time.
struct Wakes {
  std::mutex mutex;
  std::vector<std::pair<int, Clock::time_point>> seen;
  void add(int who, Clock::time_point at) {
    std::lock_guard lock(mutex);
    seen.emplace_back(who, at);
  }
  std::size_t size() {
    std::lock_guard lock(mutex);
    return seen.size();
  }
};

TEST(ManualClock, SleepsWakeOnlyWhenTheTimeIsAdvancedPastTheirDeadlineEarliestFirst) {
  auto clock = std::make_shared<ManualClock>();
  Runtime rt({.workers = 1});
  Wakes wakes;
  const auto start = clock->now();
  std::vector<JoinHandle<void>> tasks;
  // Spawned out of deadline order, so the order of waking cannot simply be the order of spawning.
  for (int who : {3, 1, 2}) {
    tasks.push_back(
        rt.spawn([](std::shared_ptr<ManualClock> c, Wakes* w, int who) -> asio::awaitable<void> {
          co_await sleep_for(c, who * 10s);
          w->add(who, c->now());
        }(clock, &wakes, who)));
  }
  // The time must stand still until the three are parked: a sleep begun after an advance would
  // count from the later time.
  ASSERT_TRUE(wait_until([&] { return clock->sleepers() == 3; }));

  clock->advance(9s);
  EXPECT_EQ(clock->sleepers(), 3u) << "nothing is due yet";
  EXPECT_EQ(wakes.size(), 0u);
  clock->advance(16s);  // 25s: the sleeps of 10s and 20s are due
  ASSERT_TRUE(wait_until([&] { return wakes.size() == 2; }));
  EXPECT_EQ(clock->sleepers(), 1u);
  // Reaches 30s exactly, which is enough: a deadline is due when the clock equals it.
  clock->advance(5s);
  for (auto& t : tasks) ASSERT_TRUE(t.wait().has_value());

  // The tasks have ended by now, so `seen` can be read without the mutex.
  ASSERT_EQ(wakes.seen.size(), 3u);
  // The clock went from 9s to 25s in one step, so the sleeps of 10s and 20s both see 25s and not
  // their own deadlines.
  EXPECT_EQ(wakes.seen[0], std::make_pair(1, start + 25s)) << "the earliest deadline wakes first";
  EXPECT_EQ(wakes.seen[1], std::make_pair(2, start + 25s));
  EXPECT_EQ(wakes.seen[2], std::make_pair(3, start + 30s));
  EXPECT_EQ(clock->now() - start, 30s);
}

TEST(ManualClock, ADueOrPastDeadlineCompletesAtOnceAndTimeNeverGoesBack) {
  auto clock = std::make_shared<ManualClock>();
  Runtime rt({.workers = 1});
  const auto start = clock->now();
  // Nobody advances the clock here, so a sleep that parked instead of completing would leave
  // `block_on` waiting.
  auto r = rt.block_on([](std::shared_ptr<ManualClock> c) -> asio::awaitable<int> {
    co_await sleep_until(c, c->now());
    co_await sleep_until(c, c->now() - 1h);
    co_await sleep_for(c, 0s);
    co_return 1;
  }(clock));
  ASSERT_TRUE(r.has_value());
  clock->advance(-5s);
  EXPECT_EQ(clock->now(), start);
}

TEST(ManualClock, ASleepThatLosesARaceLeavesTheClock) {
  auto clock = std::make_shared<ManualClock>();
  Runtime rt({.workers = 1});
  auto r = rt.block_on([](std::shared_ptr<ManualClock> c) -> asio::awaitable<std::size_t> {
    auto quick = sleep_for(c, 0s);
    auto slow = sleep_for(c, 1h);
    // The hour-long sleep goes first, so index 1 means that the due one won.
    auto won = co_await race(std::move(slow), std::move(quick));
    co_return won.index();
  }(clock));
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, 1u);
  EXPECT_EQ(clock->sleepers(), 0u) << "the cancelled sleep is no longer parked";
}

TEST(ManualClock, ABlockingWaitEndsWithTheStateOrWhenTheClockPassesItsDeadline) {
  auto clock = std::make_shared<ManualClock>();
  std::mutex mutex;
  std::condition_variable cv;
  bool ready = false;
  std::atomic<int> outcome{-1};
  // Fixed before the thread starts, so the advance counts even if it runs before the waiter has
  // begun to wait.
  const auto deadline = clock->now() + 10s;
  std::thread waiter([&] {
    std::unique_lock lock(mutex);
    outcome = clock->wait_until(cv, lock, deadline, [&] { return ready; }) ? 1 : 0;
  });
  clock->advance(10s);
  ASSERT_TRUE(wait_until([&] { return outcome.load() != -1; }));
  EXPECT_EQ(outcome.load(), 0) << "timed out on virtual time";
  waiter.join();

  outcome = -1;
  std::thread second([&] {
    std::unique_lock lock(mutex);
    // The clock stands at `deadline`, ten seconds short of this limit, so here `ready` has to end
    // the wait.
    outcome = clock->wait_until(cv, lock, deadline + 10s, [&] { return ready; }) ? 1 : 0;
  });
  {
    // Set under the mutex the waiter holds while it checks, so the change cannot fall between its
    // check and its sleep and be missed.
    std::lock_guard lock(mutex);
    ready = true;
  }
  cv.notify_all();
  ASSERT_TRUE(wait_until([&] { return outcome.load() != -1; }));
  EXPECT_EQ(outcome.load(), 1);
  second.join();
}

TEST(RealClock, SleepsOnTheMachinesSteadyClock) {
  auto clock = Clock::real();
  EXPECT_EQ(clock, Clock::real()) << "one shared instance";
  // Null is what makes `sleep_until` take the steady timer.
  EXPECT_EQ(clock->manual_sleepers(), nullptr);
  Runtime rt({.workers = 1});
  const auto before = std::chrono::steady_clock::now();
  ASSERT_TRUE(rt.block_on(sleep_for(clock, 2ms)).has_value());
  EXPECT_GE(std::chrono::steady_clock::now() - before, 2ms);

  std::mutex mutex;
  std::condition_variable cv;
  std::unique_lock lock(mutex);
  // On a timeout the answer is the condition's own value, here false.
  EXPECT_FALSE(clock->wait_until(cv, lock, clock->now() + 1ms, [] { return false; }));
}

TEST(Deadline, SaturatesInsteadOfOverflowing) {
  const Clock::time_point now(std::chrono::hours(1000));
  EXPECT_EQ(deadline_after(now, 5s), now + 5s);
  EXPECT_EQ(deadline_after(now, std::chrono::nanoseconds::max()),
            now + std::chrono::hours(24 * 365 * 30));
}

}  // namespace
}  // namespace platform_async
