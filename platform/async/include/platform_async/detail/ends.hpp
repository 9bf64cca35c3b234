// Internal: the owning ends of the channel and one-shot primitives. An end tells the
// shared state when it goes, whether destroyed or overwritten by a move; ends are
// move-only.
#pragma once

#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <memory>
#include <optional>
#include <utility>

#include "platform_async/detail/waiters.hpp"

namespace platform_async::detail {

template <class State, void (State::*Drop)()>
class End {
 public:
  explicit End(std::shared_ptr<State> st) : st_(std::move(st)) {}
  End(End&&) noexcept = default;
  End& operator=(End&& o) noexcept {
    if (this != &o) {
      reset();
      st_ = std::move(o.st_);
    }
    return *this;
  }
  End(const End&) = delete;
  End& operator=(const End&) = delete;
  ~End() { reset(); }

 protected:
  void reset() {
    if (st_) (st_.get()->*Drop)();
    st_.reset();
  }
  std::shared_ptr<State> st_;
};

// The receiving end: completes with the next value, or std::nullopt once none can come.
// Cancellable; a cancelled receive takes nothing.
template <class State, class T>
class RecvEnd : public End<State, &State::drop_receiver> {
 public:
  using End<State, &State::drop_receiver>::End;

  template <class Token = boost::asio::use_awaitable_t<>>
  auto async_recv(Token&& token = {}) {
    return boost::asio::async_initiate<Token, void(error_code, std::optional<T>)>(
        [st = this->st_](auto handler) {
          st->start_recv(make_handler<std::optional<T>>(std::move(handler)));
        },
        token);
  }

  boost::asio::awaitable<std::optional<T>> recv() { return async_recv(boost::asio::use_awaitable); }
};

}  // namespace platform_async::detail
