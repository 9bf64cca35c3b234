#include "platform_async/oneshot.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <test_support/wait.hpp>
#include <thread>

#include "platform_async/runtime.hpp"

namespace platform_async {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

asio::awaitable<std::optional<int>> receive(OneshotReceiver<int> rx) {
  co_return co_await rx.recv();
}

TEST(Oneshot, DeliversTheValueSentFromAnotherThread) {
  Runtime rt({.workers = 2});
  auto [tx, rx] = oneshot<int>();
  auto waiter = rt.spawn(receive(std::move(rx)));
  std::thread sender(
      [tx = std::move(tx)]() mutable { ASSERT_TRUE(std::move(tx).send(42).has_value()); });
  sender.join();
  auto got = waiter.wait();
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, 42);
}

// A sender on a thread of its own may still be inside `send` when the value it sent has
// already been received and the runtime torn down: nothing it holds may need the runtime.
// (The address checker sees the fault this guards against; other builds just run it.)
TEST(Oneshot, ARuntimeTornDownRightAfterAForeignSendIsSafe) {
  for (int round = 0; round < 300; ++round) {
    std::thread sender;
    {
      Runtime rt({.workers = 1});
      auto [tx, rx] = oneshot<int>();
      sender =
          std::thread([tx = std::move(tx), round]() mutable { (void)std::move(tx).send(round); });
      auto got = rt.block_on(receive(std::move(rx)));
      ASSERT_TRUE(got.has_value());
      ASSERT_EQ(*got, std::optional<int>(round));
    }
    sender.join();
  }
}

TEST(Oneshot, ValueSentBeforeTheReceiverWaitsIsKept) {
  Runtime rt({.workers = 1});
  auto [tx, rx] = oneshot<int>();
  ASSERT_TRUE(std::move(tx).send(5).has_value());
  auto got = rt.block_on(receive(std::move(rx)));
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, 5);
}

TEST(Oneshot, ReceiverFailsAtOnceWhenSenderIsDropped) {
  Runtime rt({.workers = 2});
  auto [tx, rx] = oneshot<int>();
  auto waiter = rt.spawn(receive(std::move(rx)));
  ASSERT_TRUE(test_support::wait_until([&] { return tx.receiver_waiting(); }));  // parked first
  EXPECT_FALSE(waiter.is_finished());
  { auto drop = std::move(tx); }
  auto got = waiter.wait();
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, std::nullopt);

  auto [tx2, rx2] = oneshot<int>();
  { auto drop = std::move(tx2); }
  auto late = rt.block_on(receive(std::move(rx2)));
  ASSERT_TRUE(late.has_value());
  EXPECT_EQ(*late, std::nullopt) << "a receiver that starts after the drop fails as well";
}

TEST(Oneshot, SendFailsOnceReceiverIsGone) {
  auto [tx, rx] = oneshot<std::string>();
  EXPECT_FALSE(tx.is_closed());
  { auto drop = std::move(rx); }
  EXPECT_TRUE(tx.is_closed());
  auto r = std::move(tx).send("reply");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().value, "reply");
}

}  // namespace
}  // namespace platform_async
