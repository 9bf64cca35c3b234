#include "tazu_vorlin_runtime/client/orchestrator/http.hpp"

#include <atomic>
#include <base_error/result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

#include "tazu_vorlin_async/future/now_or_later.hpp"
#include "tazu_vorlin_types/tracing.hpp"

namespace tazu_vorlin_runtime::client::orchestrator::http {

namespace {

namespace tracing = tazu_vorlin_types::tracing;
constexpr std::string_view kHttpTarget = "tazu_vorlin_runtime::client::orchestrator::http";

// "true" in any letter case, nothing else (no spaces).
bool sensitive_bodies_allowed() {
  const char* value = std::getenv("LOG_SENSITIVE_BODIES");
  if (value == nullptr) return false;
  std::string_view text(value);
  if (text.size() != 4) return false;
  constexpr std::string_view kTrue = "true";
  for (std::size_t i = 0; i < 4; ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kTrue[i]) return false;
  }
  return true;
}

}  // namespace

void log_response_body(const tazu_vorlin_runtime_api::http::response::Response& response,
                       const tazu_vorlin_types::config_bag::ConfigBag& bag) {
  // The variable is read on every call for a marked operation, whatever the log level.
  const bool full = bag.load<SensitiveOutput>() == nullptr || sensitive_bodies_allowed();
  if (!tracing::enabled(tracing::Level::Trace, kHttpTarget)) return;
  std::string shown = full ? debug_render::to_debug(response)
                           : std::string("** REDACTED **. To print, set LOG_SENSITIVE_BODIES=true");
  tracing::emit({tracing::Level::Trace,
                 std::string(kHttpTarget),
                 "read HTTP response body",
                 {{"response", std::move(shown)}}});
}

}  // namespace tazu_vorlin_runtime::client::orchestrator::http

namespace tazu_vorlin_runtime::client::orchestrator::http {

namespace {

// Wakes a task that waits for a body: the body's waker may run on any thread.
struct BodyWake {
  explicit BodyWake(boost::asio::any_io_executor ex) : timer(ex) {}
  std::atomic<bool> woken{false};
  boost::asio::steady_timer timer;
};

}  // namespace

boost::asio::awaitable<base_error::Result<tazu_vorlin_types::byte_stream::AggregatedBytes,
                                          tazu_vorlin_types::byte_stream::error::Error>>
collect(tazu_vorlin_types::byte_stream::ByteStream stream) {
  namespace b = tazu_vorlin_types::body;
  auto collecting = std::move(stream).collect();
  std::shared_ptr<BodyWake> wake;
  b::PollContext cx;
  for (;;) {
    auto polled = collecting.poll(cx);
    if (auto* done = std::get_if<1>(&polled)) co_return std::move(*done);
    // Pending: wait for the body's waker, looking again now and then in case a wake-up
    // came between the poll and the wait.
    if (!wake) {
      wake = std::make_shared<BodyWake>(co_await boost::asio::this_coro::executor);
      cx.waker = [weak = std::weak_ptr<BodyWake>(wake)] {
        if (auto w = weak.lock()) {
          w->woken.store(true, std::memory_order_release);
          boost::asio::post(w->timer.get_executor(), [w] { w->timer.cancel(); });
        }
      };
    }
    if (wake->woken.exchange(false, std::memory_order_acq_rel)) continue;
    wake->timer.expires_after(std::chrono::milliseconds(10));
    boost::system::error_code ignored;
    co_await wake->timer.async_wait(
        boost::asio::redirect_error(boost::asio::use_awaitable, ignored));
    // The waker ends the wait by cancelling the timer; a cancellation of the read itself (a
    // time-out) ends the read here, so that nothing after it runs.
    co_await tazu_vorlin_async::future::stop_if_cancelled();
    wake->woken.store(false, std::memory_order_release);
  }
}

boost::asio::awaitable<
    base_error::Result<tazu_vorlin_types::body::Bytes, tazu_vorlin_types::error::BoxError>>
body_to_bytes(tazu_vorlin_types::body::SdkBody body) {
  auto collecting = collect(tazu_vorlin_types::byte_stream::ByteStream(std::move(body)));
  auto collected = co_await std::move(collecting);
  if (!collected) co_return std::unexpected(std::move(collected.error()).into_source());
  co_return std::move(*collected).into_bytes();
}

}  // namespace tazu_vorlin_runtime::client::orchestrator::http
