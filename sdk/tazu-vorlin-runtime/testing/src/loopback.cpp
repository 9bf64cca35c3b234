#include <algorithm>
#include <condition_variable>

#include <boost/asio/write.hpp>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>

#include "tazu_vorlin_async/future/now_or_later.hpp"
#include "tazu_vorlin_runtime_testing/testing.hpp"

namespace tazu_vorlin_runtime_testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using tazu_vorlin_runtime_api::client::http::HttpConnectorFuture;
using tazu_vorlin_runtime_api::client::http::SharedHttpConnector;
using tazu_vorlin_runtime_api::client::result::ConnectorError;
using ApiRequest = tazu_vorlin_runtime_api::http::request::Request;
using ApiResponse = tazu_vorlin_runtime_api::http::response::Response;

std::string RecordedRequest::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (k == name) return v;
  }
  return {};
}

struct LoopbackServer::State {
  asio::io_context io{1};
  tcp::acceptor acceptor{io};
  Handler handler;
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::vector<RecordedRequest> requests;
  std::size_t connections = 0;
};

namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return out;
}

asio::awaitable<void> serve(LoopbackServer::State* state, tcp::socket socket) {
  beast::tcp_stream stream(std::move(socket));
  beast::flat_buffer buffer;
  try {
    while (true) {
      http::request<http::string_body> req;
      co_await http::async_read(stream, buffer, req, asio::use_awaitable);
      RecordedRequest recorded{std::string(req.method_string()), std::string(req.target()), {}, req.body()};
      for (const auto& field : req) recorded.headers.emplace_back(lower(field.name_string()), std::string(field.value()));
      Reply reply = state->handler(recorded);
      {
        std::lock_guard lock(state->mutex);
        state->requests.push_back(std::move(recorded));
      }
      state->changed.notify_all();
      if (reply.delay.count() > 0) {
        asio::steady_timer timer(co_await asio::this_coro::executor, reply.delay);
        co_await timer.async_wait(asio::use_awaitable);
      }
      http::response<http::string_body> res(static_cast<http::status>(reply.status), req.version());
      for (const auto& [k, v] : reply.headers) res.set(k, v);
      res.body() = reply.body;
      res.keep_alive(req.keep_alive());
      res.prepare_payload();
      if (reply.cut_body_after) {
        // The head promises the whole body; only a part of it is sent before closing.
        http::response_serializer<http::string_body> head(res);
        co_await http::async_write_header(stream, head, asio::use_awaitable);
        const std::size_t n = std::min(*reply.cut_body_after, reply.body.size());
        co_await asio::async_write(stream, asio::buffer(reply.body.data(), n), asio::use_awaitable);
        break;
      }
      co_await http::async_write(stream, res, asio::use_awaitable);
      if (!req.keep_alive()) break;
    }
  } catch (const std::exception&) {
    // The peer went away, or the server is stopping.
  }
}

asio::awaitable<void> accept_loop(LoopbackServer::State* state) {
  while (true) {
    tcp::socket socket = co_await state->acceptor.async_accept(asio::use_awaitable);
    {
      std::lock_guard lock(state->mutex);
      ++state->connections;
    }
    asio::co_spawn(state->io, serve(state, std::move(socket)), asio::detached);
  }
}

}  // namespace

LoopbackServer::LoopbackServer(Handler handler) : state_(std::make_shared<State>()) {
  state_->handler = std::move(handler);
  tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
  state_->acceptor.open(endpoint.protocol());
  state_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  state_->acceptor.bind(endpoint);
  state_->acceptor.listen();
  port_ = state_->acceptor.local_endpoint().port();
  // The coroutines hold the state by plain pointer: the server outlives its thread, and
  // destroying the state closes the listener and destroys every parked coroutine.
  asio::co_spawn(state_->io, accept_loop(state_.get()), asio::detached);
  thread_ = std::thread([state = state_.get()] { state->io.run(); });
}

LoopbackServer::~LoopbackServer() {
  state_->io.stop();
  thread_.join();
  state_->acceptor.close();
}

std::size_t LoopbackServer::connections() const {
  std::lock_guard lock(state_->mutex);
  return state_->connections;
}

std::string LoopbackServer::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::vector<RecordedRequest> LoopbackServer::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->requests;
}

bool LoopbackServer::wait_for_requests(std::size_t count, std::chrono::milliseconds deadline) const {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(lock, deadline, [&] { return state_->requests.size() >= count; });
}

namespace {

ConnectorError io_error(std::string message) {
  return ConnectorError::io(tazu_vorlin_types::error::box_message(std::move(message)));
}

asio::awaitable<std::expected<ApiResponse, ConnectorError>> send(ApiRequest request) {
  const auto& uri = request.uri();
  auto host = uri.host();
  if (!host) co_return std::unexpected(ConnectorError::user(tazu_vorlin_types::error::box_message("no host in the URI")));
  const std::string port = std::to_string(uri.port().value_or(80));
  auto executor = co_await asio::this_coro::executor;
  beast::tcp_stream stream(executor);
  try {
    tcp::resolver resolver(executor);
    auto endpoints = co_await resolver.async_resolve(std::string(*host), port, asio::use_awaitable);
    co_await stream.async_connect(endpoints, asio::use_awaitable);
  } catch (const boost::system::system_error& e) {
    if (e.code() == asio::error::operation_aborted) throw;
    co_return std::unexpected(io_error(e.what()));
  }
  http::request<http::string_body> req(http::string_to_verb(request.method().as_str()), uri.path_and_query(), 11);
  req.set(http::field::host, std::string(*host) + ":" + port);
  for (const auto& [name, value] : request.headers().pairs()) req.insert(name, value);
  req.body() = std::string(request.body().bytes().value_or(""));
  req.keep_alive(false);
  req.prepare_payload();
  http::response<http::string_body> res;
  try {
    co_await http::async_write(stream, req, asio::use_awaitable);
    beast::flat_buffer buffer;
    co_await http::async_read(stream, buffer, res, asio::use_awaitable);
  } catch (const boost::system::system_error& e) {
    if (e.code() == asio::error::operation_aborted) throw;
    co_return std::unexpected(io_error(e.what()));
  }
  auto status = tazu_vorlin_runtime_api::http::response::StatusCode::try_from(static_cast<std::uint16_t>(res.result_int()));
  if (!status) co_return std::unexpected(io_error("bad status"));
  ApiResponse out(*status, tazu_vorlin_types::body::SdkBody::from_text(std::move(res.body())));
  for (const auto& field : res) {
    (void)out.headers_mut().append(std::string(field.name_string()), std::string(field.value()));
  }
  co_return std::move(out);
}

class LoopbackConnector final : public tazu_vorlin_runtime_api::client::http::HttpConnector {
 public:
  HttpConnectorFuture call(ApiRequest request) const override { return HttpConnectorFuture::later(send(std::move(request))); }
  bool fmt_debug(debug_render::Formatter& f) const override { return f.write("LoopbackConnector"); }
};

class CannedConnector final : public tazu_vorlin_runtime_api::client::http::HttpConnector {
 public:
  CannedConnector(unsigned status, std::string body) : status_(status), body_(std::move(body)) {}
  HttpConnectorFuture call(ApiRequest) const override {
    auto status = tazu_vorlin_runtime_api::http::response::StatusCode::try_from(static_cast<std::uint16_t>(status_));
    return HttpConnectorFuture::ready(ApiResponse(*status, tazu_vorlin_types::body::SdkBody::from_text(body_)));
  }
  bool fmt_debug(debug_render::Formatter& f) const override { return f.write("CannedConnector"); }

 private:
  unsigned status_;
  std::string body_;
};

}  // namespace

SharedHttpConnector LoopbackHttpClient::http_connector(
    const tazu_vorlin_runtime_api::client::http::HttpConnectorSettings&,
    const tazu_vorlin_runtime_api::client::runtime_components::RuntimeComponents&) const {
  static const SharedHttpConnector connector = SharedHttpConnector::make(LoopbackConnector{});
  return connector;
}

CannedHttpClient::CannedHttpClient(unsigned status, std::string body)
    : connector_(SharedHttpConnector::make(CannedConnector(status, std::move(body)))) {}

SharedHttpConnector CannedHttpClient::http_connector(
    const tazu_vorlin_runtime_api::client::http::HttpConnectorSettings&,
    const tazu_vorlin_runtime_api::client::runtime_components::RuntimeComponents&) const {
  return connector_;
}

}  // namespace tazu_vorlin_runtime_testing
