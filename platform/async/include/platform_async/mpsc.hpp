// An unbounded multi-producer, single-consumer queue.
//
// `unbounded_channel<T>()` makes a connected Sender and Receiver. Senders are cheap to copy
// and may be used from any thread; a send never waits. The queue closes when its last
// Sender is destroyed: the Receiver then drains what is left and afterwards receives
// nothing (std::nullopt). Once the Receiver is gone every send fails and hands the value
// back. Items leave in the order they entered.
//
// A queue may carry a limit on what it holds (`QueueLimit`): each item has a weight (say,
// the bytes it will take on the wire plus its size in memory), and a send that would take
// the queued weight past the limit is refused, as is every send after it; the first
// refusal calls `on_overflow`. Sends still never wait: a consumer that does not keep up is
// cut off instead of slowing its producers down or growing without bound.
#pragma once

#include <base_error/result.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "platform_async/detail/ends.hpp"
#include "platform_async/detail/waiters.hpp"

namespace platform_async {

// The value a failed send hands back.
template <class T>
struct SendError {
  T value;
};

// The limit of a queue; see above. `weigh` and `on_overflow` run outside the queue's lock,
// on the sending thread.
template <class T>
struct QueueLimit {
  std::size_t max_weight = 0;
  std::function<std::size_t(const T&)> weigh;
  std::function<void()> on_overflow;
};

namespace detail {

template <class T>
class ChannelState final : public WaiterSet<std::optional<T>> {
 public:
  using Base = WaiterSet<std::optional<T>>;

  ChannelState() = default;
  explicit ChannelState(QueueLimit<T> limit) : limit_(std::move(limit)) {}

  [[nodiscard]] base_error::Result<void, SendError<T>> send(T value) {
    const std::size_t weight = limit_.weigh ? limit_.weigh(value) : 0;
    std::unique_lock lock(this->mutex_);
    if (!receiver_alive_ || overflowed_) return std::unexpected(SendError<T>{std::move(value)});
    if (auto h = this->unpark_one()) {
      lock.unlock();
      complete_later<std::optional<T>>(std::move(*h), {}, std::optional<T>(std::move(value)));
      return {};
    }
    if (limit_.weigh && queued_weight_ + weight > limit_.max_weight) {
      overflowed_ = true;
      lock.unlock();
      if (limit_.on_overflow) limit_.on_overflow();
      return std::unexpected(SendError<T>{std::move(value)});
    }
    queued_weight_ += weight;
    items_.push_back(Entry{std::move(value), weight});
    return {};
  }

  // When the receiver is parked on an empty queue, `deliver(value)` runs under the queue's
  // lock, so that no other send can come first; true when it took the value. Otherwise, or
  // when it hands the value back (false), the value is sent as by send().
  template <class F>
  [[nodiscard]] base_error::Result<bool, SendError<T>> send_unless_delivered(T value, F& deliver) {
    std::unique_lock lock(this->mutex_);
    if (!receiver_alive_ || overflowed_) return std::unexpected(SendError<T>{std::move(value)});
    if (!this->has_waiters()) {
      lock.unlock();
      auto sent = send(std::move(value));
      if (!sent) return std::unexpected(std::move(sent.error()));
      return false;
    }
    // A parked receiver has found the queue empty, and nothing was queued since: a send
    // would have woken it.
    if (deliver(value)) return true;
    auto h = this->unpark_one();
    lock.unlock();
    complete_later<std::optional<T>>(std::move(*h), {}, std::optional<T>(std::move(value)));
    return false;
  }

  // The summed weight of the queued items.
  std::size_t queued_weight() {
    std::lock_guard lock(this->mutex_);
    return queued_weight_;
  }

  void add_sender() {
    std::lock_guard lock(this->mutex_);
    ++senders_;
  }

  void drop_sender() {
    std::optional<Handler<std::optional<T>>> h;
    {
      std::lock_guard lock(this->mutex_);
      if (--senders_ == 0) h = this->unpark_one();
    }
    if (h) complete_later<std::optional<T>>(std::move(*h), {}, std::nullopt);
  }

  void drop_receiver() {
    std::deque<Entry> dropped;
    {
      std::lock_guard lock(this->mutex_);
      receiver_alive_ = false;
      dropped.swap(items_);
    }
    // `dropped` is destroyed here, outside the lock: items may own other primitives.
  }

  std::size_t waiting() {
    std::lock_guard lock(this->mutex_);
    return this->parked_count();
  }

  bool receiver_alive() {
    std::lock_guard lock(this->mutex_);
    return receiver_alive_;
  }

  std::optional<T> try_recv(bool* closed) {
    std::lock_guard lock(this->mutex_);
    if (!items_.empty()) return pop_front();
    if (closed) *closed = senders_ == 0;
    return std::nullopt;
  }

  void start_recv(Handler<std::optional<T>> h) {
    std::unique_lock lock(this->mutex_);
    if (!items_.empty()) {
      std::optional<T> v(pop_front());
      lock.unlock();
      complete_later<std::optional<T>>(std::move(h), {}, std::move(v));
      return;
    }
    if (senders_ == 0) {
      lock.unlock();
      complete_later<std::optional<T>>(std::move(h), {}, std::nullopt);
      return;
    }
    this->park(std::move(h));
  }

 private:
  struct Entry {
    T value;
    std::size_t weight;
  };

  T pop_front() {
    Entry e = std::move(items_.front());
    items_.pop_front();
    queued_weight_ -= e.weight;
    return std::move(e.value);
  }

  QueueLimit<T> limit_;
  std::deque<Entry> items_;
  std::size_t queued_weight_ = 0;
  bool overflowed_ = false;
  std::size_t senders_ = 1;
  bool receiver_alive_ = true;
};

}  // namespace detail

template <class T>
class Sender {
 public:
  explicit Sender(std::shared_ptr<detail::ChannelState<T>> st) : st_(std::move(st)) {}
  Sender(const Sender& o) : st_(o.st_) {
    if (st_) st_->add_sender();
  }
  Sender(Sender&& o) noexcept = default;
  Sender& operator=(Sender o) noexcept {
    std::swap(st_, o.st_);
    return *this;
  }
  ~Sender() {
    if (st_) st_->drop_sender();
  }

  // Queues `value` without waiting; fails (handing it back) once the receiver is gone.
  [[nodiscard]] base_error::Result<void, SendError<T>> send(T value) const {
    return st_->send(std::move(value));
  }

  // For a receiver parked on an empty queue, hands `value` to `deliver`, which may take it
  // by other means (say, write it where the receiver would have) and returns true when it
  // did; it runs under the queue's lock, so it must neither wait nor use this queue. When the
  // receiver is busy or `deliver` hands the value back, this is send(). True when delivered.
  template <class F>
  [[nodiscard]] base_error::Result<bool, SendError<T>> send_unless_delivered(T value,
                                                                             F&& deliver) const {
    return st_->send_unless_delivered(std::move(value), deliver);
  }

  // True once the receiving end has been destroyed.
  bool is_closed() const { return !st_->receiver_alive(); }
  // True while the receiver is parked waiting for a value.
  bool receiver_waiting() const { return st_->waiting() > 0; }

 private:
  std::shared_ptr<detail::ChannelState<T>> st_;
};

// Completes `recv` with the next item, or std::nullopt once every sender is gone and the
// queue is drained.
template <class T>
class Receiver : public detail::RecvEnd<detail::ChannelState<T>, T> {
 public:
  using detail::RecvEnd<detail::ChannelState<T>, T>::RecvEnd;

  // The next queued item, without waiting.
  std::optional<T> try_recv() { return this->st_->try_recv(nullptr); }
};

template <class T>
std::pair<Sender<T>, Receiver<T>> unbounded_channel() {
  auto st = std::make_shared<detail::ChannelState<T>>();
  return {Sender<T>(st), Receiver<T>(st)};
}

// A queue whose sends never wait but which refuses items past `limit` (see above).
template <class T>
std::pair<Sender<T>, Receiver<T>> limited_channel(QueueLimit<T> limit) {
  auto st = std::make_shared<detail::ChannelState<T>>(std::move(limit));
  return {Sender<T>(st), Receiver<T>(st)};
}

}  // namespace platform_async
