#include "platform_async/interval.hpp"

#include "platform_async/runtime.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

namespace platform_async {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using clock = Interval::clock;

TEST(Interval, ScheduleSkipsMissedTicks) {
  const clock::time_point t0{};
  struct Case {
    clock::duration observed_after_due;
    clock::duration next_after_t0;
  };
  const Case cases[] = {
      {0s, 5s},      // on time
      {4s, 5s},      // late but before the next tick
      {5s, 10s},     // exactly one period late: that tick is skipped
      {12s, 15s},    // two ticks missed: the next mark, not a burst
      {15s, 20s},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Interval::next_deadline(t0, 5s, t0 + c.observed_after_due) - t0, c.next_after_t0)
        << "observed " << std::chrono::duration_cast<std::chrono::seconds>(c.observed_after_due).count() << "s late";
  }
}

TEST(Interval, FirstTickIsImmediateThenOnePerPeriod) {
  Runtime rt({.workers = 1});
  auto r = rt.block_on([]() -> asio::awaitable<std::vector<clock::duration>> {
    Interval iv(co_await asio::this_coro::executor, 50ms);
    const auto start = clock::now();
    std::vector<clock::duration> at;
    for (int i = 0; i < 3; ++i) {
      co_await iv.tick();
      at.push_back(clock::now() - start);
    }
    co_return at;
  }());
  ASSERT_TRUE(r.has_value());
  const auto& at = *r;
  EXPECT_LT(at[0], 40ms);
  EXPECT_GE(at[1], 50ms);
  EXPECT_GE(at[2], 100ms);
}

TEST(Interval, AStalledTaskGetsOneTickThenTheNextMark) {
  Runtime rt({.workers = 1});
  auto r = rt.block_on([]() -> asio::awaitable<std::vector<clock::time_point>> {
    Interval iv(co_await asio::this_coro::executor, 40ms);
    std::vector<clock::time_point> due;
    due.push_back(co_await iv.tick());
    std::this_thread::sleep_for(130ms);  // keep the task from running past three ticks
    const auto stall_end = clock::now();
    due.push_back(co_await iv.tick());
    due.push_back(co_await iv.tick());
    due.push_back(stall_end);
    co_return due;
  }());
  ASSERT_TRUE(r.has_value());
  const auto& d = *r;
  EXPECT_EQ(d[1] - d[0], 40ms) << "the late tick reports the time it was due";
  EXPECT_EQ((d[2] - d[0]) % 40ms, 0ms) << "the schedule stays on the marks of the first tick";
  EXPECT_GT(d[2], d[3]) << "the tick after a stall waits for the next mark, not a burst";
  EXPECT_GE(d[2] - d[0], 160ms);
}

}  // namespace
}  // namespace platform_async
