// A one-shot reply: one value from one OneshotSender to one OneshotReceiver.
//
// The receiver completes with the value, or with std::nullopt as soon as the sender is
// destroyed without sending, so a requester learns at once that no reply will come.
// A send fails (handing the value back) once the receiver is gone.
#pragma once

#include "platform_async/detail/waiters.hpp"
#include "platform_async/mpsc.hpp"

#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <expected>
#include <memory>
#include <optional>
#include <utility>

namespace platform_async {

namespace detail {

template <class T>
class OneshotState final : public WaiterSet<std::optional<T>> {
 public:
  std::expected<void, SendError<T>> send(T value) {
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
class OneshotSender {
 public:
  explicit OneshotSender(std::shared_ptr<detail::OneshotState<T>> st) : st_(std::move(st)) {}
  OneshotSender(OneshotSender&&) noexcept = default;
  OneshotSender& operator=(OneshotSender&& o) noexcept {
    if (this != &o) {
      reset();
      st_ = std::move(o.st_);
    }
    return *this;
  }
  OneshotSender(const OneshotSender&) = delete;
  OneshotSender& operator=(const OneshotSender&) = delete;
  ~OneshotSender() { reset(); }

  // Hands `value` to the receiver; consumes the sender.
  std::expected<void, SendError<T>> send(T value) && {
    auto st = std::move(st_);
    return st->send(std::move(value));
  }

  bool is_closed() const { return !st_ || !st_->receiver_alive(); }

 private:
  void reset() {
    if (st_) st_->drop_sender();
    st_.reset();
  }
  std::shared_ptr<detail::OneshotState<T>> st_;
};

template <class T>
class OneshotReceiver {
 public:
  explicit OneshotReceiver(std::shared_ptr<detail::OneshotState<T>> st) : st_(std::move(st)) {}
  OneshotReceiver(OneshotReceiver&&) noexcept = default;
  OneshotReceiver& operator=(OneshotReceiver&& o) noexcept {
    if (this != &o) {
      reset();
      st_ = std::move(o.st_);
    }
    return *this;
  }
  OneshotReceiver(const OneshotReceiver&) = delete;
  OneshotReceiver& operator=(const OneshotReceiver&) = delete;
  ~OneshotReceiver() { reset(); }

  // Completes with the value, or std::nullopt when the sender went without sending.
  template <class Token = boost::asio::use_awaitable_t<>>
  auto async_recv(Token&& token = {}) {
    return boost::asio::async_initiate<Token, void(detail::error_code, std::optional<T>)>(
        [st = st_](auto handler) { st->start_recv(detail::make_handler<std::optional<T>>(std::move(handler))); },
        token);
  }

  boost::asio::awaitable<std::optional<T>> recv() { return async_recv(boost::asio::use_awaitable); }

 private:
  void reset() {
    if (st_) st_->drop_receiver();
    st_.reset();
  }
  std::shared_ptr<detail::OneshotState<T>> st_;
};

template <class T>
std::pair<OneshotSender<T>, OneshotReceiver<T>> oneshot() {
  auto st = std::make_shared<detail::OneshotState<T>>();
  return {OneshotSender<T>(st), OneshotReceiver<T>(st)};
}

}  // namespace platform_async
