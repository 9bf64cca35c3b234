#include "wire.hpp"

#include <atomic>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/async_result.hpp>
#include <functional>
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

// What a pending poll waits on: the waker may come before the wait begins. The wait is a
// handler kept here and posted by the waker (a timer cancelled by the waker cost two timer
// updates of the reactor, system calls each, on every piece of a body).
struct Wakeup {
  std::mutex mutex;
  bool woken = false;
  std::function<void(boost::system::error_code)> handler;
  asio::any_io_executor executor;  // where the handler runs

  // Hands the waiting handler, if any, `ec` on its executor (under no lock).
  static void complete(const std::shared_ptr<Wakeup>& w, boost::system::error_code ec) {
    std::function<void(boost::system::error_code)> h;
    {
      std::lock_guard lock(w->mutex);
      if (!w->handler) {
        if (!ec) w->woken = true;
        return;
      }
      h = std::exchange(w->handler, nullptr);
    }
    asio::post(w->executor, [h = std::move(h), ec] { h(ec); });
  }
};

// Completes once the waker has been called since the last wait (at once when it has been), or
// with operation_aborted when the wait is cancelled.
template <class Token>
auto async_wait_woken(std::shared_ptr<Wakeup> w, Token&& token) {
  return asio::async_initiate<Token, void(boost::system::error_code)>(
      [](auto handler, std::shared_ptr<Wakeup> w) {
        auto slot = asio::get_associated_cancellation_slot(handler);
        std::unique_lock lock(w->mutex);
        if (w->woken) {
          w->woken = false;
          lock.unlock();
          asio::post(w->executor, [h = std::move(handler)]() mutable {
            std::move(h)(boost::system::error_code{});
          });
          return;
        }
        if (slot.is_connected()) {
          slot.assign([weak = std::weak_ptr<Wakeup>(w)](asio::cancellation_type) {
            if (auto w = weak.lock()) Wakeup::complete(w, asio::error::operation_aborted);
          });
        }
        // Completion handlers move only; the function that keeps this one is copied never.
        auto kept = std::make_shared<decltype(handler)>(std::move(handler));
        w->handler = [kept](boost::system::error_code ec) { std::move (*kept)(ec); };
      },
      token, std::move(w));
}

}  // namespace

asio::awaitable<tazu_vorlin_types::body::PollData> next_data(
    tazu_vorlin_types::body::SdkBody& body) {
  auto wakeup = std::make_shared<Wakeup>();
  wakeup->executor = co_await asio::this_coro::executor;
  tazu_vorlin_types::body::PollContext cx{[weak = std::weak_ptr<Wakeup>(wakeup)] {
    if (auto w = weak.lock()) Wakeup::complete(w, {});
  }};
  while (true) {
    auto data = body.poll_next(cx);
    if (!std::holds_alternative<tazu_vorlin_types::body::Pending>(data)) co_return data;
    auto [ec] = co_await async_wait_woken(wakeup, asio::as_tuple(asio::use_awaitable));
    if (ec == asio::error::operation_aborted ||
        (co_await asio::this_coro::cancellation_state).cancelled() !=
            asio::cancellation_type::none) {
      throw boost::system::system_error(asio::error::operation_aborted);
    }
  }
}

}  // namespace tazu_vorlin_http_client::body
