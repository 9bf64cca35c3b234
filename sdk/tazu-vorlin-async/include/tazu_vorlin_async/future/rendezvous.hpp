#pragma once

// A channel that hands items over one at a time and holds the sender back until the
// receiver wants more: a queue of one item plus a count of permits the receiver grants.
//
// `send` puts the item into the queue (waiting while an earlier item is still there, and
// failing at once, handing the item back, when the receiver is gone), then waits for one
// permit and consumes it. The receiver grants a permit when, after it has taken an item,
// it looks again and finds the queue empty. So every send, the first included, completes
// only after the receiver has taken its item and asked for the next one, and the sender is
// at most one item ahead.
//
// Safe across threads; waiters complete on their own executors and a cancelled wait
// unwinds its coroutine. A sender waiting for its permit is not released when the
// receiver goes: whoever owns the sender drops it (the pagination stream cancels its
// producer when it is dropped).

#include <base_error/result.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "platform_async/detail/waiters.hpp"

namespace tazu_vorlin_async::future::rendezvous {

namespace detail {

namespace pad = platform_async::detail;

// What a parked waiter waits for.
enum Wait : std::int64_t { kReceiver = 0, kSlot = 1, kPermit = 2 };

template <class T>
class State final : public pad::WaiterSet<pad::Unit> {
 public:
  // Sending side.
  [[nodiscard]] base_error::Result<void, T> try_put(T& item, bool* put) {
    std::unique_lock lock(this->mutex_);
    *put = false;
    if (!receiver_alive_) return std::unexpected(std::move(item));
    if (slot_) return {};
    slot_.emplace(std::move(item));
    *put = true;
    wake(lock, kReceiver);
    return {};
  }
  bool try_take_permit() {
    std::lock_guard lock(this->mutex_);
    if (permits_ == 0) return false;
    --permits_;
    return true;
  }
  void drop_sender() {
    std::unique_lock lock(this->mutex_);
    sender_alive_ = false;
    wake(lock, kReceiver);
  }

  // Receiving side: one poll. Outer empty: pending; inner empty: end of channel.
  std::optional<std::optional<T>> poll(bool& demand) {
    std::unique_lock lock(this->mutex_);
    if (slot_ || !sender_alive_) {
      std::optional<T> out = std::exchange(slot_, std::nullopt);
      demand = true;
      if (out) wake(lock, kSlot);
      return std::optional<std::optional<T>>(std::move(out));
    }
    if (demand) {
      demand = false;
      ++permits_;
      wake(lock, kPermit);
    }
    return std::nullopt;
  }
  void drop_receiver() {
    std::optional<T> dropped;
    std::unique_lock lock(this->mutex_);
    receiver_alive_ = false;
    dropped = std::exchange(slot_, std::nullopt);
    wake(lock, kSlot);
  }

  // Parks `h` until the wait is over (or completes it now if it is).
  void start_wait(pad::Handler<pad::Unit> h, Wait what) {
    std::unique_lock lock(this->mutex_);
    if (ready(what)) {
      lock.unlock();
      pad::complete_later<pad::Unit>(std::move(h), {}, {});
      return;
    }
    this->park(std::move(h), what);
  }

  // The pagination stream's producer work (see pagination_stream.hpp): queued while the
  // stream owns it, wakes the receiver, and goes to `inner` once the stream has let go.
  void push_work(std::move_only_function<void()> f, const boost::asio::any_io_executor& inner) {
    std::unique_lock lock(this->mutex_);
    if (detached_) {
      lock.unlock();
      boost::asio::post(inner, std::move(f));
      return;
    }
    work_.push_back(std::move(f));
    wake(lock, kReceiver);
  }
  std::deque<std::move_only_function<void()>> take_work() {
    std::lock_guard lock(this->mutex_);
    return std::exchange(work_, {});
  }
  void detach_work(const boost::asio::any_io_executor& inner) {
    std::deque<std::move_only_function<void()>> queued;
    {
      std::lock_guard lock(this->mutex_);
      detached_ = true;
      queued.swap(work_);
    }
    for (auto& f : queued) boost::asio::post(inner, std::move(f));
  }

 private:
  bool ready(Wait what) const {
    switch (what) {
      case kReceiver:
        return slot_.has_value() || !sender_alive_ || !work_.empty();
      case kSlot:
        return !slot_.has_value() || !receiver_alive_;
      case kPermit:
        return permits_ > 0;
    }
    return true;
  }
  // Completes the waiters of one kind; they look again when they run.
  void wake(std::unique_lock<std::mutex>& lock, Wait what) {
    auto woken = this->unpark_where([what](std::int64_t key) { return key == what; });
    lock.unlock();
    for (auto& h : woken) pad::complete_later<pad::Unit>(std::move(h), {}, {});
    lock.lock();
  }

  std::optional<T> slot_;
  bool sender_alive_ = true;
  bool receiver_alive_ = true;
  std::size_t permits_ = 0;
  std::deque<std::move_only_function<void()>> work_;
  bool detached_ = false;
};

template <class T>
boost::asio::awaitable<void> wait(const std::shared_ptr<State<T>>& st, Wait what) {
  auto op = boost::asio::async_initiate<const boost::asio::use_awaitable_t<>,
                                        void(pad::error_code, pad::Unit)>(
      [st, what](auto handler) {
        st->start_wait(pad::make_handler<pad::Unit>(std::move(handler)), what);
      },
      boost::asio::use_awaitable);
  co_await std::move(op);
}

}  // namespace detail

template <class T>
class Sender {
 public:
  explicit Sender(std::shared_ptr<detail::State<T>> st) : st_(std::move(st)) {}
  Sender(Sender&&) noexcept = default;
  Sender& operator=(Sender&& o) noexcept {
    if (this != &o) {
      reset();
      st_ = std::move(o.st_);
    }
    return *this;
  }
  Sender(const Sender&) = delete;
  Sender& operator=(const Sender&) = delete;
  ~Sender() { reset(); }

  // Hands `item` over; completes once the receiver has taken it and asked for more. Fails
  // at once, with the item, when the receiver is gone.
  boost::asio::awaitable<base_error::Result<void, T>> send(T item) {
    auto st = st_;
    for (;;) {
      bool put = false;
      if (auto r = st->try_put(item, &put); !r) co_return std::unexpected(std::move(r.error()));
      if (put) break;
      co_await detail::wait(st, detail::kSlot);
    }
    while (!st->try_take_permit()) co_await detail::wait(st, detail::kPermit);
    co_return base_error::Result<void, T>{};
  }

 private:
  void reset() {
    if (st_) st_->drop_sender();
    st_.reset();
  }
  std::shared_ptr<detail::State<T>> st_;
};

template <class T>
class Receiver {
 public:
  explicit Receiver(std::shared_ptr<detail::State<T>> st) : st_(std::move(st)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& o) noexcept {
    if (this != &o) {
      reset();
      st_ = std::move(o.st_);
      demand_ = std::exchange(o.demand_, false);
    }
    return *this;
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() { reset(); }

  // One look: the next item, the end of the channel (inner empty), or nothing yet (outer
  // empty). Finding the queue empty after an item was taken grants the sender its permit.
  std::optional<std::optional<T>> poll() { return st_->poll(demand_); }

  // The next item, or empty once the sender is gone and the queue is empty.
  boost::asio::awaitable<std::optional<T>> recv() {
    for (;;) {
      if (auto p = poll()) co_return std::move(*p);
      co_await detail::wait(st_, detail::kReceiver);
    }
  }

  const std::shared_ptr<detail::State<T>>& state() const { return st_; }

 private:
  void reset() {
    if (st_) st_->drop_receiver();
    st_.reset();
  }
  std::shared_ptr<detail::State<T>> st_;
  bool demand_ = false;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> channel() {
  auto st = std::make_shared<detail::State<T>>();
  return {Sender<T>(st), Receiver<T>(st)};
}

}  // namespace tazu_vorlin_async::future::rendezvous
