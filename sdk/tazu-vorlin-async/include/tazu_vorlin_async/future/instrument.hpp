#pragma once

// Attaches a span to an asynchronous stretch: the span is entered every time the stretch
// is resumed and left every time it suspends, so that it is never left current on a thread
// while the stretch waits, and everything the stretch logs names it. The span is closed
// by the caller once the stretch has finished or been abandoned (the span is moved in and
// closed on the way out, also when the stretch is cancelled).
//
// The stretch runs as its own coroutine on the awaiting coroutine's executor, wrapped in
// one that enters the span around every piece of work it runs; nothing runs on another
// thread or in parallel with the caller. A span that no subscriber records costs nothing:
// the stretch is then awaited directly.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/execution.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/require.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "tazu_vorlin_types/tracing.hpp"

namespace tazu_vorlin_async::future {

namespace instrument_detail {

using SpanHandle = std::shared_ptr<tazu_vorlin_types::tracing::detail::SpanState>;

// An executor that runs every function of `Inner` with the span entered.
template <class Inner>
class SpanExecutor {
 public:
  SpanExecutor(Inner inner, SpanHandle span) noexcept
      : inner_(std::move(inner)), span_(std::move(span)) {}

  template <class F>
  void execute(F&& f) const {
    inner_.execute([span = span_, f = std::forward<F>(f)]() mutable {
      tazu_vorlin_types::tracing::detail::run_entered(span, std::move(f));
    });
  }

  template <class P>
  requires boost::asio::can_query<const Inner&, P>::value decltype(auto) query(const P& p) const
      noexcept(boost::asio::is_nothrow_query<const Inner&, P>::value) {
    return boost::asio::query(inner_, p);
  }

  template <class P>
  requires boost::asio::can_require<const Inner&, P>::value auto require(const P& p) const {
    using Next = std::decay_t<typename boost::asio::require_result<const Inner&, P>::type>;
    return SpanExecutor<Next>(boost::asio::require(inner_, p), span_);
  }

  template <class P>
  requires boost::asio::can_prefer<const Inner&, P>::value auto prefer(const P& p) const {
    using Next = std::decay_t<typename boost::asio::prefer_result<const Inner&, P>::type>;
    return SpanExecutor<Next>(boost::asio::prefer(inner_, p), span_);
  }

  friend bool operator==(const SpanExecutor& a, const SpanExecutor& b) noexcept {
    return a.inner_ == b.inner_ && a.span_ == b.span_;
  }
  friend bool operator!=(const SpanExecutor& a, const SpanExecutor& b) noexcept {
    return !(a == b);
  }

 private:
  Inner inner_;
  SpanHandle span_;
};

// What the stretch's own coroutine hands back: spawning needs a default-constructible
// result.
template <class T>
using Carried = std::conditional_t<std::is_void_v<T>, void, std::optional<T>>;

// Runs the stretch; marks the span's stretch finished before the result is handed on, so
// that the hand-over no longer counts as a resumption of the stretch.
template <class T>
boost::asio::awaitable<Carried<T>> run_marked(boost::asio::awaitable<T> work, SpanHandle span) {
  struct Mark {
    SpanHandle& span;
    ~Mark() { span->finished.store(true, std::memory_order_release); }
  } mark{span};
  if constexpr (std::is_void_v<T>) {
    co_await std::move(work);
  } else {
    co_return std::optional<T>(co_await std::move(work));
  }
}

}  // namespace instrument_detail

template <class T>
boost::asio::awaitable<T> instrument(boost::asio::awaitable<T> work,
                                     tazu_vorlin_types::tracing::Span span) {
  if (!span.is_recorded()) {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(work);
      co_return;
    } else {
      co_return co_await std::move(work);
    }
  }
  auto handle = span.state();
  boost::asio::any_io_executor ex = co_await boost::asio::this_coro::executor;
  boost::asio::any_io_executor entered(
      instrument_detail::SpanExecutor<boost::asio::any_io_executor>(ex, handle));
  struct Leave {
    ~Leave() { tazu_vorlin_types::tracing::detail::leave_finished(); }
  };
  // Named first: g++ 12 may destroy a temporary of a co_await expression twice.
  auto running = boost::asio::co_spawn(
      entered, instrument_detail::run_marked(std::move(work), handle), boost::asio::use_awaitable);
  if constexpr (std::is_void_v<T>) {
    {
      Leave leave;
      co_await std::move(running);
    }
    span.close();
  } else {
    std::optional<T> out;
    {
      Leave leave;
      out = co_await std::move(running);
    }
    span.close();
    co_return std::move(*out);
  }
}

}  // namespace tazu_vorlin_async::future
