#include <algorithm>
#include <atomic>
#include <base_error/result.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <condition_variable>
#include <cstdio>
#include <optional>
#include <stdexcept>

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

// The comparison is exact and `serve` stores names in lower case, so ask for "content-type", not
// "Content-Type". The first match wins; a missing header gives an empty string, just as a header
// with an empty value does.
std::string RecordedRequest::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (k == name) return v;
  }
  return {};
}

namespace {

// Exchanges on their way (either side waiting on the other or answering), and those the
// server holds back on purpose; see `loopback_quiet`.
std::atomic<long> g_on_their_way{0};
std::atomic<long> g_held_back{0};

// Holds one count for as long as it lives, so early returns, exceptions and destroyed coroutines
// give it back too. Copying is deleted because a copy would subtract a second time for a single
// addition.
class Counted {
 public:
  explicit Counted(std::atomic<long>& counter) : counter_(&counter) { counter_->fetch_add(1); }
  ~Counted() { counter_->fetch_sub(1); }
  Counted(const Counted&) = delete;
  Counted& operator=(const Counted&) = delete;

 private:
  std::atomic<long>* counter_;
};

}  // namespace

// A client's exchange waiting on a held body counts 1 on its way and 1 held back, and 1 <= 1 is
// quiet. Once the body is let through, the server's own count joins in and the held one goes: 2 <=
// 0 is false. The counters cover every server and client in the process.
bool loopback_quiet() { return g_on_their_way.load() <= g_held_back.load(); }

// The mutex guards `requests`, `connections`, `heads` and `holding`. `handler` is set before the
// thread starts and needs no lock; `gate` is touched only on the server's thread once that runs.
// `io` comes first because `acceptor` and `gate` are built on it, which also makes it the last of
// them to be destroyed.
struct LoopbackServer::State {
  asio::io_context io{1};
  tcp::acceptor acceptor{io};
  Handler handler;
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::vector<RecordedRequest> requests;
  std::size_t connections = 0;
  std::size_t heads = 0;
  bool holding = false;
  // Never expires; cancelled (on the server's thread) when the bodies are let through.
  asio::steady_timer gate{io, asio::steady_timer::time_point::max()};
};

namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return out;
}

// Parks the reader of a request body while the server holds bodies back.
asio::awaitable<void> wait_while_held(LoopbackServer::State* state) {
  // A cancelled wait proves nothing by itself, so the flag is read again each time round; if
  // bodies were held anew in the meantime, the reader parks again.
  while (true) {
    asio::steady_timer* gate = nullptr;
    {
      // The lock ends before the `co_await`: a suspended coroutine holding it would block the
      // callers' threads. The cancel posted by `release_bodies` cannot slip in between this check
      // and the wait, as both run without a break on the server's one thread.
      std::lock_guard lock(state->mutex);
      if (!state->holding) co_return;
      gate = &state->gate;
    }
    try {
      co_await gate->async_wait(asio::use_awaitable);
    } catch (const boost::system::system_error& e) {
      if (e.code() != asio::error::operation_aborted) throw;
    }
  }
}

asio::awaitable<void> serve(LoopbackServer::State* state, tcp::socket socket) {
  beast::tcp_stream stream(std::move(socket));
  // Kept across the requests of a connection, since a read may bring in bytes beyond the message
  // being parsed.
  beast::flat_buffer buffer;
  try {
    while (true) {
      http::request_parser<http::string_body> parser;
      // Lifts the parser's default limit on the size of a request body.
      parser.body_limit(boost::none);
      // The head is read apart from the body so that `heads` can go up, and the body can be held
      // back, while the body is still unread.
      co_await http::async_read_header(stream, buffer, parser, asio::use_awaitable);
      {
        std::lock_guard lock(state->mutex);
        ++state->heads;
      }
      state->changed.notify_all();
      {
        const Counted held(g_held_back);
        co_await wait_while_held(state);
      }
      std::optional<Counted> answering(std::in_place, g_on_their_way);
      // Carries on with the same parser, which already has the head, and reads the rest of the
      // message.
      co_await http::async_read(stream, buffer, parser, asio::use_awaitable);
      http::request<http::string_body> req = parser.release();
      RecordedRequest recorded{
          std::string(req.method_string()), std::string(req.target()), {}, req.body()};
      for (const auto& field : req)
        recorded.headers.emplace_back(lower(field.name_string()), std::string(field.value()));
      // Called on the server's thread without the lock, so a handler may call `requests()`, which
      // does not yet list the current request. A slow handler delays every other connection; one
      // that throws a `std::exception` ends this connection without a reply.
      Reply reply = state->handler(recorded);
      {
        std::lock_guard lock(state->mutex);
        // Recorded before the reply is sent, so `wait_for_requests` can return while the client is
        // still waiting for its answer.
        state->requests.push_back(std::move(recorded));
      }
      state->changed.notify_all();
      if (reply.delay.count() > 0) {
        // During the delay only the client's count is left, and `held` balances it, so the
        // exchange counts as quiet. The delay runs on a real steady timer.
        answering.reset();
        const Counted held(g_held_back);
        asio::steady_timer timer(co_await asio::this_coro::executor, reply.delay);
        co_await timer.async_wait(asio::use_awaitable);
        // Taken again while `held` is still alive, so the exchange does not look quiet in the
        // moment between the two.
        answering.emplace(g_on_their_way);
      }
      http::response<http::string_body> res(static_cast<http::status>(reply.status), req.version());
      // `set` replaces a field of the same name: if the reply lists a header twice, the last value
      // is the one sent.
      for (const auto& [k, v] : reply.headers) res.set(k, v);
      res.body() = reply.body;
      res.keep_alive(req.keep_alive());
      // Derives Content-Length from the body, so it has to follow the assignment of `res.body()`.
      res.prepare_payload();
      if (reply.cut_body_after) {
        // The head promises the whole body; only a part of it is sent before closing.
        http::response_serializer<http::string_body> head(res);
        co_await http::async_write_header(stream, head, asio::use_awaitable);
        // With a body of 10 bytes and a cut after 4, the head says 10 and 4 bytes follow. A cut
        // beyond the end is brought down to the body's size; the connection closes in either case.
        const std::size_t n = std::min(*reply.cut_body_after, reply.body.size());
        co_await asio::async_write(stream, asio::buffer(reply.body.data(), n), asio::use_awaitable);
        break;
      }
      co_await http::async_write(stream, res, asio::use_awaitable);
      // Given back before the loop waits for another request, so an idle kept-alive connection
      // does not count as an exchange on its way.
      answering.reset();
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
    // Detached, so that a connection parked on a held body or a delay does not keep new ones from
    // being accepted.
    asio::co_spawn(state->io, serve(state, std::move(socket)), asio::detached);
  }
}

}  // namespace

LoopbackServer::LoopbackServer(Handler handler) : state_(std::make_shared<State>()) {
  state_->handler = std::move(handler);
  // Port 0 lets the system pick a free port, which is read back once the socket is bound.
  // Listening starts before the constructor returns, so `url()` can be connected to at once.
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
  // `stop()` makes `run()` return without finishing parked or delayed exchanges. Only after the
  // join may this thread touch the acceptor; a handler still running holds the join up until it
  // returns.
  state_->io.stop();
  thread_.join();
  state_->acceptor.close();
}

std::size_t LoopbackServer::connections() const {
  std::lock_guard lock(state_->mutex);
  return state_->connections;
}

std::size_t LoopbackServer::request_heads() const {
  std::lock_guard lock(state_->mutex);
  return state_->heads;
}

// Takes effect for requests whose head is read from now on; a body already past the check in
// `wait_while_held` is not stopped.
void LoopbackServer::hold_bodies() {
  std::lock_guard lock(state_->mutex);
  state_->holding = true;
}

void LoopbackServer::release_bodies() {
  {
    std::lock_guard lock(state_->mutex);
    state_->holding = false;
  }
  // Posted because the timer is not made for use from several threads at once. The flag is cleared
  // first; otherwise a woken reader would find it still set and park again.
  asio::post(state_->io, [state = state_.get()] { state->gate.cancel(); });
}

bool LoopbackServer::wait_for_heads(std::size_t count, std::chrono::milliseconds deadline) const {
  std::unique_lock lock(state_->mutex);
  // `count` is a total since the server started, not since this call. If it is already reached the
  // answer is true at once; false means the deadline passed first.
  return state_->changed.wait_for(lock, deadline, [&] { return state_->heads >= count; });
}

std::string LoopbackServer::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::vector<RecordedRequest> LoopbackServer::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->requests;
}

bool LoopbackServer::wait_for_requests(std::size_t count,
                                       std::chrono::milliseconds deadline) const {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(lock, deadline, [&] { return state_->requests.size() >= count; });
}

namespace {

ConnectorError io_error(std::string message) {
  return ConnectorError::io(tazu_vorlin_types::error::box_message(std::move(message)));
}

// The next answer of a body that is not ready, waiting on the task's executor until its
// waker is called (the executor is the task's strand, so the posted wake-up runs after the
// wait has begun).
asio::awaitable<tazu_vorlin_types::body::PollData> next_data(
    tazu_vorlin_types::body::SdkBody& body) {
  auto executor = co_await asio::this_coro::executor;
  while (true) {
    // Made anew for each poll, so a late cancel from an earlier round cannot disturb the present
    // wait. The waker shares ownership, as it may be called after this coroutine has moved on.
    auto signal =
        std::make_shared<asio::steady_timer>(executor, asio::steady_timer::time_point::max());
    auto woken = std::make_shared<std::atomic<bool>>(false);
    tazu_vorlin_types::body::PollContext cx{[signal, woken, executor] {
      woken->store(true);
      asio::post(executor, [signal] { signal->cancel(); });
    }};
    auto data = body.poll_next(cx);
    if (!std::holds_alternative<tazu_vorlin_types::body::Pending>(data)) co_return data;
    // The waker was called while `poll_next` was still running, so the body is polled again
    // without waiting.
    if (woken->load()) continue;
    // Waiting for the body's producer, not for the network.
    const Counted producing(g_held_back);
    try {
      co_await signal->async_wait(asio::use_awaitable);
    } catch (const boost::system::system_error& e) {
      // An abort without `woken` is a cancellation from outside, not the waker's, and has to
      // travel on.
      if (e.code() != asio::error::operation_aborted || !woken->load()) throw;
    }
  }
}

// Writes the head, then every chunk the body hands out as it comes (in chunked framing
// when the length is not known).
asio::awaitable<void> write_streamed(beast::tcp_stream& stream,
                                     http::request<http::string_body>& req,
                                     tazu_vorlin_types::body::SdkBody& body) {
  http::request_serializer<http::string_body> head(req);
  co_await http::async_write_header(stream, head, asio::use_awaitable);
  const bool chunked = req.chunked();
  while (true) {
    auto data = co_await next_data(body);
    if (auto* error = std::get_if<tazu_vorlin_types::error::BoxError>(&data)) {
      // Caught in `send`, which turns it into an I/O connector error.
      throw std::runtime_error("request body failed: " + (*error)->to_string());
    }
    if (std::holds_alternative<tazu_vorlin_types::body::End>(data)) break;
    const auto& chunk = std::get<tazu_vorlin_types::body::Bytes>(data);
    // In chunked framing a chunk of size zero ends the body, so an empty one must not be written.
    if (chunk.empty()) continue;
    if (chunked) {
      char size[32];
      // The size goes out in hexadecimal: a chunk of 26 bytes is announced as "1a".
      const int n = std::snprintf(size, sizeof size, "%zx\r\n", chunk.size());
      co_await asio::async_write(stream, asio::buffer(size, static_cast<std::size_t>(n)),
                                 asio::use_awaitable);
      co_await asio::async_write(stream, asio::buffer(chunk.data(), chunk.size()),
                                 asio::use_awaitable);
      co_await asio::async_write(stream, asio::buffer("\r\n", 2), asio::use_awaitable);
    } else {
      co_await asio::async_write(stream, asio::buffer(chunk.data(), chunk.size()),
                                 asio::use_awaitable);
    }
  }
  if (chunked)
    co_await asio::async_write(stream, asio::buffer("0\r\n\r\n", 5), asio::use_awaitable);
}

// Every name reaches this machine: the tests' servers listen on loopback, and a test never
// hands a name to the system's resolver (which would ask the machine's name server). An
// address is taken as it is.
tcp::endpoint loopback_endpoint(std::string_view host, unsigned short port) {
  std::string bare(host);
  // Strips the brackets of an IPv6 host, "[::1]" to "::1", because `make_address` does not take
  // them.
  if (bare.size() > 2 && bare.front() == '[' && bare.back() == ']')
    bare = bare.substr(1, bare.size() - 2);
  boost::system::error_code ec;
  const auto address = asio::ip::make_address(bare, ec);
  return {ec ? asio::ip::address(asio::ip::address_v4::loopback()) : address, port};
}

// Takes the request by value so that the coroutine's frame owns it; `uri` and the body are used
// across suspensions.
asio::awaitable<base_error::Result<ApiResponse, ConnectorError>> send(ApiRequest request) {
  const auto& uri = request.uri();
  auto host = uri.host();
  if (!host)
    co_return std::unexpected(
        ConnectorError::user(tazu_vorlin_types::error::box_message("no host in the URI")));
  const std::string port = std::to_string(uri.port().value_or(80));
  // Held until the coroutine ends, on failures as well as on success.
  const Counted on_its_way(g_on_their_way);
  auto executor = co_await asio::this_coro::executor;
  beast::tcp_stream stream(executor);
  try {
    co_await stream.async_connect(loopback_endpoint(*host, uri.port().value_or(80)),
                                  asio::use_awaitable);
  } catch (const boost::system::system_error& e) {
    // Cancellation is passed on as an exception; other connection failures become connector
    // errors.
    if (e.code() == asio::error::operation_aborted) throw;
    co_return std::unexpected(io_error(e.what()));
  }
  http::request<http::string_body> req(http::string_to_verb(request.method().as_str()),
                                       uri.path_and_query(), 11);
  req.set(http::field::host, std::string(*host) + ":" + port);
  // `insert` keeps repeated names as separate fields, where `set` would leave one.
  for (const auto& [name, value] : request.headers().pairs()) req.insert(name, value);
  const bool in_memory = request.body().bytes().has_value();
  if (in_memory) req.body() = std::string(*request.body().bytes());
  // One connection serves one exchange: this asks the server to close after its answer, and
  // `serve` then leaves its loop.
  req.keep_alive(false);
  req.prepare_payload();
  if (!in_memory) {
    // Sent as it is read from the body: with its length when the body knows it exactly.
    const auto hint = request.body().size_hint();
    // Bounds of 5 and 5 give "Content-Length: 5"; a lower bound of 0 with no upper one gives
    // chunked framing. Either replaces what `prepare_payload` worked out from the still empty
    // `req.body()`.
    if (hint.upper && *hint.upper == hint.lower) {
      req.content_length(hint.lower);
    } else {
      req.chunked(true);
    }
  }
  http::response<http::string_body> res;
  try {
    if (in_memory) {
      co_await http::async_write(stream, req, asio::use_awaitable);
    } else {
      co_await write_streamed(stream, req, request.body_mut());
    }
    beast::flat_buffer buffer;
    // Reads the whole response. A body shorter than its Content-Length, as `cut_body_after`
    // produces, is an error here and comes out as an I/O connector error.
    co_await http::async_read(stream, buffer, res, asio::use_awaitable);
  } catch (const boost::system::system_error& e) {
    if (e.code() == asio::error::operation_aborted) throw;
    co_return std::unexpected(io_error(e.what()));
  } catch (const std::runtime_error& e) {
    // `system_error` is itself a `runtime_error`, so its handler must stand first or cancellation
    // would be swallowed here.
    co_return std::unexpected(io_error(e.what()));
  }
  auto status = tazu_vorlin_runtime_api::http::response::StatusCode::try_from(
      static_cast<std::uint16_t>(res.result_int()));
  if (!status) co_return std::unexpected(io_error("bad status"));
  ApiResponse out(*status, tazu_vorlin_types::body::SdkBody::from_text(std::move(res.body())));
  for (const auto& field : res) {
    (void)out.headers_mut().append(std::string(field.name_string()), std::string(field.value()));
  }
  co_return std::move(out);
}

class LoopbackConnector final : public tazu_vorlin_runtime_api::client::http::HttpConnector {
 public:
  HttpConnectorFuture call(ApiRequest request) const override {
    return HttpConnectorFuture::later(send(std::move(request)));
  }
  bool fmt_debug(debug_render::Formatter& f) const override { return f.write("LoopbackConnector"); }
};

class CannedConnector final : public tazu_vorlin_runtime_api::client::http::HttpConnector {
 public:
  CannedConnector(unsigned status, std::string body) : status_(status), body_(std::move(body)) {}
  // Ignores the request and builds a new response from the stored body on each call; neither
  // counter is touched.
  HttpConnectorFuture call(ApiRequest) const override {
    auto status = tazu_vorlin_runtime_api::http::response::StatusCode::try_from(
        static_cast<std::uint16_t>(status_));
    return HttpConnectorFuture::ready(
        ApiResponse(*status, tazu_vorlin_types::body::SdkBody::from_text(body_)));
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
  // One connector serves every client, as it keeps no state between calls. The settings are
  // ignored, so timeouts given there have no effect on it.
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
