#pragma once

// A result that is either here already or still to be computed: resolvers, HTTP
// connectors and the DNS resolver answer with one, so that an answer known at once costs
// no coroutine and no allocation. It yields once; awaiting it a second time stops the
// program with "cannot be called twice".
//
// Time-outs end the work they bound by cancelling it (see future/timeout.hpp). When the
// computation of a `later` value resumes after its work was cancelled, awaiting it ends
// the awaiting coroutine with the cancellation instead of handing the value on, so that
// nothing of abandoned work runs after its time-out, even when the value arrived in the
// same instant as the cancellation.

#include <boost/asio/awaitable.hpp>
#include <optional>
#include <utility>
#include <variant>

#include "tazu_vorlin_types/fatal.hpp"

namespace tazu_vorlin_async::future {

// Ends the calling coroutine with the cancellation error when its work has been cancelled.
// The SDK runtime checks this after each of its suspension points.
boost::asio::awaitable<void> stop_if_cancelled();

namespace now_or_later {

template <class T>
class NowOrLater {
 public:
  static NowOrLater ready(T value) { return NowOrLater(std::in_place_index<1>, std::move(value)); }
  static NowOrLater later(boost::asio::awaitable<T> work) {
    return NowOrLater(std::in_place_index<2>, std::move(work));
  }

  bool is_ready() const { return state_.index() == 1; }

  // The ready value, taken out.
  T take_ready() {
    if (state_.index() != 1) tazu_vorlin_types::fatal_assertion("cannot be called twice");
    T out = std::move(std::get<1>(state_));
    state_.template emplace<0>();
    return out;
  }

  // Awaits the value, ready or not.
  boost::asio::awaitable<T> await() && { return resolve(std::move(*this)); }

 private:
  template <std::size_t I, class A>
  NowOrLater(std::in_place_index_t<I> tag, A&& a) : state_(tag, std::forward<A>(a)) {}

  static boost::asio::awaitable<T> resolve(NowOrLater self) {
    if (self.is_ready()) co_return self.take_ready();
    if (self.state_.index() != 2) tazu_vorlin_types::fatal_assertion("cannot be called twice");
    boost::asio::awaitable<T> work = std::move(std::get<2>(self.state_));
    self.state_.template emplace<0>();
    T value = co_await std::move(work);
    co_await stop_if_cancelled();
    co_return value;
  }

  // Taken, ready, later.
  std::variant<std::monostate, T, boost::asio::awaitable<T>> state_;
};

// The future a caller awaits: the value, or the work that will produce it.
template <class T>
using NowOrLaterFuture = NowOrLater<T>;

}  // namespace now_or_later

using now_or_later::NowOrLater;
using now_or_later::NowOrLaterFuture;

}  // namespace tazu_vorlin_async::future
