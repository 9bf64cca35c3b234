// Waiting in tests for what another thread or process does: for the state itself, with a
// deadline, never for a fixed time. A fixed sleep that is long enough on one machine is too
// short on a loaded one, and a check "not finished yet" after a fixed sleep passes a slow
// bug; where the timing itself is under test, use a virtual clock instead.
//
//   ASSERT_TRUE(test_support::wait_until([&] { return fs::exists(socket); }));
//   ASSERT_TRUE(test_support::wait_until([&] { return capture.contains("Connected"); }));
#pragma once

#include <chrono>
#include <concepts>

namespace test_support {

// Generous on purpose: a deadline only matters when the awaited state never comes.
inline constexpr std::chrono::milliseconds kWaitDeadline{30'000};

namespace detail {
// The pause before poll `attempt` (0, 1, ...): from 100µs growing to 10ms.
std::chrono::microseconds poll_pause(unsigned attempt);
void pause(std::chrono::microseconds duration);
}  // namespace detail

// Polls `condition` until it returns true or `deadline` has passed; true when it held. The
// condition is checked once more after the deadline, so a state reached just then counts.
template <std::predicate F>
bool wait_until(F&& condition, std::chrono::milliseconds deadline = kWaitDeadline) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  for (unsigned attempt = 0;; ++attempt) {
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= end) return static_cast<bool>(condition());
    detail::pause(detail::poll_pause(attempt));
  }
}

}  // namespace test_support
