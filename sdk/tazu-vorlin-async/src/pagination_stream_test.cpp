#include "tazu_vorlin_async/future/pagination_stream.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform_async/runtime.hpp"

namespace tazu_vorlin_async::future::pagination_stream {
namespace {

namespace asio = boost::asio;
using rendezvous::Sender;
using Log = std::shared_ptr<std::vector<std::string>>;

asio::awaitable<void> yield_once() {
  auto ex = co_await asio::this_coro::executor;
  co_await asio::post(ex, asio::use_awaitable);
}

// Fetches `pages` pages (each after a suspension, as a request would) and sends each;
// logs the fetches, the completed sends and its own end.
FnStream<int> pages_of(int pages, Log log) {
  return FnStream<int>([pages, log](Sender<int> tx) -> asio::awaitable<void> {
    struct Ends {
      Log log;
      ~Ends() { log->push_back("producer gone"); }
    } ends{log};
    for (int k = 1; k <= pages; ++k) {
      log->push_back("fetch " + std::to_string(k));
      co_await yield_once();
      auto sent = co_await tx.send(k);
      if (!sent) co_return;
      log->push_back("sent " + std::to_string(k));
    }
  });
}

void run(asio::io_context& io, asio::awaitable<void> task) {
  asio::co_spawn(io, std::move(task), [](std::exception_ptr e) {
    if (e) std::rethrow_exception(e);
  });
  io.run();
  io.restart();
}

// The producer fetches a page only when the consumer asks for the item after the one it
// took, and each send completes only then.
TEST(FnStream, TheProducerRunsAtMostOneItemAheadOfTheConsumer) {
  auto log = std::make_shared<std::vector<std::string>>();
  asio::io_context io;
  run(io, [](Log log) -> asio::awaitable<void> {
    auto stream = pages_of(3, log);
    for (;;) {
      auto item = co_await stream.next();
      if (!item) break;
      log->push_back("got " + std::to_string(*item));
    }
    log->push_back("end");
    EXPECT_FALSE(co_await stream.next());
    log->push_back("end again");
  }(log));
  const std::vector<std::string> expected = {"fetch 1", "got 1",         "sent 1",  "fetch 2",
                                             "got 2",   "sent 2",        "fetch 3", "got 3",
                                             "sent 3",  "producer gone", "end",     "end again"};
  EXPECT_EQ(*log, expected);
}

// A consumer that takes one item and drops the stream: the producer, held in its first
// send, requests nothing more and is unwound.
TEST(FnStream, DroppingTheStreamDropsTheWaitingProducer) {
  auto log = std::make_shared<std::vector<std::string>>();
  asio::io_context io;
  run(io, [](Log log) -> asio::awaitable<void> {
    {
      auto stream = pages_of(3, log);
      auto first = co_await stream.next();
      EXPECT_EQ(first, 1);
      log->push_back("dropping");
    }
    log->push_back("dropped");
  }(log));
  const std::vector<std::string> expected = {"fetch 1", "dropping", "dropped", "producer gone"};
  EXPECT_EQ(*log, expected);
}

TEST(FnStream, AProducerThatSendsNothingEndsTheStream) {
  asio::io_context io;
  int polled = 0;
  run(io, [](int& polled) -> asio::awaitable<void> {
    FnStream<int> stream([&polled](Sender<int>) -> asio::awaitable<void> {
      ++polled;
      co_return;
    });
    EXPECT_EQ(co_await stream.next(), std::nullopt);
    EXPECT_EQ(co_await stream.next(), std::nullopt);
  }(polled));
  EXPECT_EQ(polled, 1);
}

// A stream never asked for anything destroys its producer unstarted.
TEST(FnStream, AnUnstartedProducerNeverRuns) {
  auto log = std::make_shared<std::vector<std::string>>();
  { auto stream = pages_of(3, log); }
  EXPECT_TRUE(log->empty());
}

TEST(PaginationStream, WrapsOneStream) {
  auto log = std::make_shared<std::vector<std::string>>();
  asio::io_context io;
  std::vector<int> got;
  run(io, [](Log log, std::vector<int>& got) -> asio::awaitable<void> {
    PaginationStream<int> pages(pages_of(2, log));
    while (auto item = co_await pages.next()) got.push_back(*item);
  }(log, got));
  EXPECT_EQ(got, (std::vector<int>{1, 2}));
}

TEST(Rendezvous, ASendToAGoneReceiverHandsTheItemBack) {
  asio::io_context io;
  run(io, []() -> asio::awaitable<void> {
    auto [tx, rx] = rendezvous::channel<std::string>();
    { auto gone = std::move(rx); }
    auto sent = co_await tx.send("page");
    EXPECT_FALSE(sent);
    if (!sent) {
      EXPECT_EQ(sent.error(), "page");
    }
  }());
}

// One poll of the receiver: nothing yet, then the item, then (queue empty after a take) a
// permit for the sender, then the end once the sender is gone.
TEST(Rendezvous, ThePollsOfTheReceiver) {
  asio::io_context io;
  run(io, []() -> asio::awaitable<void> {
    auto [tx, rx] = rendezvous::channel<int>();
    EXPECT_FALSE(rx.poll());  // empty, nothing owed: no permit
    bool sent = false;
    asio::co_spawn(
        co_await asio::this_coro::executor,
        [](Sender<int> tx, bool& sent) -> asio::awaitable<void> {
          EXPECT_TRUE(co_await tx.send(7));
          sent = true;
        }(std::move(tx), sent),
        asio::detached);
    co_await yield_once();
    auto item = rx.poll();
    EXPECT_EQ(item, std::optional<std::optional<int>>(7));
    co_await yield_once();
    EXPECT_FALSE(sent);       // taken, but not yet asked again
    EXPECT_FALSE(rx.poll());  // asks again: the permit goes out
    co_await yield_once();
    co_await yield_once();
    EXPECT_TRUE(sent);
    auto end = rx.poll();  // the sender went with its task
    EXPECT_EQ(end, std::optional<std::optional<int>>(std::optional<int>()));
  }());
}

// Sender and receiver on tasks of the real runtime, on different workers: every item
// arrives once and in order.
TEST(Rendezvous, AcrossTasksOfTheRuntime) {
  platform_async::Runtime rt({.workers = 3});
  auto [tx, rx] = rendezvous::channel<int>();
  auto sending = rt.spawn([](Sender<int> tx) -> asio::awaitable<int> {
    int sent = 0;
    for (int i = 0; i < 200; ++i) {
      if (!co_await tx.send(i)) break;
      ++sent;
    }
    co_return sent;
  }(std::move(tx)));
  auto receiving = rt.spawn([](rendezvous::Receiver<int> rx) -> asio::awaitable<std::vector<int>> {
    std::vector<int> got;
    while (auto item = co_await rx.recv()) got.push_back(*item);
    co_return got;
  }(std::move(rx)));
  auto got = receiving.wait();
  ASSERT_TRUE(got.has_value());
  std::vector<int> expected(200);
  for (int i = 0; i < 200; ++i) expected[static_cast<std::size_t>(i)] = i;
  EXPECT_EQ(*got, expected);
  auto sent = sending.wait();
  ASSERT_TRUE(sent.has_value());
  EXPECT_EQ(*sent, 200);
}

// Streams consumed by tasks of the real runtime, several at once.
TEST(FnStream, OnTheRuntime) {
  platform_async::Runtime rt({.workers = 3});
  std::vector<platform_async::JoinHandle<std::vector<int>>> consumers;
  for (int c = 0; c < 8; ++c) {
    consumers.push_back(rt.spawn([]() -> asio::awaitable<std::vector<int>> {
      auto log = std::make_shared<std::vector<std::string>>();
      auto stream = pages_of(20, log);
      std::vector<int> got;
      while (auto item = co_await stream.next()) got.push_back(*item);
      co_return got;
    }()));
  }
  std::vector<int> expected(20);
  for (int i = 0; i < 20; ++i) expected[static_cast<std::size_t>(i)] = i + 1;
  for (auto& c : consumers) {
    auto got = c.wait();
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, expected);
  }
}

}  // namespace
}  // namespace tazu_vorlin_async::future::pagination_stream
