// A broadcast channel with a bounded ring: every receiver gets its own copy of each value
// sent after it subscribed, in sending order.
//
//   auto [tx, rx] = platform_async::broadcast_channel<Change>(8);
//   auto late = tx.subscribe();                 // starts after the last value sent so far
//   (void)tx.send(change);                      // never waits; fails when nobody listens
//   auto got = co_await rx.recv();              // a value, or Lagged{n}, or Closed
//
// The ring keeps the newest `capacity` values. A receiver that falls further behind loses
// the oldest: its next receive reports how many it lost, and the one after that returns the
// oldest value still kept. A send while no receiver exists stores nothing and fails. The
// channel closes when its last Sender goes; receivers then drain what they have not read
// and afterwards receive Closed. Senders and receivers may be used from any thread; a slow
// receiver never slows a sender.
#pragma once

#include <base_error/result.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <utility>
#include <variant>

#include "platform_async/detail/waiters.hpp"

namespace platform_async {

// Why a receive gave no value.
struct BroadcastRecvError {
  enum class Kind { Lagged, Closed };
  Kind kind = Kind::Closed;
  // For Lagged: the number of values lost.
  std::uint64_t lagged = 0;
  bool operator==(const BroadcastRecvError&) const = default;
};

// A send that found no receiver; the value comes back.
template <class T>
struct BroadcastSendError {
  T value;
};

namespace detail {

template <class T>
class BroadcastState final : public WaiterSet<bool> {
 public:
  explicit BroadcastState(std::size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {}

  base_error::Result<void, BroadcastSendError<T>> send(T value) {
    std::vector<Handler<bool>> woken;
    {
      std::lock_guard lock(this->mutex_);
      if (receivers_ == 0) return std::unexpected(BroadcastSendError<T>{std::move(value)});
      ring_.push_back(std::move(value));
      ++next_seq_;
      if (ring_.size() > capacity_) ring_.pop_front();
      woken = this->unpark_all();
    }
    for (auto& h : woken) complete_later<bool>(std::move(h), {}, true);
    return {};
  }

  // The sequence number the next value sent will have; a new receiver starts there.
  std::uint64_t subscribe() {
    std::lock_guard lock(this->mutex_);
    ++receivers_;
    return next_seq_;
  }
  void drop_receiver() {
    std::lock_guard lock(this->mutex_);
    --receivers_;
  }
  std::size_t receivers() {
    std::lock_guard lock(this->mutex_);
    return receivers_;
  }
  void add_sender() {
    std::lock_guard lock(this->mutex_);
    ++senders_;
  }
  void drop_sender() {
    std::vector<Handler<bool>> woken;
    {
      std::lock_guard lock(this->mutex_);
      if (--senders_ == 0) woken = this->unpark_all();
    }
    for (auto& h : woken) complete_later<bool>(std::move(h), {}, true);
  }

  // What a receiver at `*next` gets now, if anything: a value, a lag report or Closed.
  std::optional<base_error::Result<T, BroadcastRecvError>> try_recv(std::uint64_t* next) {
    std::lock_guard lock(this->mutex_);
    return take(next);
  }

  // Completes `h` once something is there for a receiver at `next` (at once when it is).
  void start_wait(std::uint64_t next, Handler<bool> h) {
    std::unique_lock lock(this->mutex_);
    if (next != next_seq_ || senders_ == 0) {
      lock.unlock();
      complete_later<bool>(std::move(h), {}, true);
      return;
    }
    this->park(std::move(h));
  }

 private:
  std::optional<base_error::Result<T, BroadcastRecvError>> take(std::uint64_t* next) {
    const std::uint64_t oldest = next_seq_ - ring_.size();
    if (*next < oldest) {
      BroadcastRecvError lag{BroadcastRecvError::Kind::Lagged, oldest - *next};
      *next = oldest;
      return std::unexpected(lag);
    }
    if (*next < next_seq_) {
      T copy = ring_[static_cast<std::size_t>(*next - oldest)];
      ++*next;
      return copy;
    }
    if (senders_ == 0)
      return std::unexpected(BroadcastRecvError{BroadcastRecvError::Kind::Closed, 0});
    return std::nullopt;
  }

  std::size_t capacity_;
  std::deque<T> ring_;
  std::uint64_t next_seq_ = 0;
  std::size_t receivers_ = 0;
  std::size_t senders_ = 1;
};

}  // namespace detail

template <class T>
class BroadcastReceiver {
 public:
  explicit BroadcastReceiver(std::shared_ptr<detail::BroadcastState<T>> st)
      : st_(std::move(st)), next_(st_->subscribe()) {}
  BroadcastReceiver(BroadcastReceiver&& o) noexcept : st_(std::move(o.st_)), next_(o.next_) {}
  BroadcastReceiver& operator=(BroadcastReceiver&& o) noexcept {
    if (this != &o) {
      reset();
      st_ = std::move(o.st_);
      next_ = o.next_;
    }
    return *this;
  }
  BroadcastReceiver(const BroadcastReceiver&) = delete;
  BroadcastReceiver& operator=(const BroadcastReceiver&) = delete;
  ~BroadcastReceiver() { reset(); }

  // What is there now, without waiting: nullopt when nothing is.
  std::optional<base_error::Result<T, BroadcastRecvError>> try_recv() {
    return st_->try_recv(&next_);
  }

  // The next value, a lag report, or Closed. Cancellable; a cancelled receive takes nothing.
  boost::asio::awaitable<base_error::Result<T, BroadcastRecvError>> recv() {
    for (;;) {
      if (auto got = st_->try_recv(&next_)) co_return std::move(*got);
      // Named: g++ 12 destroys the temporaries of a co_await expression twice.
      auto wait = boost::asio::async_initiate<const boost::asio::use_awaitable_t<>,
                                              void(detail::error_code, bool)>(
          [st = st_, next = next_](auto handler) {
            st->start_wait(next, detail::make_handler<bool>(std::move(handler)));
          },
          boost::asio::use_awaitable);
      co_await std::move(wait);
    }
  }

 private:
  void reset() {
    if (st_) st_->drop_receiver();
    st_.reset();
  }
  std::shared_ptr<detail::BroadcastState<T>> st_;
  std::uint64_t next_ = 0;
};

template <class T>
class BroadcastSender {
 public:
  explicit BroadcastSender(std::shared_ptr<detail::BroadcastState<T>> st) : st_(std::move(st)) {}
  BroadcastSender(const BroadcastSender& o) : st_(o.st_) {
    if (st_) st_->add_sender();
  }
  BroadcastSender(BroadcastSender&& o) noexcept = default;
  BroadcastSender& operator=(BroadcastSender o) noexcept {
    std::swap(st_, o.st_);
    return *this;
  }
  ~BroadcastSender() {
    if (st_) st_->drop_sender();
  }

  // Stores a copy for every current receiver; fails (handing the value back) when there is
  // none.
  base_error::Result<void, BroadcastSendError<T>> send(T value) const {
    return st_->send(std::move(value));
  }
  // A new receiver, starting after the last value sent so far.
  BroadcastReceiver<T> subscribe() const { return BroadcastReceiver<T>(st_); }
  // The receivers that exist right now.
  std::size_t receiver_count() const { return st_->receivers(); }

 private:
  std::shared_ptr<detail::BroadcastState<T>> st_;
};

// A connected sender and first receiver.
template <class T>
std::pair<BroadcastSender<T>, BroadcastReceiver<T>> broadcast_channel(std::size_t capacity) {
  auto st = std::make_shared<detail::BroadcastState<T>>(capacity);
  BroadcastSender<T> tx(st);
  BroadcastReceiver<T> rx(st);
  return {std::move(tx), std::move(rx)};
}

}  // namespace platform_async
