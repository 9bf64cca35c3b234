#include "platform_async/interval.hpp"

#include <gtest/gtest.h>

#include <boost/asio/this_coro.hpp>
#include <chrono>
#include <mutex>
#include <test_support/wait.hpp>
#include <vector>

#include "platform_async/runtime.hpp"

namespace platform_async {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using clock = Interval::clock;
using test_support::wait_until;

TEST(Interval, ScheduleSkipsMissedTicks) {
  const clock::time_point t0{};
  struct Case {
    clock::duration observed_after_due;
    clock::duration next_after_t0;
  };
  const Case cases[] = {
      {0s, 5s},    // on time
      {4s, 5s},    // late but before the next tick
      {5s, 10s},   // exactly one period late: that tick is skipped
      {12s, 15s},  // two ticks missed: the next mark, not a burst
      {15s, 20s},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Interval::next_deadline(t0, 5s, t0 + c.observed_after_due) - t0, c.next_after_t0)
        << "observed "
        << std::chrono::duration_cast<std::chrono::seconds>(c.observed_after_due).count()
        << "s late";
  }
}

// An interval on virtual time whose ticks (the due time, and the clock's time when the
// task saw it) a test reads as they come.
class VirtualInterval : public ::testing::Test {
 protected:
  struct Tick {
    clock::time_point due;
    clock::time_point seen;
  };

  void start(clock::duration period, int ticks) {
    task_ = rt_.spawn(
        [](VirtualInterval* self, clock::duration period, int ticks) -> asio::awaitable<void> {
          Interval iv(period, self->clock_);
          for (int i = 0; i < ticks; ++i) {
            const auto due = co_await iv.tick();
            std::lock_guard lock(self->mutex_);
            self->ticks_.push_back({due, self->clock_->now()});
          }
        }(this, period, ticks));
  }
  std::vector<Tick> ticks() {
    std::lock_guard lock(mutex_);
    return ticks_;
  }
  // Waits until `n` ticks have come and the task sleeps on the clock again (or has ended).
  bool settle(std::size_t n, std::size_t sleepers = 1) {
    return wait_until([&] { return ticks().size() == n && clock_->sleepers() == sleepers; });
  }

  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
  const clock::time_point t0_ = clock_->now();
  Runtime rt_{{.workers = 1}};
  std::mutex mutex_;
  std::vector<Tick> ticks_;
  std::optional<JoinHandle<void>> task_;
};

TEST_F(VirtualInterval, FirstTickIsImmediateThenOnePerPeriod) {
  start(50ms, 3);
  ASSERT_TRUE(settle(1));
  EXPECT_EQ(ticks()[0].due, t0_) << "the first tick needs no time to pass";
  clock_->advance(49ms);
  EXPECT_EQ(clock_->sleepers(), 1u);
  EXPECT_EQ(ticks().size(), 1u) << "no tick before its period has passed";
  clock_->advance(1ms);
  ASSERT_TRUE(settle(2));
  clock_->advance(50ms);
  ASSERT_TRUE(settle(3, 0));
  const auto t = ticks();
  EXPECT_EQ(t[1].due, t0_ + 50ms);
  EXPECT_EQ(t[2].due, t0_ + 100ms);
  EXPECT_EQ(t[2].seen, t0_ + 100ms);
}

TEST_F(VirtualInterval, AStalledTaskGetsOneTickThenTheNextMark) {
  start(40ms, 3);
  ASSERT_TRUE(settle(1));
  clock_->advance(130ms);  // three ticks are missed while the task waits
  ASSERT_TRUE(settle(2));
  EXPECT_EQ(ticks()[1].due, t0_ + 40ms) << "the late tick reports the time it was due";
  EXPECT_EQ(ticks()[1].seen, t0_ + 130ms);
  clock_->advance(29ms);
  EXPECT_EQ(ticks().size(), 2u) << "no burst of the missed ticks";
  clock_->advance(1ms);
  ASSERT_TRUE(settle(3, 0));
  EXPECT_EQ(ticks()[2].due, t0_ + 160ms) << "the schedule stays on the marks of the first tick";
}

TEST(Interval, RunsOnTheRealClockByDefault) {
  Runtime rt({.workers = 1});
  auto r = rt.block_on([]() -> asio::awaitable<clock::duration> {
    Interval iv(co_await asio::this_coro::executor, 5ms);
    const auto first = co_await iv.tick();
    const auto second = co_await iv.tick();
    co_return second - first;
  }());
  ASSERT_TRUE(r.has_value());
  // On a busy machine a mark can pass unseen; the ticks still fall on the 5 ms marks.
  EXPECT_GE(*r, 5ms);
  EXPECT_EQ(*r % 5ms, clock::duration::zero());
}

}  // namespace
}  // namespace platform_async
