/*
 * Supplies real and manual time, and the sleeps that run on either. A sleep on the real clock is a
 * steady timer on the task's executor. A sleep on a manual clock is parked under its deadline in
 * `ManualSleepers`, where `advance` moves the time and completes what has come due. Parking and
 * advancing share one mutex, so a sleep either sees the new time or is found by the advance.
 */
#include "platform_async/clock.hpp"

#include <algorithm>
#include <atomic>
#include <boost/asio/async_result.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <utility>
#include <vector>

#include "platform_async/detail/waiters.hpp"
#include "platform_async/sleep.hpp"

namespace platform_async {

namespace asio = boost::asio;

namespace {

class SteadyClock final : public Clock {
 public:
  time_point now() const override { return std::chrono::steady_clock::now(); }

 protected:
  void wait_step(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                 time_point deadline) override {
    cv.wait_until(lock, deadline);
  }
};

}  // namespace

std::shared_ptr<Clock> Clock::real() {
  static const std::shared_ptr<Clock> clock = std::make_shared<SteadyClock>();
  return clock;
}

namespace detail {

// The sleeps parked on a manual clock, keyed by their deadline, and the clock's time.
class ManualSleepers final : public WaiterSet<Unit> {
 public:
  explicit ManualSleepers(Clock::time_point start) : now_(start.time_since_epoch().count()) {}

  // Reads the time without the mutex; the acquire load pairs with the release store in `advance`.
  Clock::time_point now() const {
    return Clock::time_point(Clock::duration(now_.load(std::memory_order_acquire)));
  }

  void start_sleep(Handler<Unit> h, Clock::time_point deadline) {
    const auto key = deadline.time_since_epoch().count();
    std::unique_lock lock(mutex_);
    // A deadline equal to the current time counts as due. The check and the parking stay under one
    // lock, or an advance between them would miss this sleep.
    if (key <= now_.load(std::memory_order_relaxed)) {
      lock.unlock();
      complete_later<Unit>(std::move(h), {}, Unit{});
      return;
    }
    park(std::move(h), key);
  }

  void advance(Clock::duration by) {
    std::vector<Handler<Unit>> due;
    {
      std::lock_guard lock(mutex_);
      // A negative step counts as zero, so the time cannot go back.
      const auto now =
          now_.load(std::memory_order_relaxed) + std::max(by, Clock::duration::zero()).count();
      now_.store(now, std::memory_order_release);
      due = unpark_where([now](std::int64_t key) { return key <= now; });
    }
    // Completed after the lock is released, so that no completion is started while the mutex is
    // held.
    for (auto& h : due) complete_later<Unit>(std::move(h), {}, Unit{});
  }

  std::size_t count() {
    std::lock_guard lock(mutex_);
    return parked_count();
  }

 private:
  std::atomic<Clock::duration::rep> now_;
};

}  // namespace detail

// The time starts at 365 days, so a moment shortly before the start is still above zero.
ManualClock::ManualClock()
    : sleepers_(
          std::make_shared<detail::ManualSleepers>(time_point(std::chrono::hours(24 * 365)))) {}

ManualClock::~ManualClock() = default;

Clock::time_point ManualClock::now() const { return sleepers_->now(); }

void ManualClock::advance(duration by) { sleepers_->advance(by); }

std::size_t ManualClock::sleepers() const { return sleepers_->count(); }

void ManualClock::wait_step(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                            time_point) {
  // Whoever advances the clock does not know this waiter's condition variable, so the
  // waiter looks at the clock again after a short real-time slice.
  cv.wait_for(lock, std::chrono::milliseconds(1));
}

asio::awaitable<void> sleep_until(std::shared_ptr<Clock> clock, Clock::time_point deadline) {
  // The raw pointer stays usable during the wait because this coroutine's frame holds `clock`.
  if (auto* sleepers = clock->manual_sleepers()) {
    asio::use_awaitable_t<> token;
    co_await asio::async_initiate<asio::use_awaitable_t<>, void(detail::error_code, detail::Unit)>(
        [sleepers, deadline](auto handler) {
          sleepers->start_sleep(detail::make_handler<detail::Unit>(std::move(handler)), deadline);
        },
        token);
    co_return;
  }
  asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
  co_await timer.async_wait(asio::use_awaitable);
}

asio::awaitable<void> sleep_for(std::shared_ptr<Clock> clock, Clock::duration duration) {
  // An awaitable starts when it is first awaited, so the duration counts from then and not from
  // the call.
  const auto deadline = deadline_after(clock->now(), duration);
  co_await sleep_until(std::move(clock), deadline);
}

Clock::time_point deadline_after(Clock::time_point now, std::chrono::nanoseconds timeout) {
  // Thirty years stand for "never": timers misbehave near the end of the clock's range.
  constexpr std::chrono::nanoseconds kNever = std::chrono::hours(24 * 365 * 30);
  // Five seconds gives now + 5s, while the largest nanosecond count, about 292 years, is cut to
  // thirty. A negative timeout passes unchanged and gives a deadline already past.
  return now + std::chrono::duration_cast<Clock::duration>(std::min(timeout, kNever));
}

}  // namespace platform_async
