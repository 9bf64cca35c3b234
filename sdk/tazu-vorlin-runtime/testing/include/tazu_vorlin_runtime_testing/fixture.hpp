#pragma once

// The shared GoogleTest fixture of the SDK runtime's tests (header only; include it from
// test programs, which link GoogleTest): a two-thread runtime and a virtual clock, and
// `run`, which runs a task to its end while moving the clock on whenever the task sleeps on
// it. Tasks that never sleep on the clock simply run. Also two helpers the tests share.

#include <gtest/gtest.h>

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform_async/runtime.hpp"
#include "tazu_vorlin_runtime_testing/testing.hpp"
#include "tazu_vorlin_types/error/error_object.hpp"
#include "tazu_vorlin_types/timeout.hpp"

namespace tazu_vorlin_runtime_testing {

// The text of each error of the chain, outermost first.
inline std::vector<std::string> error_chain(const tazu_vorlin_types::error::ErrorObject& e) {
  std::vector<std::string> out;
  for (const auto* p = &e; p != nullptr; p = p->source()) out.push_back(p->to_string());
  return out;
}

// A time-out configuration with the operation and attempt limits given (none: unset).
inline tazu_vorlin_types::timeout::TimeoutConfig timeout_config(
    std::optional<std::chrono::nanoseconds> operation,
    std::optional<std::chrono::nanoseconds> attempt) {
  using tazu_vorlin_types::timeout::CanDisable;
  tazu_vorlin_types::timeout::TimeoutConfig t =
      tazu_vorlin_types::timeout::TimeoutConfig::builder();
  if (operation) t.operation_timeout = CanDisable<std::chrono::nanoseconds>::set(*operation);
  if (attempt) t.operation_attempt_timeout = CanDisable<std::chrono::nanoseconds>::set(*attempt);
  return t;
}

class RuntimeTest : public ::testing::Test {
 protected:
  // Runs `task` to its end (30 s of real time at the most), advancing the clock to the next
  // parked sleep whenever one is parked and no loopback exchange is on its way. An exchange
  // with a peer that never answers (and is not a LoopbackServer holding it back) lets the
  // clock move after 5 s of real time.
  template <class T>
  T run(boost::asio::awaitable<T> task) {
    using std::chrono::steady_clock;
    auto handle = rt.spawn(std::move(task));
    const auto deadline = steady_clock::now() + std::chrono::seconds(30);
    auto quiet_since = steady_clock::now();
    while (!handle.is_finished() && steady_clock::now() < deadline) {
      if (!loopback_quiet() && steady_clock::now() - quiet_since < std::chrono::seconds(5)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        continue;
      }
      if (!clock.advance_to_next_sleeper())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      quiet_since = steady_clock::now();
    }
    auto joined = handle.wait();
    EXPECT_TRUE(joined.has_value());
    return std::move(*joined);
  }

  platform_async::Runtime rt{platform_async::RuntimeOptions{2}};
  VirtualClock clock;
};

}  // namespace tazu_vorlin_runtime_testing
