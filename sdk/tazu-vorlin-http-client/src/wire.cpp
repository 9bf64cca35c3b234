#include "wire.hpp"

#include <atomic>
#include <mutex>
#include <optional>

namespace tazu_vorlin_http_client::pool::wire {

namespace asio = boost::asio;

namespace {

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

bool has_header(const OutgoingRequest& r, std::string_view name) {
  for (const auto& [k, v] : r.headers) {
    if (iequals(k, name)) return true;
  }
  return false;
}

bool method_has_body(std::string_view m) { return m == "POST" || m == "PUT" || m == "PATCH"; }

}  // namespace

bool h1_chunked(const OutgoingRequest& request) {
  if (request.body.bytes().has_value() || has_header(request, "content-length")) return false;
  const auto hint = request.body.size_hint();
  return !(hint.upper && *hint.upper == hint.lower);
}

bool asks_to_close(const OutgoingRequest& request) {
  for (const auto& [k, v] : request.headers) {
    if (iequals(k, "connection") && iequals(v, "close")) return true;
  }
  return false;
}

std::string h1_request_head(const OutgoingRequest& request) {
  std::string head;
  head.reserve(256);
  head += request.method;
  head += ' ';
  head += request.path.empty() ? "/" : request.path;
  head += " HTTP/1.1\r\n";
  if (!has_header(request, "host")) {
    head += "host: ";
    head += request.target.host.find(':') != std::string::npos ? "[" + request.target.host + "]"
                                                               : request.target.host;
    const bool default_port = request.target.port == (request.target.tls ? 443 : 80);
    if (!default_port) head += ":" + std::to_string(request.target.port);
    head += "\r\n";
  }
  for (const auto& [k, v] : request.headers) {
    head += k;
    head += ": ";
    head += v;
    head += "\r\n";
  }
  if (!has_header(request, "content-length") && !has_header(request, "transfer-encoding")) {
    if (auto bytes = request.body.bytes()) {
      if (!bytes->empty() || method_has_body(request.method))
        head += "content-length: " + std::to_string(bytes->size()) + "\r\n";
    } else if (h1_chunked(request)) {
      head += "transfer-encoding: chunked\r\n";
    } else {
      head += "content-length: " + std::to_string(request.body.size_hint().lower) + "\r\n";
    }
  }
  head += "\r\n";
  return head;
}

}  // namespace tazu_vorlin_http_client::pool::wire

namespace tazu_vorlin_http_client::body {

namespace asio = boost::asio;

namespace {

// What a pending poll waits on: the waker may come before the wait begins.
struct Wakeup {
  std::mutex mutex;
  bool woken = false;
  std::optional<asio::steady_timer> timer;
};

}  // namespace

asio::awaitable<tazu_vorlin_types::body::PollData> next_data(
    tazu_vorlin_types::body::SdkBody& body) {
  auto executor = co_await asio::this_coro::executor;
  auto wakeup = std::make_shared<Wakeup>();
  tazu_vorlin_types::body::PollContext cx{[wakeup, executor] {
    std::lock_guard lock(wakeup->mutex);
    wakeup->woken = true;
    if (wakeup->timer) asio::post(executor, [wakeup] { wakeup->timer->cancel(); });
  }};
  while (true) {
    auto data = body.poll_next(cx);
    if (!std::holds_alternative<tazu_vorlin_types::body::Pending>(data)) co_return data;
    {
      std::lock_guard lock(wakeup->mutex);
      if (wakeup->woken) {
        wakeup->woken = false;
        continue;
      }
      if (!wakeup->timer) wakeup->timer.emplace(executor, asio::steady_timer::time_point::max());
    }
    (void)co_await wakeup->timer->async_wait(asio::as_tuple(asio::use_awaitable));
    if ((co_await asio::this_coro::cancellation_state).cancelled() !=
        asio::cancellation_type::none) {
      throw boost::system::system_error(asio::error::operation_aborted);
    }
    // Woken, or a wake-up's late cancel: either way the body is polled again.
    std::lock_guard lock(wakeup->mutex);
    wakeup->woken = false;
  }
}

}  // namespace tazu_vorlin_http_client::body
