/*
 * Supplies a random bit from a generator per thread, without locking.
 */
#include "platform_async/race.hpp"

#include <random>

namespace platform_async::detail {

bool coin_flip() {
  thread_local std::minstd_rand gen{std::random_device{}()};
  return (gen() & 1u) != 0;
}

}  // namespace platform_async::detail
