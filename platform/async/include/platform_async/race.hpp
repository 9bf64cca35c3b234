// A race of two waits: runs both, completes with the result of the first to finish and
// cancels the other. When both have finished by the time the race is decided, one of the
// two is chosen at random, so that a busy source cannot starve the other; with
// RaceBias::First the first wait is taken instead (an operation raced against its deadline
// keeps a result that came in at the same moment as the deadline).
//
// The loser is cancelled at its suspension point and runs nothing after it. A loser that
// had already completed has its result dropped, so race only waits whose result may be
// lost when they lose (a close signal, a timer tick), or end after the other wins.
// An exception from the winner (other than its cancellation) is rethrown.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>
#include <exception>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace platform_async {

template <class T>
using RaceValue = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

enum class RaceBias { Random, First };

namespace detail {

bool coin_flip();

template <class T>
boost::asio::awaitable<std::optional<RaceValue<T>>> race_branch(boost::asio::awaitable<T> a) {
  if constexpr (std::is_void_v<T>) {
    co_await std::move(a);
    co_return std::monostate{};
  } else {
    co_return co_await std::move(a);
  }
}

inline bool is_cancellation(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const boost::system::system_error& se) {
    return se.code() == boost::asio::error::operation_aborted;
  } catch (...) {
    return false;
  }
}

}  // namespace detail

template <class A, class B>
boost::asio::awaitable<std::variant<RaceValue<A>, RaceValue<B>>> race(
    boost::asio::awaitable<A> a, boost::asio::awaitable<B> b, RaceBias bias = RaceBias::Random) {
  namespace asio = boost::asio;
  using Result = std::variant<RaceValue<A>, RaceValue<B>>;
  auto ex = co_await asio::this_coro::executor;
  auto [order, ea, ra, eb, rb] =
      co_await asio::experimental::make_parallel_group(
          asio::co_spawn(ex, detail::race_branch<A>(std::move(a)), asio::deferred),
          asio::co_spawn(ex, detail::race_branch<B>(std::move(b)), asio::deferred))
          .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);

  const bool a_ok = !ea && ra.has_value();
  const bool b_ok = !eb && rb.has_value();
  if (a_ok && b_ok) {
    if (bias == RaceBias::First || detail::coin_flip())
      co_return Result(std::in_place_index<0>, std::move(*ra));
    co_return Result(std::in_place_index<1>, std::move(*rb));
  }
  // Only the winner can have finished normally; a loser ends cancelled.
  if (order[0] == 0) {
    if (a_ok) co_return Result(std::in_place_index<0>, std::move(*ra));
    if (b_ok) co_return Result(std::in_place_index<1>, std::move(*rb));
    std::rethrow_exception(ea);
  }
  if (b_ok) co_return Result(std::in_place_index<1>, std::move(*rb));
  if (a_ok) co_return Result(std::in_place_index<0>, std::move(*ra));
  std::rethrow_exception(eb);
}

}  // namespace platform_async
