// A one-shot reply: one value from one OneshotSender to one OneshotReceiver.
//
// The receiver completes with the value, or with std::nullopt as soon as the sender is
// destroyed without sending, so a requester learns at once that no reply will come.
// A send fails (handing the value back) once the receiver is gone.
#pragma once

#include <base_error/result.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <memory>
#include <optional>
#include <utility>

#include "platform_async/detail/ends.hpp"
#include "platform_async/detail/waiters.hpp"
#include "platform_async/mpsc.hpp"

namespace platform_async {

namespace detail {

template <class T>
class OneshotState final : public WaiterSet<std::optional<T>> {
 public:
  [[nodiscard]] base_error::Result<void, SendError<T>> send(T value) {
    std::unique_lock lock(this->mutex_);
    sender_done_ = true;
    if (!receiver_alive_) return std::unexpected(SendError<T>{std::move(value)});
    if (auto h = this->unpark_one()) {
      lock.unlock();
      complete_later<std::optional<T>>(std::move(*h), {}, std::optional<T>(std::move(value)));
      return {};
    }
    value_.emplace(std::move(value));
    return {};
  }

  void drop_sender() {
    std::optional<Handler<std::optional<T>>> h;
    {
      std::lock_guard lock(this->mutex_);
      if (sender_done_) return;
      sender_done_ = true;
      h = this->unpark_one();
    }
    if (h) complete_later<std::optional<T>>(std::move(*h), {}, std::nullopt);
  }

  void drop_receiver() {
    std::optional<T> dropped;
    std::lock_guard lock(this->mutex_);
    receiver_alive_ = false;
    dropped.swap(value_);
  }

  std::size_t waiting() {
    std::lock_guard lock(this->mutex_);
    return this->parked_count();
  }

  bool receiver_alive() {
    std::lock_guard lock(this->mutex_);
    return receiver_alive_;
  }

  void start_recv(Handler<std::optional<T>> h) {
    std::unique_lock lock(this->mutex_);
    if (value_ || sender_done_) {
      std::optional<T> v = std::exchange(value_, std::nullopt);
      lock.unlock();
      complete_later<std::optional<T>>(std::move(h), {}, std::move(v));
      return;
    }
    this->park(std::move(h));
  }

 private:
  std::optional<T> value_;
  bool sender_done_ = false;
  bool receiver_alive_ = true;
};

}  // namespace detail

template <class T>
class OneshotSender
    : public detail::End<detail::OneshotState<T>, &detail::OneshotState<T>::drop_sender> {
 public:
  using detail::End<detail::OneshotState<T>, &detail::OneshotState<T>::drop_sender>::End;

  // Hands `value` to the receiver; consumes the sender.
  [[nodiscard]] base_error::Result<void, SendError<T>> send(T value) && {
    auto st = std::move(this->st_);
    return st->send(std::move(value));
  }

  bool is_closed() const { return !this->st_ || !this->st_->receiver_alive(); }
  // True while the receiver is parked waiting for the value.
  bool receiver_waiting() const { return this->st_ && this->st_->waiting() > 0; }
};

// Completes `recv` with the value, or std::nullopt when the sender went without sending.
template <class T>
class OneshotReceiver : public detail::RecvEnd<detail::OneshotState<T>, T> {
 public:
  using detail::RecvEnd<detail::OneshotState<T>, T>::RecvEnd;
};

template <class T>
std::pair<OneshotSender<T>, OneshotReceiver<T>> oneshot() {
  auto st = std::make_shared<detail::OneshotState<T>>();
  return {OneshotSender<T>(st), OneshotReceiver<T>(st)};
}

}  // namespace platform_async
