// Where time comes from. Code that waits, times out or keeps a schedule takes a Clock, so
// that tests can run it on virtual time: `Clock::real()` is the steady clock of the
// machine, a `ManualClock` stands still until the test advances it.
//
//   auto clock = std::make_shared<platform_async::ManualClock>();
//   start_the_pinger(clock);                       // sleeps on the clock (sleep.hpp)
//   ASSERT_TRUE(test_support::wait_until([&] { return clock->sleepers() == 1; }));
//   clock->advance(5s);                            // wakes every sleep that is due
//
// The async side (sleeps, time-outs) is in sleep.hpp; this header carries no Asio, so that
// a library with threads of its own can take a clock without it. A blocking wait on a
// manual clock looks at the clock again at least every millisecond of real time.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>

namespace platform_async {

namespace detail {
class ManualSleepers;
}

class Clock {
 public:
  using duration = std::chrono::steady_clock::duration;
  using time_point = std::chrono::steady_clock::time_point;

  virtual ~Clock() = default;

  // The steady clock of the machine, shared by everyone.
  static std::shared_ptr<Clock> real();

  virtual time_point now() const = 0;

  // Blocks until `done()` holds or the clock has reached `deadline`, and returns `done()`.
  // The caller holds `lock`, on the mutex that guards what `done` reads, and whoever
  // changes that state notifies `cv`.
  template <class Done>
  bool wait_until(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                  time_point deadline, Done done) {
    while (!done()) {
      if (now() >= deadline) return done();
      wait_step(cv, lock, deadline);
    }
    return true;
  }

  // The sleepers of a manual clock; null for the real one (sleep.hpp uses a timer then).
  virtual detail::ManualSleepers* manual_sleepers() { return nullptr; }

 protected:
  // One wait on `cv` that ends by `deadline` at the latest; may end early.
  virtual void wait_step(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                         time_point deadline) = 0;
};

// Virtual time: stands still until `advance` moves it on. Safe to use from any thread.
class ManualClock final : public Clock {
 public:
  // Starts at an arbitrary fixed point, far from the steady clock's zero, so that times
  // before the start stay representable.
  ManualClock();
  ~ManualClock() override;

  time_point now() const override;

  // Moves the time on by `by` (not backwards) and wakes every sleep that has come due, the
  // earliest first.
  void advance(duration by);

  // Sleeps parked on this clock right now: lets a test wait until a task has gone to sleep
  // before it advances the time.
  std::size_t sleepers() const;

  detail::ManualSleepers* manual_sleepers() override { return sleepers_.get(); }

 protected:
  void wait_step(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                 time_point deadline) override;

 private:
  std::shared_ptr<detail::ManualSleepers> sleepers_;
};

}  // namespace platform_async
