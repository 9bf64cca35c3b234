/*
 * Checks what receivers of a broadcast channel are given when they fall behind, subscribe late,
 * wait, or are left parked by a runtime that ends. `show` turns results into text, so values, lag
 * reports and the close compare as a single ordered list. Where a receive may have to wait it runs
 * as a task on a `Runtime`; elsewhere the test's own thread polls with `try_recv`.
 */
#include "platform_async/broadcast.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <base_error/result.hpp>
#include <memory>
#include <test_support/wait.hpp>
#include <thread>
#include <vector>

#include "platform_async/runtime.hpp"

namespace platform_async {
namespace {

namespace asio = boost::asio;
using Kind = BroadcastRecvError::Kind;

std::string show(const base_error::Result<int, BroadcastRecvError>& r) {
  if (r) return std::to_string(*r);
  return r.error().kind == Kind::Lagged ? "lagged " + std::to_string(r.error().lagged) : "closed";
}

TEST(BroadcastChannel, TenSendsBeforeTheFirstReceiveGiveOneLagReportThenTheNewestEight) {
  Runtime rt({.workers = 2});
  auto [tx, rx] = broadcast_channel<int>(8);
  for (int i = 1; i <= 10; ++i) ASSERT_TRUE(tx.send(i).has_value());
  auto got =
      rt.block_on([](BroadcastReceiver<int> rx) -> asio::awaitable<std::vector<std::string>> {
        std::vector<std::string> out;
        // Ten sends into eight places lose 1 and 2, so one lag report and the values 3 to 10 make
        // nine receives. A tenth would wait without end, since `tx` is still alive.
        for (int i = 0; i < 9; ++i) {
          auto r = co_await rx.recv();
          out.push_back(show(r));
        }
        co_return out;
      }(std::move(rx)));
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, (std::vector<std::string>{"lagged 2", "3", "4", "5", "6", "7", "8", "9", "10"}));
}

TEST(BroadcastChannel, EachReceiverGetsItsOwnCopyFromWhenItSubscribed) {
  auto [tx, first] = broadcast_channel<int>(8);
  ASSERT_TRUE(tx.send(1).has_value());
  auto second = tx.subscribe();
  ASSERT_TRUE(tx.send(2).has_value());
  EXPECT_EQ(show(*first.try_recv()), "1");
  EXPECT_EQ(show(*first.try_recv()), "2");
  EXPECT_EQ(show(*second.try_recv()), "2");
  EXPECT_FALSE(first.try_recv().has_value());
}

TEST(BroadcastChannel, ASendWithoutReceiversIsLostAndAReportedFailure) {
  auto [tx, rx] = broadcast_channel<int>(8);
  { auto gone = std::move(rx); }
  auto sent = tx.send(5);
  ASSERT_FALSE(sent.has_value());
  EXPECT_EQ(sent.error().value, 5);
  // A receiver made after the failed send must not find the 5 kept for it.
  auto late = tx.subscribe();
  EXPECT_FALSE(late.try_recv().has_value());
}

TEST(BroadcastChannel, AWaitingReceiverWakesForASendFromAnotherThreadAndSeesTheClose) {
  Runtime rt({.workers = 2});
  auto [tx, rx] = broadcast_channel<int>(8);
  // The receiver is a parameter, not a capture: parameters move into the coroutine's frame, while
  // captures would die with the temporary lambda.
  auto task = rt.spawn([](BroadcastReceiver<int> rx) -> asio::awaitable<std::vector<std::string>> {
    std::vector<std::string> out;
    for (;;) {
      auto r = co_await rx.recv();
      out.push_back(show(r));
      if (!r && r.error().kind == Kind::Closed) co_return out;
    }
  }(std::move(rx)));
  std::thread sender([tx = std::move(tx)]() mutable {
    for (int i = 0; i < 3; ++i) (void)tx.send(i);
    auto last = std::move(tx);
  });
  sender.join();
  auto got = task.wait();
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->back(), "closed");
  // Whatever was not lost arrives in order.
  std::vector<std::string> values(got->begin(), got->end() - 1);
  // Three sends fit into eight places, so no lag report can appear, whichever thread runs first.
  EXPECT_EQ(values, (std::vector<std::string>{"0", "1", "2"}));
}

// A channel that lives as long as the process sees runtimes come and go (one a test, say).
// Each runtime that ends drops the receives its tasks left parked, also when the next
// runtime's context is built at the same address as the last one's.
TEST(BroadcastChannel, EachRuntimeThatEndsDropsTheReceivesItsTasksLeftParked) {
  auto [tx, rx] = broadcast_channel<int>(8);
  for (int round = 0; round < 8; ++round) {
    // Serves as a probe: the task's frame holds a second reference, so the count is back at one
    // once that frame is destroyed.
    auto alive = std::make_shared<int>(round);
    std::atomic<bool> waiting{false};
    {
      Runtime rt({.workers = 1});
      (void)rt.spawn([](BroadcastReceiver<int> rx, std::shared_ptr<int>,
                        std::atomic<bool>* waiting) -> asio::awaitable<void> {
        waiting->store(true);
        (void)co_await rx.recv();
      }(tx.subscribe(), alive, &waiting));
      ASSERT_TRUE(test_support::wait_until([&] { return waiting.load(); }));
    }
    EXPECT_EQ(alive.use_count(), 1) << "the task of round " << round << " is still parked";
  }
}

}  // namespace
}  // namespace platform_async
