/*
 * Supplies the growing pauses that wait_until sleeps between polls.
 */
#include "test_support/wait.hpp"

#include <algorithm>
#include <thread>

namespace test_support::detail {

std::chrono::microseconds poll_pause(unsigned attempt) {
  // Limiting the shift keeps a large attempt number from overflowing; 6 gives 6400 µs, 7 already
  // exceeds the limit.
  const unsigned shift = std::min(attempt, 7u);
  return std::min(std::chrono::microseconds(100 << shift), std::chrono::microseconds(10'000));
}

void pause(std::chrono::microseconds duration) { std::this_thread::sleep_for(duration); }

}  // namespace test_support::detail
