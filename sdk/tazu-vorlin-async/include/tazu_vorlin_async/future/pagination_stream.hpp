#pragma once

// The stream behind a paginator: a producer coroutine sends items (pages, or the error
// that ended paging) through a rendezvous channel, and the consumer takes them with
// `poll_next` or the awaitable `next()`.
//
// The producer runs only inside the consumer's `poll_next` (which `next()` calls), on the
// consumer's task: it is spawned on an executor that queues its work for `poll_next` to
// run, so it makes progress only while the consumer asks for an item and stops when the
// consumer stops asking. With
// the rendezvous channel it runs at most one item ahead: the request for the page after
// the one taken starts only when the consumer asks for it. No task or thread is started.
//
// Dropping the stream drops the producer with it: a producer that has started is
// cancelled where it waits (it unwinds on the consumer's executor and sends nothing more),
// one that has not is destroyed unstarted.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/execution.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/this_coro.hpp>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "tazu_vorlin_async/future/rendezvous.hpp"

namespace tazu_vorlin_async::future::pagination_stream {

namespace detail {

// Runs nothing itself: every function handed to it is queued for the stream's `poll_next`.
// Properties are those of the consumer's executor.
template <class T>
class PollExecutor {
 public:
  PollExecutor(std::shared_ptr<rendezvous::detail::State<T>> state,
               boost::asio::any_io_executor inner) noexcept
      : state_(std::move(state)), inner_(std::move(inner)) {}

  template <class F>
  void execute(F&& f) const {
    state_->push_work(std::move_only_function<void()>(std::forward<F>(f)), inner_);
  }

  template <class P>
  requires boost::asio::can_query<const boost::asio::any_io_executor&, P>::value decltype(auto)
  query(const P& p) const {
    return boost::asio::query(inner_, p);
  }
  template <class P>
  requires boost::asio::can_require<const boost::asio::any_io_executor&, P>::value PollExecutor
  require(const P&)
  const { return *this; }
  template <class P>
  requires boost::asio::can_prefer<const boost::asio::any_io_executor&, P>::value PollExecutor
  prefer(const P&)
  const { return *this; }

  friend bool operator==(const PollExecutor& a, const PollExecutor& b) noexcept {
    return a.state_ == b.state_ && a.inner_ == b.inner_;
  }
  friend bool operator!=(const PollExecutor& a, const PollExecutor& b) noexcept {
    return !(a == b);
  }

 private:
  std::shared_ptr<rendezvous::detail::State<T>> state_;
  boost::asio::any_io_executor inner_;
};

}  // namespace detail

namespace fn_stream {

template <class Item>
class FnStream {
 public:
  // Makes the channel and hands its sender to `make`, which returns the producer (not yet
  // started).
  template <class Make>
  requires std::is_invocable_r_v<boost::asio::awaitable<void>, Make, rendezvous::Sender<Item>>
  explicit FnStream(Make make) : FnStream(rendezvous::channel<Item>(), std::move(make)) {}

  FnStream(FnStream&&) noexcept = default;
  FnStream& operator=(FnStream&&) = delete;
  FnStream(const FnStream&) = delete;
  FnStream& operator=(const FnStream&) = delete;

  ~FnStream() {
    if (!running_) return;  // unstarted or finished: nothing waits
    // Only a producer that is still running can take the cancellation; one that has just
    // finished only has its completion left to run.
    if (!running_->done) running_->signal.emit(boost::asio::cancellation_type::all);
    receiver_.state()->detach_work(running_->inner);
  }

  // One poll, given the executor the consumer runs on (the producer is started on it by
  // the first poll): the next item, the end of the stream (inner empty: the producer has
  // finished and every item has been taken), or nothing yet (outer empty). A poll that
  // finds the channel empty after an item was taken lets the producer go on, and the
  // producer runs only inside a poll, at most one piece of its work per poll. After a
  // pending answer, `ready()` waits until a poll can make progress.
  std::optional<std::optional<Item>> poll_next(const boost::asio::any_io_executor& cx) {
    progressed_ = false;
    if (auto p = receiver_.poll()) return p;
    if (producer_) {
      start(cx);
      progressed_ = true;
    }
    if (running_) {
      auto work = receiver_.state()->take_work();
      if (!work.empty()) {
        for (auto& f : work) f();
        if (running_->finished) running_.reset();
        progressed_ = true;
      }
    }
    return std::nullopt;
  }

  // Completes once the channel holds an item, has ended, or the producer has work to run.
  boost::asio::awaitable<void> ready() {
    co_await rendezvous::detail::wait(receiver_.state(), rendezvous::detail::kReceiver);
  }

  // The next item, or empty at the end of the stream; empty again on every later call.
  boost::asio::awaitable<std::optional<Item>> next() {
    auto ex = co_await boost::asio::this_coro::executor;
    for (;;) {
      if (auto p = poll_next(ex)) co_return std::move(*p);
      if (!progressed_) co_await ready();
    }
  }

 private:
  struct Running {
    boost::asio::cancellation_signal signal;
    boost::asio::any_io_executor inner;
    bool done = false;      // the producer's body has ended
    bool finished = false;  // and its completion has run
  };

  static boost::asio::awaitable<void> run_producer(boost::asio::awaitable<void> producer,
                                                   std::shared_ptr<Running> running) {
    struct Done {
      Running& running;
      ~Done() { running.done = true; }
    } done{*running};
    co_await std::move(producer);
  }

  // `make` is kept until the producer has finished: a coroutine lambda's captures live in
  // the lambda, not in its coroutine.
  template <class Make>
  FnStream(std::pair<rendezvous::Sender<Item>, rendezvous::Receiver<Item>> ends, Make make)
      : receiver_(std::move(ends.second)) {
    auto kept = std::make_shared<Make>(std::move(make));
    producer_ = std::make_unique<boost::asio::awaitable<void>>((*kept)(std::move(ends.first)));
    make_ = std::move(kept);
  }

  // Spawns the producer on the queueing executor; its first piece of work is queued.
  void start(const boost::asio::any_io_executor& inner) {
    running_ = std::make_shared<Running>();
    running_->inner = inner;
    boost::asio::any_io_executor polled(detail::PollExecutor<Item>(receiver_.state(), inner));
    auto producer = std::move(*producer_);
    producer_.reset();
    boost::asio::co_spawn(
        polled, run_producer(std::move(producer), running_),
        boost::asio::bind_cancellation_slot(
            running_->signal.slot(),
            [running = running_, make = make_](std::exception_ptr) { running->finished = true; }));
  }

  rendezvous::Receiver<Item> receiver_;
  std::shared_ptr<void> make_;
  std::unique_ptr<boost::asio::awaitable<void>> producer_;
  std::shared_ptr<Running> running_;
  bool progressed_ = false;  // the last poll ran producer work
};

}  // namespace fn_stream

using fn_stream::FnStream;

// What a paginator hands its caller: one FnStream.
template <class Item>
class PaginationStream {
 public:
  explicit PaginationStream(FnStream<Item> stream) : stream_(std::move(stream)) {}
  boost::asio::awaitable<std::optional<Item>> next() { return stream_.next(); }

 private:
  FnStream<Item> stream_;
};

}  // namespace tazu_vorlin_async::future::pagination_stream
