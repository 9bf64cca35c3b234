#pragma once

// The optional time-outs of an operation and of each attempt. `MaybeTimeoutConfig::for_kind`
// reads the bag's `TimeoutConfig` and the components' sleep implementation and decides
// whether the work gets a bound; `maybe_timeout` applies the decision. The bound counts
// from the wrapping (the sleep is requested there), the work always wins when it is ready,
// and an elapsed bound abandons the work at its suspension point: nothing of it runs
// afterwards, and the result is `SdkError` `TimeoutError` around a `MaybeTimeoutError`
// that names the kind and the duration ("... occurred after 2.5s").
//
// `Disabled` and `Unset` mean no bound; a `Set` zero is a real bound; without a sleep
// implementation there is no bound, whatever the settings say.

#include <base_error/result.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <optional>

#include "tazu_vorlin_async/future/timeout.hpp"
#include "tazu_vorlin_async/rt/sleep.hpp"
#include "tazu_vorlin_runtime_api/client/result.hpp"
#include "tazu_vorlin_runtime_api/client/runtime_components.hpp"
#include "tazu_vorlin_types/config_bag.hpp"

namespace tazu_vorlin_runtime::client::timeout {

using tazu_vorlin_async::rt::sleep::SharedAsyncSleep;
using tazu_vorlin_runtime_api::client::result::SdkError;
using tazu_vorlin_runtime_api::client::runtime_components::RuntimeComponents;
using tazu_vorlin_types::config_bag::ConfigBag;
using Duration = std::chrono::nanoseconds;

enum class TimeoutKind : std::uint8_t { Operation, OperationAttempt };
bool debug_fmt(debug_render::Formatter& f, TimeoutKind kind);

class MaybeTimeoutError final : public tazu_vorlin_types::error::ErrorObject {
 public:
  MaybeTimeoutError(TimeoutKind kind, Duration duration) : kind_(kind), duration_(duration) {}
  TimeoutKind kind() const { return kind_; }
  Duration duration() const { return duration_; }
  // "operation timeout (all attempts including retries) occurred after 30s" or
  // "operation attempt timeout (single attempt) occurred after 2.5s".
  bool fmt_display(debug_render::Formatter& f) const override;
  bool fmt_debug(debug_render::Formatter& f) const override;

 private:
  TimeoutKind kind_;
  Duration duration_;
};

struct MaybeTimeoutConfig {
  std::optional<SharedAsyncSleep> sleep_impl;
  std::optional<Duration> timeout;
  TimeoutKind timeout_kind;

  static MaybeTimeoutConfig for_kind(const RuntimeComponents& components, const ConfigBag& bag,
                                     TimeoutKind kind);
  friend bool debug_fmt(debug_render::Formatter& f, const MaybeTimeoutConfig& c);
};

namespace detail {

template <class T, class E, class R>
boost::asio::awaitable<base_error::Result<T, SdkError<E, R>>> with_timeout(
    boost::asio::awaitable<base_error::Result<T, SdkError<E, R>>> work,
    tazu_vorlin_async::rt::sleep::Sleep sleep, TimeoutKind kind, Duration duration) {
  auto racing = tazu_vorlin_async::future::timeout::timeout(std::move(work), std::move(sleep));
  auto raced = co_await std::move(racing);
  if (raced) co_return std::move(*raced);
  co_return std::unexpected(SdkError<E, R>::timeout_error(MaybeTimeoutError(kind, duration)));
}

}  // namespace detail

// The wrapper of a bounded piece of work `F` (an awaitable of a result with `SdkError`):
// an awaitable of the same type, which is either the work itself or the work raced against
// its sleep.
template <class F>
using MaybeTimeoutFuture = F;

// The work itself when no bound applies; otherwise the work raced against a sleep that is
// requested now.
template <class T, class E, class R>
MaybeTimeoutFuture<boost::asio::awaitable<base_error::Result<T, SdkError<E, R>>>> maybe_timeout(
    boost::asio::awaitable<base_error::Result<T, SdkError<E, R>>> work, MaybeTimeoutConfig config) {
  if (!config.sleep_impl || !config.timeout) return work;
  auto sleep = config.sleep_impl->sleep(*config.timeout);
  config.sleep_impl.reset();  // the sleep itself lives on inside the wrapper
  return detail::with_timeout(std::move(work), std::move(sleep), config.timeout_kind,
                              *config.timeout);
}

// `maybe_timeout` as the one operation every bounded piece of work offers:
// `MaybeTimeout::maybe_timeout(work, config)`.
struct MaybeTimeout {
  template <class T, class E, class R>
  static MaybeTimeoutFuture<boost::asio::awaitable<base_error::Result<T, SdkError<E, R>>>>
  maybe_timeout(boost::asio::awaitable<base_error::Result<T, SdkError<E, R>>> work,
                MaybeTimeoutConfig config) {
    return timeout::maybe_timeout(std::move(work), std::move(config));
  }
};

}  // namespace tazu_vorlin_runtime::client::timeout
