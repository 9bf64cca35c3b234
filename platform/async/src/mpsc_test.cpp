/*
 * Checks the channels under load and at their edges: order per producer, closing, sends that may
 * bypass the receiver, a receive cut short, and a weight limit. A typical async test spawns a
 * consumer coroutine on a `Runtime`, feeds it, drops the senders and then waits on the join handle
 * for what was collected. The drop has to come before the wait, because the consumer's loop ends
 * when no sender is left. The tests that never await anything run without a runtime.
 */
#include "platform_async/mpsc.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <chrono>
#include <future>
#include <test_support/wait.hpp>
#include <thread>
#include <vector>

#include "platform_async/race.hpp"
#include "platform_async/runtime.hpp"

namespace platform_async {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

TEST(UnboundedChannel, ItemsFromManyThreadsArriveOncePerProducerInOrder) {
  Runtime rt({.workers = 4});
  auto [tx, rx] = unbounded_channel<std::pair<int, int>>();
  constexpr int kProducers = 4;
  constexpr int kItems = 2000;
  // The receiver is passed as a parameter, not captured: parameters live in the coroutine's frame,
  // while captures would die with this temporary lambda.
  auto consumer =
      rt.spawn([](Receiver<std::pair<int, int>> rx) -> asio::awaitable<std::vector<int>> {
        // `next[p]` is the item number due from producer p. After items 0 and 1 it is 2, so a lost
        // item (3 arrives) or a doubled one (1 arrives) throws, and the throw comes out of
        // `consumer.wait()` as an error.
        std::vector<int> next(kProducers, 0);
        while (auto item = co_await rx.recv()) {
          auto [p, i] = *item;
          if (i != next[p]) throw std::runtime_error("out of order");
          ++next[p];
        }
        co_return next;
      }(std::move(rx)));

  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    // Each closure owns a copy of the sender and keeps the channel open until its thread is done
    // with it.
    producers.emplace_back([p, tx = tx] {
      for (int i = 0; i < kItems; ++i) ASSERT_TRUE(tx.send({p, i}).has_value());
    });
  }
  { auto drop = std::move(tx); }  // the producers' copies are now the only senders
  for (auto& t : producers) t.join();

  // This returns because the last sender went with the joined threads; one left over would keep
  // the consumer waiting for good.
  auto counts = consumer.wait();
  ASSERT_TRUE(counts.has_value()) << counts.error().to_string();
  EXPECT_EQ(*counts, std::vector<int>(kProducers, kItems));
}

TEST(UnboundedChannel, ClosesWhenLastSenderGoesAfterDraining) {
  Runtime rt({.workers = 2});
  auto [tx, rx] = unbounded_channel<int>();
  auto tx2 = tx;
  ASSERT_TRUE(tx.send(1).has_value());
  ASSERT_TRUE(tx2.send(2).has_value());
  auto consumer = rt.spawn([](Receiver<int> rx) -> asio::awaitable<std::vector<int>> {
    std::vector<int> got;
    while (auto v = co_await rx.recv()) got.push_back(*v);
    co_return got;
  }(std::move(rx)));
  { auto drop = std::move(tx); }
  // The consumer drains both values and parks for more: one sender is still alive.
  ASSERT_TRUE(test_support::wait_until([&] { return tx2.receiver_waiting(); }));
  EXPECT_FALSE(consumer.is_finished()) << "one sender is still alive";
  { auto drop = std::move(tx2); }
  auto got = consumer.wait();
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, (std::vector<int>{1, 2}));
}

// A receiver parked on an empty queue may be served by other means: what `deliver` takes
// never reaches the receiver, what it hands back does, and while the receiver is busy
// `deliver` is not asked at all and the value queues behind what came before it.
TEST(UnboundedChannel, SendUnlessDeliveredAsksOnlyWhileTheReceiverIsParkedOnAnEmptyQueue) {
  Runtime rt({.workers = 2});
  auto [tx, rx] = unbounded_channel<int>();
  std::atomic<int> received{0};
  // Fulfilled further down, once the sends that need a busy receiver have been made.
  std::promise<void> release;
  // The consumer holds its worker after the first value it receives, until released.
  auto consumer = rt.spawn([](Receiver<int> rx, std::atomic<int>* received,
                              std::shared_future<void> gate) -> asio::awaitable<std::vector<int>> {
    std::vector<int> got;
    while (auto v = co_await rx.recv()) {
      got.push_back(*v);
      // `fetch_add` returns the old count, so the first value alone gets here. The wait blocks the
      // worker thread instead of suspending the coroutine, so the receiver cannot park again until
      // the gate opens.
      if (received->fetch_add(1) == 0) gate.wait();
    }
    co_return got;
  }(std::move(rx), &received, release.get_future().share()));
  std::vector<int> delivered;
  // Returning true claims the value: it then belongs to `delivered` and must not show up in the
  // consumer's list.
  auto take = [&](int& v) {
    delivered.push_back(v);
    return true;
  };
  int asked = 0;
  auto hand_back = [&](int&) {
    ++asked;
    return false;
  };

  // Without this wait the consumer might not have parked yet, and `take` would not be asked.
  ASSERT_TRUE(test_support::wait_until([&] { return tx.receiver_waiting(); }));
  auto r = tx.send_unless_delivered(1, take);
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(*r);
  EXPECT_TRUE(tx.receiver_waiting()) << "the receiver was not woken";

  // `hand_back` is asked once and declines, so 2 goes to the receiver by the normal path and the
  // result is false.
  r = tx.send_unless_delivered(2, hand_back);
  ASSERT_TRUE(r.has_value());
  EXPECT_FALSE(*r);
  EXPECT_EQ(asked, 1);
  // Once the count is 1 the consumer is on its way into the gate and will not ask for more, so the
  // next two sends find it busy.
  ASSERT_TRUE(test_support::wait_until([&] { return received.load() == 1; }));

  ASSERT_TRUE(tx.send(3).has_value());
  // 3 may be ahead in the queue and the receiver is not parked, so 4 is queued without a question
  // and `asked` stays at 1.
  r = tx.send_unless_delivered(4, hand_back);
  ASSERT_TRUE(r.has_value());
  EXPECT_FALSE(*r);
  EXPECT_EQ(asked, 1) << "the receiver was busy";
  release.set_value();

  { auto drop = std::move(tx); }
  auto got = consumer.wait();
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, (std::vector<int>{2, 3, 4}));
  EXPECT_EQ(delivered, (std::vector<int>{1}));
}

TEST(UnboundedChannel, SendUnlessDeliveredFailsLikeSendOnceTheReceiverIsGone) {
  auto [tx, rx] = unbounded_channel<std::string>();
  { auto drop = std::move(rx); }
  bool asked = false;
  // The callback would record the question and claim the value in one go; neither may happen, and
  // the string must come back in the error.
  auto r = tx.send_unless_delivered("kept", [&](std::string&) { return asked = true; });
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().value, "kept");
  EXPECT_FALSE(asked);
}

TEST(UnboundedChannel, SendFailsAndHandsValueBackOnceReceiverIsGone) {
  auto [tx, rx] = unbounded_channel<std::string>();
  EXPECT_FALSE(tx.is_closed());
  { auto drop = std::move(rx); }
  EXPECT_TRUE(tx.is_closed());
  auto r = tx.send("kept");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().value, "kept");
}

TEST(UnboundedChannel, CancelledReceiveTakesNothing) {
  Runtime rt({.workers = 2});
  auto [tx, rx] = unbounded_channel<int>();
  auto result =
      rt.block_on([](Sender<int> tx, Receiver<int> rx) -> asio::awaitable<std::pair<int, int>> {
        auto ex = co_await asio::this_coro::executor;
        asio::steady_timer t(ex, 10ms);
        // Nothing has been sent yet, so the timer ends the race with index 1 and the pending
        // receive is abandoned.
        auto first = co_await race(rx.recv(), t.async_wait(asio::use_awaitable));
        int first_index = static_cast<int>(first.index());
        (void)tx.send(7);
        // A leftover of the abandoned receive could have swallowed the 7. This second receive must
        // get it; -1 would mean the channel closed instead.
        auto v = co_await rx.recv();
        co_return std::pair{first_index, v.value_or(-1)};
      }(tx, std::move(rx)));
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->first, 1) << "the timer wins against an empty queue";
  EXPECT_EQ(result->second, 7);
}

}  // namespace
}  // namespace platform_async

namespace platform_async {
namespace {

TEST(LimitedChannel, SendPastTheLimitIsRefusedOnceAndForAllAndReportedOnce) {
  int overflows = 0;
  // A string weighs its length. The callback holds `overflows` by reference, so the counter is
  // declared before the channel and outlives it.
  auto [tx, rx] = limited_channel<std::string>(
      QueueLimit<std::string>{.max_weight = 10,
                              .weigh = [](const std::string& s) { return s.size(); },
                              .on_overflow = [&overflows] { ++overflows; }});
  // Two strings of 4 bring the queued weight to 8 of 10.
  EXPECT_TRUE(tx.send("abcd").has_value());
  EXPECT_TRUE(tx.send("efgh").has_value());
  // Receiving frees its weight.
  EXPECT_EQ(rx.try_recv(), "abcd");
  // 4 remained after the receive, so this makes 8 again; without the weight being freed it would
  // be 12 and refused.
  EXPECT_TRUE(tx.send("ijkl").has_value());
  // 4 + 4 queued: three more would pass 10.
  auto refused = tx.send("mno");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().value, "mno");
  EXPECT_EQ(overflows, 1);
  // From then on every send is refused, even one that would fit, and not reported again.
  EXPECT_FALSE(tx.send("").has_value());
  EXPECT_EQ(overflows, 1);
  // What was queued before still arrives.
  EXPECT_EQ(rx.try_recv(), "efgh");
  EXPECT_EQ(rx.try_recv(), "ijkl");
  // Neither refused string was queued, so nothing follows "ijkl".
  EXPECT_EQ(rx.try_recv(), std::nullopt);
}

}  // namespace
}  // namespace platform_async
