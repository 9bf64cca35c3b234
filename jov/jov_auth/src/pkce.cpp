// The browser sign-in: the loopback listener, its HTTP service and result page, and the
// flow around them.
#include <base_error/result.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <functional>
#include <list>
#include <map>
#include <mutex>

#include "base_encoding/base64.hpp"
#include "base_encoding/hex.hpp"
#include "jov_auth/oidc.hpp"
#include "jov_auth/pkce_http_service.hpp"
#include "jov_log/log.hpp"
#include "jov_os_shim/error.hpp"
#include "platform_async/close_signal.hpp"
#include "platform_async/race.hpp"
#include "platform_async/runtime.hpp"
#include "platform_async/sleep.hpp"
#include "tazu_lc/rand.h"
#include "tazu_lc/sha.h"

namespace jov_auth::pkce {

namespace {

// Packs four bytes from the generator into one word, first byte highest: 01 02 03 04 gives
// 0x01020304. Both the verifier and the state draw on this, so each bit of the result must be
// equally random.
std::uint32_t random_word() {
  std::uint8_t bytes[4];
  // RAND_bytes reports success as 1. Going on after anything else would build a verifier or state
  // from uninitialised stack bytes, so the process stops instead.
  if (tazu_lc::RAND_bytes(bytes, sizeof bytes) != 1)
    std::abort();  // the generator cannot fail once seeded
  return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
         (std::uint32_t{bytes[2]} << 8) | bytes[3];
}

}  // namespace

// Draws 32 words and keeps the low 8 bits of each, then encodes the 32 bytes as URL-safe base64.
// That gives 43 characters without padding, the shortest verifier PKCE allows, so fewer bytes here
// would break the exchange.
std::string generate_code_verifier() {
  std::uint8_t bytes[32];
  for (auto& b : bytes) b = static_cast<std::uint8_t>(random_word());
  return base_encoding::base64::encode_url_unpadded(bytes);
}

// Hashes the verifier's text as it will later be sent, not the 32 raw bytes behind it. The service
// repeats the same SHA-256 on the verifier it receives in the token request, so both sides must
// start from the identical characters.
std::string generate_code_challenge(std::string_view verifier) {
  std::uint8_t digest[32];
  tazu_lc::SHA256(reinterpret_cast<const std::uint8_t*>(verifier.data()), verifier.size(), digest);
  return base_encoding::base64::encode_url_unpadded(digest);
}

// Builds a 10-character state of letters and digits. These need no percent-encoding, so the value
// comes back in the callback exactly as it was made and can be compared without decoding.
std::string generate_state() {
  static constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string state;
  while (state.size() < 10) {
    // The top 6 bits give an index from 0 to 63, but the alphabet has 62 characters. Indexes 62
    // and 63 are thrown away and drawn again; folding them back with a modulo would make 'A' and
    // 'B' twice as likely as the rest.
    const std::uint32_t index = random_word() >> 26;
    if (index < kAlphabet.size()) state += kAlphabet[index];
  }
  return state;
}

std::string PkceQueryParams::as_query_params() const {
  // Escapes every byte that is not an ASCII letter or digit, including '-', '.' and '_', which a
  // query could also carry bare. For example "a-b c" becomes "a%2Db%20c".
  auto encode = [](std::string_view value) {
    std::string out;
    // Reading as unsigned char keeps bytes above 127 positive, so a multi-byte UTF-8 character is
    // escaped byte by byte.
    for (unsigned char c : value) {
      if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
        out += static_cast<char>(c);
      } else {
        out += '%';
        base_encoding::hex::append_byte(out, c, base_encoding::hex::Case::Upper);
      }
    }
    return out;
  };
  // The values are escaped here, so callers must pass them raw; an already escaped value would
  // have its '%' turned into "%25".
  return "response_type=code&client_id=" + encode(client_id) +
         "&redirect_uri=" + encode(redirect_uri) + "&scopes=" + encode(scopes) +
         "&state=" + encode(state) + "&code_challenge=" + encode(code_challenge) +
         "&code_challenge_method=" + encode(code_challenge_method);
}

// One page serves both outcomes: its script shows the denial when the query has a non-empty
// "error" and the approval otherwise. An empty error therefore reads as success, which is why the
// callback handler fills in a text of its own. The message is set through textContent, so markup
// in the query is shown as plain characters.
std::string_view result_page() {
  static constexpr std::string_view kPage = R"html(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Tazu Authentication</title>
<style>
html, body { height: 100%; }
body { display: flex; flex-direction: column; justify-content: center; padding: 15px 30px; margin: 0;
  font-family: Verdana, Geneva, Tahoma, sans-serif; font-size: 0.9rem; background: #f2f3f3; min-width: 400px; }
.logo { text-align: center; font-size: 3rem; margin-bottom: 50px; min-height: 6rem; }
.flex-container { background: #ffffff; width: 30%; max-width: 400px; margin: 0 auto; padding: 2% 2% 1% 2%;
  box-shadow: 0 1px 1px 1px #8a969a; }
.request { border: 1px solid; border-radius: 3px; margin-top: 5%; padding: 5%; display: flex; flex-direction: row; }
.request h3 { margin: 1% 1% 1% 0%; }
.request p { margin-bottom: 0; margin-top: 2%; }
.approval { background: #f2f8f0; border-color: #1d8102; }
.denial { background: #fff7f7; border-color: #d91515; }
.request-container { width: 100%; }
.success-icon { color: #1d8102; padding-right: 5px; }
.denial-icon { color: #d91515; padding-right: 5px; }
.hidden { display: none; }
.hint { color: #545b64; }
</style>
</head>
<body>
<div class="logo"></div>
<div class="flex-container">
  <div id="approved-auth">
    <div class="request approval">
      <div class="success-icon"></div>
      <div class="request-container"><h3>Request approved</h3><p class="hint" id="approvalMessage"></p></div>
    </div>
    <p class="hint" id="footerText"></p>
  </div>
  <div id="denied-auth" class="hidden">
    <div class="request denial">
      <div class="denial-icon"></div>
      <div class="request-container"><h3>Request denied</h3><p class="hint" id="errorMessage"></p></div>
    </div>
    <p class="hint">You can close this window and re-start the authorization flow</p>
  </div>
</div>
<script>
window.onload = function () {
  var error = new URLSearchParams(window.location.search).get("error");
  if (error) {
    document.getElementById("approved-auth").classList.add("hidden");
    document.getElementById("denied-auth").classList.remove("hidden");
    document.getElementById("errorMessage").textContent = error;
    return;
  }
  var productName = "Orvane Yelm for CLI";
  document.getElementById("approvalMessage").textContent = productName + " have been given requested permissions";
  document.getElementById("footerText").textContent = "You can close this window and start using " + productName;
};
</script>
</body>
</html>
)html";
  return kPage;
}

}  // namespace jov_auth::pkce

namespace jov_auth::keystone_id {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
constexpr std::string_view kPkceTarget = "jov_auth::pkce";

// One connection the listener accepted, as the accepting task sees it: whether it is idle
// (not yet begun, or waiting for the first byte of a request), so that a new connection can
// take the place of the oldest idle one.
struct ConnectionSlot {
  // The connection's own strand: its socket is only touched there.
  asio::any_io_executor executor;
  // Null until the connection's task has begun; the slot leaves the list when it ends.
  tcp::socket* socket = nullptr;
  bool idle = true;
  bool dropping = false;  // chosen to make room for a newer connection
};

// What the loopback service hands the waiting flow: the first callback's outcome. Every
// connection the listener accepts shares it.
struct CallbackResult {
  explicit CallbackResult(std::string state) : expected_state(std::move(state)) {}
  std::mutex mutex;
  // At most one of this and `error` gets filled, by whichever task first turns `sent` to true
  // under the mutex; later outcomes are discarded.
  std::optional<std::pair<std::string, std::string>> code_and_state;
  std::optional<error::Error> error;
  bool sent = false;
  // The state of the sign-in in progress: a callback carrying another is not its answer.
  const std::string expected_state;
  // The open connections, oldest first; they and their slots are guarded by `mutex`.
  std::list<std::shared_ptr<ConnectionSlot>> connections;
};

// How long a connection may take to send each request (and to take each answer), and how
// many connections are served at once. A connection waiting for the first byte of a request
// is idle: at the bound the oldest idle one is closed to make room, so local programs that
// connect and send nothing cannot keep the browser out. Only when every served connection is
// in the middle of a request (each for at most the time-out) is a new one refused.
constexpr auto kConnectionTimeout = std::chrono::seconds(5);
constexpr std::size_t kMaxConnections = 16;

std::string io_text(const boost::system::error_code& ec) {
  return base_error::IoError::from_error_code(ec).display();
}

// Wraps a socket error as the flow's own error, of kind Io. recv_code tests that kind to tell a
// listener failure from an outcome that came through the browser.
error::Error io_error(const boost::system::error_code& ec) {
  return error::Error::io(base_error::IoError::from_error_code(ec));
}

// Serves one accepted connection through its service; `slot` is its entry among the open
// connections.
asio::awaitable<void> serve_connection(tcp::socket socket, std::string host,
                                       std::shared_ptr<CallbackResult> result,
                                       std::shared_ptr<ConnectionSlot> slot,
                                       platform_async::CloseSender sender) {
  // The stream adds a deadline to the socket: when one set by expires_after passes, the pending
  // read or write fails, which ends the loop below.
  beast::tcp_stream stream(std::move(socket));
  beast::flat_buffer buffer;
  const pkce::PkceHttpService service{
      std::move(host),
      std::make_shared<const std::function<void(pkce::CallbackOutcome)>>(
          [result, sender](pkce::CallbackOutcome item) mutable {
            {
              // The callback can arrive on several connections at once, so testing and setting
              // `sent` must happen under one lock. The signal is fired after the lock is released,
              // and the outcome is already stored by then for the woken flow to read.
              std::lock_guard lock(result->mutex);
              if (result->sent) return;  // only the first outcome is read
              result->sent = true;
              if (auto* pair = std::get_if<0>(&item))
                result->code_and_state = std::move(*pair);
              else
                result->error = std::move(std::get<1>(item));
            }
            sender.fire();
          }),
      result->expected_state};
  // Declared after `stream`, so it is destroyed first, also when the task is dropped at an await.
  // The socket pointer is thus null before the socket goes away, and a close posted by the
  // accepting task cannot reach a dead object.
  struct Registered {
    CallbackResult& result;
    ConnectionSlot& slot;
    ~Registered() {
      std::lock_guard lock(result.mutex);
      slot.socket = nullptr;
      result.connections.remove_if([&](const auto& s) { return s.get() == &slot; });
    }
  } registered{*result, *slot};
  {
    // The executor is fetched before the lock is taken, so that the mutex is not held across an
    // await.
    auto executor = co_await asio::this_coro::executor;
    std::lock_guard lock(result->mutex);
    slot->executor = executor;
    slot->socket = &stream.socket();
  }
  // Sets the idle flag and reads `dropping` in one locked step, so the accepting task cannot pick
  // this connection between the two.
  auto set_idle = [&](bool idle) {
    std::lock_guard lock(result->mutex);
    slot->idle = idle;
    return slot->dropping;
  };
  for (;;) {
    http::request<http::string_body> req;
    // Bytes may be left over from the previous read when the browser sends requests back to back.
    // The next request has then already begun, and the idle wait is skipped.
    if (buffer.size() == 0) {
      // Idle until the first byte of the next request.
      if (set_idle(true)) break;
      stream.expires_after(kConnectionTimeout);
      auto [first_error, got] = co_await stream.async_read_some(
          buffer.prepare(4096), asio::as_tuple(asio::use_awaitable));
      // On an error `got` is 0 and nothing is added. Otherwise the first bytes stay in the buffer,
      // and async_read below parses them before reading more from the socket.
      buffer.commit(got);
      const bool dropped = set_idle(false);
      // A closed socket makes the read fail, and with `dropping` set that failure is expected and
      // not logged. If bytes arrived just before the close, there is no error and the request is
      // served; the posted close then finds the connection busy and clears `dropping`.
      if (first_error == asio::error::eof || (first_error && dropped))
        break;  // closed by the browser, or to make room for a newer connection
      if (first_error) {
        JOV_LOG_ERROR(kPkceTarget, "Error occurred serving the connection",
                      jov_log::Field{"err", io_text(first_error)});
        break;
      }
    }
    set_idle(false);
    // Starts a fresh deadline for the rest of the request, so time spent idle is not counted
    // against it.
    stream.expires_after(kConnectionTimeout);
    auto [read_error, n] =
        co_await http::async_read(stream, buffer, req, asio::as_tuple(asio::use_awaitable));
    (void)n;
    if (read_error == http::error::end_of_stream) break;
    if (read_error) {
      JOV_LOG_ERROR(kPkceTarget, "Error occurred serving the connection",
                    jov_log::Field{"err", io_text(read_error)});
      break;
    }
    // The service runs without suspending. A callback's outcome is therefore already signalled
    // when its redirect is written, and the flow can wake before the browser has its answer.
    auto answered = service.call(req);
    if (!answered) {
      JOV_LOG_ERROR(kPkceTarget, "Error occurred serving the connection",
                    jov_log::debug_field("err", answered.error()));
      break;  // no answer
    }
    http::response<http::string_body> res = std::move(*answered);
    // Either side can end the connection: the browser through its request's headers, or the
    // service by setting "close", as it does for the result page. A redirect leaves the connection
    // open, so the browser can fetch the page on it.
    const bool close = !req.keep_alive() || res[http::field::connection] == "close";
    res.keep_alive(!close);
    // Sets Content-Length from the body, without which the browser could not tell where an answer
    // ends on a connection that stays open.
    res.prepare_payload();
    stream.expires_after(kConnectionTimeout);
    auto [write_error, m] =
        co_await http::async_write(stream, res, asio::as_tuple(asio::use_awaitable));
    (void)m;
    if (write_error) {
      JOV_LOG_ERROR(kPkceTarget, "Error occurred serving the connection",
                    jov_log::Field{"err", io_text(write_error)});
      break;
    }
    if (close) break;
  }
  boost::system::error_code ignored;
  // The browser may have closed its end already, so a failure here means nothing and is ignored.
  stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
}

}  // namespace

}  // namespace jov_auth::keystone_id

namespace jov_auth::pkce {
// The state of one sign-in between register_ and finish. The accepting task and posted closes hold
// it too through shared pointers, so the listener outlives whichever of them ends first.
struct PkceRegistration::Pending {
  boost::asio::ip::tcp::acceptor listener;
  std::string redirect_uri;
  std::string code_verifier;
  std::string state;
  std::string region;
  std::string issuer_url;
};

// Answers with a 302 to the result page. The browser's address then holds at most an error text
// and no longer the code. `query` is empty or starts with '?', and must already be fit for a URL.
HttpResponse redirect_to_index(const std::string& host, const std::string& query) {
  namespace http = boost::beast::http;
  HttpResponse res{http::status::found, 11};
  res.set(http::field::location, "http://" + host + "/index.html" + query);
  return res;
}

// Picks the answer by path alone. An error returned from here means no answer at all:
// serve_connection logs it and closes the connection.
base_error::Result<HttpResponse, error::Error> PkceHttpService::call(
    const HttpRequest& request) const {
  namespace http = boost::beast::http;
  const std::string_view target = request.target();
  // Without a '?' find gives npos and the whole target is the path; "/index.html?error=x" gives
  // "/index.html". The log line below uses the path too, which keeps a callback's code out of it.
  const std::string_view path = target.substr(0, target.find('?'));
  JOV_LOG_DEBUG(
      keystone_id::kPkceTarget, "Handling connection",
      jov_log::Field{"req", std::string(request.method_string()) + " " + std::string(path)});
  if (path == "/oauth/callback" || path == "/oauth/callback/")
    return handle_oauth_callback(request);
  if (path == "/index.html") {
    HttpResponse res{http::status::ok, 11};
    res.set(http::field::content_type, "text/html");
    // The page is the last thing the browser needs, so serve_connection is told to close after
    // sending it.
    res.set(http::field::connection, "close");
    res.body() = std::string(result_page());
    return res;
  }
  // Other requests, such as a browser asking for an icon, get a 404 and do not touch the sign-in's
  // outcome.
  return HttpResponse{http::status::not_found, 11};
}

// Checks in a fixed order: an error first, then a foreign state, then a complete pair, then
// whatever is missing. Values stay as they came, still percent-encoded.
base_error::Result<HttpResponse, error::Error> PkceHttpService::handle_oauth_callback(
    const HttpRequest& request) const {
  const std::string target(request.target());
  const auto question = target.find('?');
  // This returns without calling `send`, so the flow goes on waiting for a real callback.
  if (question == std::string::npos)
    return std::unexpected(error::Error::oauth_custom_error("query parameters are missing"));
  std::map<std::string, std::string> query;
  const std::string raw = target.substr(question + 1);
  std::size_t at = 0;
  // Splits at '&' and then at the first '='. "code=a=b&x&state=Q" gives code "a=b" and state "Q";
  // "x" has no '=' and is skipped. A repeated name keeps its last value. The test is <= so that an
  // empty query or a trailing '&' yields one last empty piece, and the loop leaves by the break.
  while (at <= raw.size()) {
    const auto amp = raw.find('&', at);
    const std::string piece =
        raw.substr(at, amp == std::string::npos ? std::string::npos : amp - at);
    if (const auto eq = piece.find('='); eq != std::string::npos)
      query[piece.substr(0, eq)] = piece.substr(eq + 1);
    if (amp == std::string::npos) break;
    at = amp + 1;
  }
  const auto& send = *tx;
  // A denial ends the sign-in. The error and its description, or an empty text if there is none,
  // go into the message the caller gets, while the page is passed the error alone.
  if (auto error = query.find("error"); error != query.end()) {
    const auto description = query.find("error_description");
    send(error::Error::oauth_custom_error(
        "error occurred during authorization: " + jov_os_shim::debug_quoted(error->second) + ", " +
        jov_os_shim::debug_quoted(description == query.end() ? std::string()
                                                             : description->second)));
    // An empty error still is a denial, and the page must say so.
    return redirect_to_index(
        host, "?error=" +
                  (error->second.empty() ? std::string("authorization%20failed") : error->second));
  }
  // `send` is not called here, so a stale tab from an earlier sign-in cannot use up the one
  // outcome, and the right callback can still arrive.
  if (query.contains("code") && query.contains("state") && query["state"] != expected_state) {
    JOV_LOG_DEBUG(keystone_id::kPkceTarget, "Received code and state",
                  jov_log::Field{"code", "<redacted>"}, jov_log::Field{"state", query["state"]});
    JOV_LOG_WARN(keystone_id::kPkceTarget, "Callback ignored: its state is not the sign-in's");
    return redirect_to_index(host, "?error=state%20mismatch");
  }
  // From here on the state is known to match, since the branch above returned for any other.
  if (query.contains("code") && query.contains("state")) {
    send(std::pair{query["code"], query["state"]});
    return redirect_to_index(host, "");
  }
  // Reached when the code or the state is absent and no error was given. It counts as the outcome,
  // so the flow ends with this error and does not wait for the time-out.
  send(error::Error::oauth_custom_error("missing code and/or state in the query parameters"));
  return redirect_to_index(host, "?error=missing%20required%20query%20parameters");
}

}  // namespace jov_auth::pkce

namespace jov_auth::keystone_id {

namespace {

// Closes the listener on its own strand, where the accepting task runs; the port is free once
// that has run.
void close_listener(const std::shared_ptr<pkce::PkceRegistration::Pending>& pending) {
  // Closing makes the waiting accept complete with operation_aborted, which ends the accepting
  // task. The capture keeps the listener alive until then. Several paths call this for one
  // sign-in; closing a closed listener does nothing.
  asio::post(pending->listener.get_executor(), [pending] {
    boost::system::error_code ignored;
    pending->listener.close(ignored);
  });
}

// Accepts connections until the listener closes, serving each on its own (from `serve_on`).
// Runs on the listener's strand.
asio::awaitable<void> accept_connections(std::shared_ptr<pkce::PkceRegistration::Pending> pending,
                                         std::string host, std::shared_ptr<CallbackResult> result,
                                         platform_async::CloseSender sender,
                                         asio::any_io_executor serve_on) {
  for (;;) {
    auto [accept_error, socket] =
        co_await pending->listener.async_accept(asio::as_tuple(asio::use_awaitable));
    // The is_open test covers a connection that was accepted just as the listener closed: its
    // socket is dropped and not served.
    if (accept_error == asio::error::operation_aborted || !pending->listener.is_open()) co_return;
    if (accept_error) {
      {
        std::lock_guard lock(result->mutex);
        // Once an outcome is stored, a failing accept no longer matters to the flow. Otherwise the
        // failure becomes the outcome, so the flow does not sit waiting on a dead listener.
        if (result->sent) co_return;
        result->sent = true;
        result->error = io_error(accept_error);
      }
      sender.fire();
      co_return;
    }
    auto slot = std::make_shared<ConnectionSlot>();
    std::shared_ptr<ConnectionSlot> make_room;
    {
      std::lock_guard lock(result->mutex);
      std::size_t open = 0;
      // Connections being dropped do not count as open, so one on its way out is not chosen twice.
      // New slots are appended, so the first idle one found is the oldest.
      for (const auto& s : result->connections) {
        if (s->dropping) continue;
        ++open;
        if (!make_room && s->idle) make_room = s;  // also one not yet begun
      }
      // With 3 open nothing has to go, even if an idle one was found. With 16 open the idle one is
      // marked and the new one added: 17 in the list, 16 counted. With 16 open and none idle,
      // `continue` destroys the new socket, which closes it.
      if (open < kMaxConnections) make_room.reset();
      if (open >= kMaxConnections && !make_room) continue;  // every one mid-request: refused
      if (make_room) make_room->dropping = true;
      result->connections.push_back(slot);
    }
    if (make_room) {
      JOV_LOG_DEBUG(kPkceTarget, "Closing the oldest idle connection to make room");
      // One that has not begun ends as it begins; one that is served is closed on its strand.
      std::unique_lock lock(result->mutex);
      // The lock is taken again because the serving task sets and clears the pointer under it. A
      // null pointer means there is no socket to close: a task not yet begun sees `dropping` at
      // its first set_idle and stops.
      if (make_room->socket) {
        auto on = make_room->executor;
        lock.unlock();
        // The socket belongs to another task, so the close is posted to that task's executor. By
        // the time it runs things may have changed, hence both tests are repeated under the lock.
        asio::post(on, [make_room, result] {
          std::lock_guard held(result->mutex);
          boost::system::error_code ignored;
          if (!make_room->socket) return;  // ended meanwhile
          if (make_room->idle)
            make_room->socket->close(ignored);
          else
            make_room->dropping = false;  // its request began meanwhile: it stays
        });
      }
    }
    (void)platform_async::spawn(
        serve_on, serve_connection(std::move(socket), host, result, std::move(slot), sender));
  }
}

// Serves every connection to the listener and waits for the first outcome of a callback.
asio::awaitable<base_error::Result<std::string, error::Error>> recv_code(
    std::shared_ptr<pkce::PkceRegistration::Pending> pending,
    std::shared_ptr<platform_async::Clock> clock) {
  boost::system::error_code ec;
  const auto local = pending->listener.local_endpoint(ec);
  if (ec) co_return std::unexpected(io_error(ec));
  const std::string host = local.address().to_string() + ":" + std::to_string(local.port());
  auto result = std::make_shared<CallbackResult>(pending->state);
  platform_async::CloseSender sender;
  // Subscribed before the sender is moved into the accepting task, after which it can no longer be
  // used here.
  auto arrived = sender.subscribe();
  auto executor = co_await asio::this_coro::executor;
  // The connections are served on their own; the flow neither waits for them nor stops them.
  // The listener is closed when the flow ends, which ends the accepting.
  (void)platform_async::spawn(
      pending->listener.get_executor(),
      accept_connections(pending, host, result, std::move(sender), executor));
  (void)co_await arrived.wait();
  // This stops new connections, not those already accepted, so the browser can still follow the
  // redirect on the connection it has.
  close_listener(pending);
  std::optional<std::pair<std::string, std::string>> code_and_state;
  std::optional<error::Error> failure;
  {
    // Moved out under the lock, as serving tasks still running may call in at the same time.
    std::lock_guard lock(result->mutex);
    code_and_state = std::move(result->code_and_state);
    failure = std::move(result->error);
  }
  if (code_and_state) {
    JOV_LOG_DEBUG(kPkceTarget, "Received code and state", jov_log::Field{"code", "<redacted>"},
                  jov_log::Field{"state", code_and_state->second});
    // The service has already turned away callbacks with another state; the comparison is made
    // once more before the code is handed on for the exchange.
    if (code_and_state->second != pending->state) {
      co_return std::unexpected(
          error::Error::oauth_state_mismatch(code_and_state->second, pending->state));
    }
    // The connections run on their own and nothing here waits for them. The pause gives the
    // browser time to fetch the result page before the flow goes on.
    co_await platform_async::sleep_for(clock, std::chrono::milliseconds(200));
    co_return std::move(code_and_state->first);
  }
  if (failure) {
    // An Io failure came from the listener, so there is no browser waiting for a page and no
    // reason to pause.
    if (failure->kind() != error::Error::Kind::Io)
      co_await platform_async::sleep_for(clock, std::chrono::milliseconds(200));
    co_return std::unexpected(std::move(*failure));
  }
  co_return std::unexpected(error::Error::oauth_missing_code());
}

}  // namespace

}  // namespace jov_auth::keystone_id

namespace jov_auth::pkce {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// Opens the listener, registers the client and builds the address the browser is to open. The
// order matters: the redirect address needs the bound port, the registration needs the redirect
// address, and the sign-in address needs the client id from the registration. No connection is
// accepted until finish runs; until then the system queues them.
boost::asio::awaitable<base_error::Result<PkceRegistration, error::Error>>
PkceRegistration::register_(const PkceClient& client, std::string region, std::string issuer_url,
                            std::optional<std::chrono::nanoseconds> timeout) {
  auto executor = co_await asio::this_coro::executor;
  // The listener has a strand of its own: it is closed there, while the accepting task waits.
  auto pending = std::make_shared<Pending>(tcp::acceptor(asio::make_strand(executor)));
  boost::system::error_code ec;
  // Port 0 lets the system pick a free port, and the loopback address keeps the listener out of
  // reach of other machines.
  const tcp::endpoint loopback(asio::ip::make_address_v4("127.0.0.1"), 0);
  pending->listener.open(loopback.protocol(), ec);
  // Each step runs only if those before it succeeded, so the single test of `ec` below covers them
  // all and reports the first failure.
  if (!ec) pending->listener.bind(loopback, ec);
  if (!ec) pending->listener.listen(asio::socket_base::max_listen_connections, ec);
  const auto local = ec ? tcp::endpoint() : pending->listener.local_endpoint(ec);
  if (ec) co_return std::unexpected(keystone_id::io_error(ec));
  pending->redirect_uri = "http://127.0.0.1:" + std::to_string(local.port()) + "/oauth/callback";
  pending->code_verifier = generate_code_verifier();
  const std::string challenge = generate_code_challenge(pending->code_verifier);
  pending->state = generate_state();
  pending->region = region;
  pending->issuer_url = issuer_url;

  auto registering = client.register_client(pending->redirect_uri, issuer_url);
  auto registered = co_await std::move(registering);
  if (!registered) co_return std::unexpected(std::move(registered.error()));

  std::string scopes;
  // Joins the scopes with single spaces and no leading one, as in "a b c". The spaces become %20
  // in as_query_params.
  for (auto s : scope::SCOPES) scopes += (scopes.empty() ? "" : " ") + std::string(s);
  // Takes the challenge, not the verifier: the verifier stays in `pending` and first leaves in
  // finish, with the code.
  const PkceQueryParams query{registered->client_id.value_or(""),
                              pending->redirect_uri,
                              scopes,
                              pending->state,
                              challenge,
                              "S256"};
  // Must come before the next line, which moves `region` away.
  const std::string url = keystone_id::oidc_url(region) + "/authorize?" + query.as_query_params();
  PkceRegistration registration(url, std::move(region), std::move(issuer_url), std::move(pending));
  registration.register_output = std::move(*registered);
  if (timeout) registration.timeout = *timeout;
  co_return registration;
}

// Waits for the browser's answer, trades the code for a token and saves the result. It takes
// `pending` out of the registration and fails at once if there is none.
boost::asio::awaitable<base_error::Result<void, error::Error>> PkceRegistration::finish(
    PkceRegistration registration, const PkceClient& client,
    std::optional<secret_store::SecretStore> store, std::shared_ptr<platform_async::Clock> clock,
    keystone_id::Now now) {
  auto pending = std::move(registration.pending);
  if (!pending) co_return std::unexpected(error::Error::oauth_missing_code());
  // The accepting task holds the listener too, so the port is freed here however the wait
  // ends: a result, the time-out, or this task dropped at an await (a cancel, a newer start).
  struct CloseOnEnd {
    std::shared_ptr<Pending> pending;
    ~CloseOnEnd() { keystone_id::close_listener(pending); }
  } close_on_end{pending};
  // Index 0 is the callback and index 1 the time-out. The pause recv_code makes after an outcome
  // runs inside the race, so it counts towards the time-out as well.
  auto raced = co_await platform_async::race(
      keystone_id::recv_code(pending, clock),
      platform_async::sleep_for(
          clock, std::chrono::duration_cast<platform_async::Clock::duration>(registration.timeout)),
      platform_async::RaceBias::Random);
  keystone_id::close_listener(pending);
  if (raced.index() == 1) co_return std::unexpected(error::Error::oauth_timeout());
  auto code = std::move(std::get<0>(raced));
  if (!code) co_return std::unexpected(std::move(code.error()));

  const RegisterClientOutput& output = registration.register_output;
  // The redirect address must equal the one in the sign-in address, and the verifier must be the
  // one whose hash was sent there; the service checks both before it gives a token.
  auto exchanging = client.create_token(
      CreateTokenArgs{output.client_id.value_or(""), output.client_secret.value_or(""),
                      pending->redirect_uri, pending->code_verifier, std::move(*code)});
  auto answer = co_await std::move(exchanging);
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  JOV_LOG_DEBUG(keystone_id::kPkceTarget, "Received create_token response",
                jov_log::Field{"response", debug_render::to_debug(*answer)});
  auto token =
      keystone_id::KeystoneIdToken::from_output(*answer, pending->region, pending->issuer_url,
                                                keystone_id::OAuthFlow::PKCE, scope::scopes(), now);
  auto client_registration = keystone_id::DeviceRegistration::from_output(
      output, pending->region, keystone_id::OAuthFlow::PKCE, scope::scopes());
  // Without a store the sign-in still succeeds, but nothing is kept.
  if (!store) co_return base_error::Result<void, error::Error>{};
  // The registration is saved beside the token, as a later refresh needs its client id and secret.
  // A failed save is logged, the token's save is still tried, and neither failure changes the
  // result.
  if (auto saved = co_await keystone_id::save_registration(client_registration, *store); !saved) {
    JOV_LOG_ERROR(keystone_id::kPkceTarget, "Failed to store pkce registration to secret store",
                  jov_log::debug_field("err", saved.error()));
  }
  if (auto saved = co_await keystone_id::save_token(token, *store); !saved) {
    JOV_LOG_ERROR(keystone_id::kPkceTarget, "Failed to store keystone id token",
                  jov_log::debug_field("err", saved.error()));
  }
  co_return base_error::Result<void, error::Error>{};
}

// Registers a public client for one redirect address. The refresh_token grant is asked for along
// with the code grant so that the token can later be renewed without the browser.
boost::asio::awaitable<base_error::Result<RegisterClientOutput, error::Error>>
OidcPkceClient::register_client(std::string redirect_uri, std::string issuer_url) const {
  auto request = client_.register_client()
                     .client_name("Orvane Yelm Developer for command line")
                     .client_type("public")
                     .issuer_url(std::move(issuer_url))
                     .redirect_uris(std::move(redirect_uri))
                     .grant_types("authorization_code")
                     .grant_types("refresh_token");
  for (auto s : scope::SCOPES) request = std::move(request).scopes(std::string(s));
  auto registered = co_await std::move(request).send();
  if (!registered) {
    // The client library's error is moved whole into a shared pointer, so its detail stays
    // available to whoever handles the error.
    co_return std::unexpected(error::Error::sdk_register_client(
        std::make_shared<const std::decay_t<decltype(registered.error())>>(
            std::move(registered.error()))));
  }
  co_return std::move(*registered);
}

// Sends the code with the verifier. The grant type must be one that register_client asked for.
boost::asio::awaitable<base_error::Result<CreateTokenResponse, error::Error>>
OidcPkceClient::create_token(CreateTokenArgs args) const {
  auto answer = co_await client_.create_token()
                    .client_id(std::move(args.client_id))
                    .client_secret(std::move(args.client_secret))
                    .grant_type("authorization_code")
                    .redirect_uri(std::move(args.redirect_uri))
                    .code_verifier(std::move(args.code_verifier))
                    .code(std::move(args.code))
                    .send();
  if (!answer) {
    co_return std::unexpected(error::Error::sdk_create_token(
        std::make_shared<const std::decay_t<decltype(answer.error())>>(std::move(answer.error()))));
  }
  co_return std::move(*answer);
}

}  // namespace jov_auth::pkce

namespace jov_auth::keystone_id {

boost::asio::awaitable<
    base_error::Result<std::pair<pkce::OidcPkceClient, pkce::PkceRegistration>, error::Error>>
start_pkce_authorization(const OidcSettings& settings, std::optional<std::string> start_url,
                         std::optional<std::string> region) {
  // Both defaults are settled here once, so the client, the registration and the address fix-up
  // below work with the same region.
  const std::string issuer = start_url.value_or(std::string(DEFAULT_START_URL));
  const std::string in_region = region.value_or(std::string(DEFAULT_REGION));
  pkce::OidcPkceClient oidc(client(settings, in_region));
  auto registering =
      pkce::PkceRegistration::register_(oidc, in_region, issuer, settings.pkce_timeout);
  auto registration = co_await std::move(registering);
  // The address the browser opens is the service's, also when a test seam moved it.
  if (registration && settings.endpoint_url) {
    // register_ built the address as oidc_url(region) + "/authorize?...", so cutting off that many
    // characters leaves the path and query to put behind the other endpoint. This holds only while
    // both places use the same region and the same function.
    const std::string at = oidc_url(in_region);
    registration->url = *settings.endpoint_url + registration->url.substr(at.size());
  }
  if (!registration) co_return std::unexpected(std::move(registration.error()));
  co_return std::pair{std::move(oidc), std::move(*registration)};
}

boost::asio::awaitable<base_error::Result<void, error::Error>> finish_pkce_authorization(
    const OidcSettings& settings, pkce::OidcPkceClient client, pkce::PkceRegistration registration,
    std::optional<secret_store::SecretStore> store) {
  // finish takes the client by reference, and the client lives in this coroutine's frame. The
  // result must therefore be awaited here; returning the awaitable itself would leave the
  // reference dangling.
  auto finishing = pkce::PkceRegistration::finish(std::move(registration), client, std::move(store),
                                                  settings.clock, settings.now);
  co_return co_await std::move(finishing);
}

}  // namespace jov_auth::keystone_id

namespace jov_auth::pkce {

boost::asio::awaitable<
    base_error::Result<std::pair<OidcPkceClient, PkceRegistration>, error::Error>>
start_pkce_authorization(std::optional<std::string> start_url, std::optional<std::string> region) {
  // The settings are a local that the inner coroutine refers to, so this one has to await it and
  // not just pass its awaitable on.
  const auto settings = keystone_id::product_oidc_settings();
  co_return co_await keystone_id::start_pkce_authorization(settings, std::move(start_url),
                                                           std::move(region));
}

}  // namespace jov_auth::pkce
