// A broadcast close signal: any holder of a CloseSender may fire it once, and every
// CloseReceiver learns about it. Receivers also learn when every sender has gone without
// firing, since then no signal can come any more.
//
// Unlike a queue, the signal is a state: waiting does not consume it, so a wait that loses
// a race and is cancelled leaves the signal for the next wait, and every receiver sees it
// however many times it asks.
#pragma once

#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstddef>
#include <memory>
#include <utility>

#include "platform_async/detail/waiters.hpp"

namespace platform_async {

enum class CloseReason {
  Fired,        // a sender fired the signal
  SendersGone,  // every sender was destroyed without firing
};

namespace detail {

class CloseState final : public WaiterSet<CloseReason> {
 public:
  void add_sender() {
    std::lock_guard lock(mutex_);
    ++senders_;
  }
  void drop_sender() {
    std::vector<Handler<CloseReason>> all;
    {
      std::lock_guard lock(mutex_);
      if (--senders_ == 0 && !fired_) all = unpark_all();
    }
    for (auto& h : all) complete_later(std::move(h), {}, CloseReason::SendersGone);
  }
  bool fire() {
    std::vector<Handler<CloseReason>> all;
    {
      std::lock_guard lock(mutex_);
      if (fired_) return false;
      fired_ = true;
      all = unpark_all();
    }
    for (auto& h : all) complete_later(std::move(h), {}, CloseReason::Fired);
    return true;
  }
  bool fired() {
    std::lock_guard lock(mutex_);
    return fired_;
  }
  std::size_t waiting() {
    std::lock_guard lock(mutex_);
    return parked_count();
  }
  void start_wait(Handler<CloseReason> h) {
    std::unique_lock lock(mutex_);
    if (fired_ || senders_ == 0) {
      auto reason = fired_ ? CloseReason::Fired : CloseReason::SendersGone;
      lock.unlock();
      complete_later(std::move(h), {}, reason);
      return;
    }
    park(std::move(h));
  }

 private:
  std::size_t senders_ = 1;
  bool fired_ = false;
};

}  // namespace detail

class CloseReceiver {
 public:
  explicit CloseReceiver(std::shared_ptr<detail::CloseState> st) : st_(std::move(st)) {}

  // Completes when the signal fires or every sender is gone. Cancellable.
  template <class Token = boost::asio::use_awaitable_t<>>
  auto async_wait(Token&& token = {}) {
    return boost::asio::async_initiate<Token, void(detail::error_code, CloseReason)>(
        [st = st_](auto handler) {
          st->start_wait(detail::make_handler<CloseReason>(std::move(handler)));
        },
        token);
  }

  boost::asio::awaitable<CloseReason> wait() { return async_wait(boost::asio::use_awaitable); }

  bool fired() const { return st_->fired(); }

 private:
  std::shared_ptr<detail::CloseState> st_;
};

class CloseSender {
 public:
  CloseSender() : st_(std::make_shared<detail::CloseState>()) {}
  CloseSender(const CloseSender& o) : st_(o.st_) {
    if (st_) st_->add_sender();
  }
  CloseSender(CloseSender&&) noexcept = default;
  CloseSender& operator=(CloseSender o) noexcept {
    std::swap(st_, o.st_);
    return *this;
  }
  ~CloseSender() {
    if (st_) st_->drop_sender();
  }

  // Fires the signal; false when it had fired before.
  bool fire() const { return st_->fire(); }

  // A new receiving end.
  CloseReceiver subscribe() const { return CloseReceiver(st_); }

  // Waits parked on the signal right now.
  std::size_t waiting() const { return st_->waiting(); }

 private:
  std::shared_ptr<detail::CloseState> st_;
};

}  // namespace platform_async
