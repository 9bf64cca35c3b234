#pragma once

// The connect and read time-out layers of the pooled clients. A layer with a duration asks
// its sleep implementation for a `Sleep` when it is called (so the limit runs from the
// call) and then races the inner work against it, the work first: a result that is ready
// when the timer expires wins. Expiry fails the call with `HttpTimeoutError`, whose
// source is a `TimedOutError`; that is how the error mapping recognises every time-out.

#include <base_error/result.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <optional>
#include <string_view>
#include <utility>

#include "tazu_vorlin_async/future/timeout.hpp"
#include "tazu_vorlin_async/rt/sleep.hpp"
#include "tazu_vorlin_types/error/error_object.hpp"

namespace tazu_vorlin_http_client::client::timeout {

using tazu_vorlin_async::future::timeout::TimedOutError;
using tazu_vorlin_types::error::BoxError;

class HttpTimeoutError final : public tazu_vorlin_types::error::ErrorObject {
 public:
  HttpTimeoutError(std::string_view kind, std::chrono::nanoseconds duration)
      : kind_(kind), duration_(duration) {}
  std::string_view kind() const { return kind_; }
  std::chrono::nanoseconds duration() const { return duration_; }
  // "<kind> timeout occurred after <duration>", e.g. "HTTP read timeout occurred after 5s".
  bool fmt_display(debug_render::Formatter& f) const override;
  bool fmt_debug(debug_render::Formatter& f) const override;
  const ErrorObject* source() const override { return &timed_out_; }

 private:
  std::string_view kind_;
  std::chrono::nanoseconds duration_;
  TimedOutError timed_out_;
};

inline constexpr std::string_view kConnectKind = "HTTP connect";
inline constexpr std::string_view kReadKind = "HTTP read";

// A sleep implementation and a duration: the arming of one layer.
struct Armed {
  tazu_vorlin_async::rt::sleep::SharedAsyncSleep sleep;
  std::chrono::nanoseconds duration;
};

// The future of one call of either layer: the inner work alone, or the inner work raced
// against the layer's sleep.
template <class T>
using MaybeTimeoutFuture = boost::asio::awaitable<base_error::Result<T, BoxError>>;

// Runs `inner` under the layer's limit, if any. `inner` is made after the sleep is asked
// for, so the limit covers all of its work.
template <class T, class MakeInner>
MaybeTimeoutFuture<T> maybe_timeout(const std::optional<Armed>& armed, std::string_view kind,
                                    MakeInner make_inner) {
  if (!armed) co_return co_await make_inner();
  auto sleep = armed->sleep.sleep(armed->duration);
  auto racing = tazu_vorlin_async::future::timeout::timeout(make_inner(), std::move(sleep));
  auto raced = co_await std::move(racing);
  if (raced) co_return std::move(*raced);
  co_return std::unexpected(
      tazu_vorlin_types::error::box_error(HttpTimeoutError(kind, armed->duration)));
}

// The two layers of a connector, each with its arming (none: a plain pass-through).
// `ConnectTimeout` bounds the opening of a new connection (TCP and TLS), `HttpReadTimeout`
// a request up to its response head; `call` takes the function that starts the inner work.
struct ConnectTimeout {
  std::optional<Armed> armed;
  template <class T, class MakeInner>
  MaybeTimeoutFuture<T> call(MakeInner make_inner) const {
    return maybe_timeout<T>(armed, kConnectKind, std::move(make_inner));
  }
};

struct HttpReadTimeout {
  std::optional<Armed> armed;
  template <class T, class MakeInner>
  MaybeTimeoutFuture<T> call(MakeInner make_inner) const {
    return maybe_timeout<T>(armed, kReadKind, std::move(make_inner));
  }
};

}  // namespace tazu_vorlin_http_client::client::timeout
