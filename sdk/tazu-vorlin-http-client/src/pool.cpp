/*
 * Sends requests over pooled connections keyed by target. A request first tries a shared HTTP/2
 * connection, then an idle HTTP/1.1 one, and otherwise opens a new transport whose ALPN result
 * picks the protocol. An HTTP/1.1 connection serves one exchange at a time: the request is
 * written, the head is read, and the body is then pulled by its reader through a state shared with
 * the read callbacks. That state returns the connection to the pool once the body has been read to
 * its end, or closes it. The pool's mutex guards both connection maps and is not held across
 * network waits.
 */
#include "pool.hpp"

#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <base_error/result.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <deque>

#include "h2.hpp"
#include "tazu_vorlin_http_client/error.hpp"
#include "wire.hpp"

namespace tazu_vorlin_http_client::pool {

namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;
using tazu_vorlin_http_client::client::tls::Generation;
using tazu_vorlin_types::body::Bytes;
using tazu_vorlin_types::body::PollContext;
using tazu_vorlin_types::body::PollData;
using tazu_vorlin_types::body::PollTrailers;
using tazu_vorlin_types::body::SizeHint;
using tazu_vorlin_types::error::box_error;

namespace {

using wire::kAwait;

// Cancellation leaves as an exception, not as an error result, so it unwinds the awaiting
// coroutines and is not reported as a protocol failure.
[[noreturn]] void rethrow_cancelled(const boost::system::error_code& ec) {
  throw boost::system::system_error(ec);
}

SocketAddr to_addr(const tcp::endpoint& e) { return SocketAddr{e.address().to_string(), e.port()}; }

// The protocol error of a failed read or write on an HTTP/1.1 connection.
BoxError h1_error(const boost::system::error_code& ec, bool writing) {
  // Each of these means that the peer ended the stream before the message was complete, whether
  // the end showed up in TCP, TLS or the HTTP parser.
  if (ec == asio::error::eof || ec == http::error::end_of_stream ||
      ec == http::error::partial_message || ec == asio::ssl::error::stream_truncated) {
    return box_error(proto::Error(proto::Kind::IncompleteMessage));
  }
  // Beast's HTTP errors share one category, and bad_version only serves to name it. The
  // end-of-message codes belong to it too, so they have to be matched before this test.
  if (ec.category() == http::make_error_code(http::error::bad_version).category()) {
    return box_error(proto::Error(proto::Kind::Parse, nullptr, ec.message()));
  }
  return box_error(proto::Error(writing ? proto::Kind::BodyWrite : proto::Kind::Io, io_error(ec)));
}

// An HTTP/1.1 connection over a plain or a TLS socket.
class H1Connection : public Connection {
 public:
  virtual asio::awaitable<base_error::Result<Head, BoxError>> exchange(OutgoingRequest& request,
                                                                       std::weak_ptr<Pool> pool,
                                                                       std::string key) = 0;
  // False when the peer has closed the idle connection or sent something unasked.
  virtual bool still_open() = 0;
};

template <class S>
tcp::socket& lowest(S& s) {
  if constexpr (std::is_same_v<S, tcp::socket>) {
    return s;
  } else {
    return s.next_layer();
  }
}

// What one read of an HTTP/1.1 connection asks of its socket (a TLS stream hands over at most
// one record, 16 KiB, a read), and the most body bytes the reader gets in one piece.
constexpr std::size_t kReadSize = 64 * 1024;
constexpr std::size_t kBodyPiece = 16 * 1024;
// How far a body is read ahead of its reader.
constexpr std::size_t kReadAhead = 4 * kBodyPiece;

// Must be owned by a shared_ptr: exchange calls shared_from_this, and the body state it creates
// keeps the connection alive after exchange has returned.
template <class S>
class H1 final : public H1Connection, public std::enable_shared_from_this<H1<S>> {
 public:
  using Parser = http::response_parser<http::buffer_body>;

  H1(std::unique_ptr<S> stream, std::optional<SocketAddr> local, std::optional<SocketAddr> remote)
      : stream_(std::move(stream)) {
    local_ = std::move(local);
    remote_ = std::move(remote);
    // Beast reads into the space the buffer has free, and no less than 512 bytes: left at
    // its start size, a body came 512 bytes a read.
    buffer_.reserve(kReadSize);
  }

  bool still_open() override {
    char probe;
    // Peeking leaves the byte in place and does not block. Only silence counts as open: 0 means
    // the peer closed, and 1 means bytes that belong to no request. On a TLS connection this looks
    // at the raw socket, so an unread TLS record counts as unasked data too.
    const ssize_t n = ::recv(lowest(*stream_).native_handle(), &probe, 1, MSG_PEEK | MSG_DONTWAIT);
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }

  void shut() {
    // Errors are dropped because the connection is given up either way, and it may already be
    // closed by an earlier call. A read still in flight ends with an error.
    boost::system::error_code ignored;
    lowest(*stream_).shutdown(tcp::socket::shutdown_both, ignored);
    lowest(*stream_).close(ignored);
  }

  asio::awaitable<base_error::Result<Head, BoxError>> exchange(OutgoingRequest& request,
                                                               std::weak_ptr<Pool> pool,
                                                               std::string key) override;

  // The body of the response in flight; reads the connection as the reader polls it, and a
  // little ahead of the reader (kReadAhead), so that a reader that keeps up finds the next
  // piece waiting. A body of known length is read straight into the pieces; chunked and
  // close-delimited ones go through the parser.
  struct BodyState : std::enable_shared_from_this<BodyState> {
    std::shared_ptr<H1> connection;
    std::unique_ptr<Parser> parser;
    // Weak, so that an unread body does not keep the pool alive.
    std::weak_ptr<Pool> pool;
    std::string key;
    // Whether both sides allow another request on this connection; release reads it when the body
    // ends.
    bool reusable = false;
    // Guards the queue, the flags, the error and the waker, which the reader's task and the read
    // callback both use.
    std::mutex mutex;
    std::deque<Bytes> chunks;
    std::size_t queued = 0;  // bytes in `chunks`
    bool done = false;
    BoxError error;
    // At most one read runs at a time. Whoever starts one sets this under the mutex first, because
    // the piece, the parser and the connection's buffer belong to the running read.
    bool reading = false;
    // Set when the reader drops the body; a read still in flight then decides what becomes of the
    // connection.
    bool abandoned = false;
    std::function<void()> waker;
    // Bytes of a body of known length still to read; none while the parser reads the body.
    std::optional<std::uint64_t> left;
    // The piece a read writes body bytes into; handed to the reader as it is.
    std::string piece;

    void offer_piece(std::size_t size) {
      // Left unfilled: the read writes it before anyone reads it.
      piece.resize_and_overwrite(size, [](char*, std::size_t n) { return n; });
    }

    // The first `n` bytes of the piece, queued for the reader (under the mutex).
    void queue_piece(std::size_t n) {
      if (n == 0) return;
      piece.resize(n);
      // A short piece does not keep the whole allocation while it waits in a reader's hands.
      if (n < kBodyPiece / 2) piece.shrink_to_fit();
      chunks.emplace_back(std::move(piece));
      queued += n;
      piece = std::string();
    }

    // Whether to read on (under the mutex).
    bool read_on() const { return !done && !error && !abandoned && queued < kReadAhead; }

    // Called without the mutex and with `reading` already set. The callback's reference keeps this
    // state, and through it the socket and the piece, alive until the read ends.
    void start_read() {
      auto self = this->shared_from_this();
      if (left) {
        // Never asks for bytes beyond the body: with 20000 left, the first read asks for at most
        // 16384 and, if that is filled, the next for 3616. Reading past the connection's buffer is
        // sound here because take_buffered has already emptied it whenever body bytes remain.
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(*left, kBodyPiece));
        offer_piece(want);
        connection->stream_->async_read_some(
            asio::buffer(piece.data(), want),
            [self](boost::system::error_code ec, std::size_t n) { self->on_read(ec, n); });
        return;
      }
      offer_piece(kBodyPiece);
      // The parser writes decoded body bytes at `data`, moving it forward and lowering `size` as
      // it goes.
      auto& body = parser->get().body();
      body.data = piece.data();
      body.size = piece.size();
      body.more = true;
      http::async_read_some(*connection->stream_, connection->buffer_, *parser,
                            [self](boost::system::error_code ec, std::size_t) {
                              // The parser reports a full piece this way; it is no failure, and
                              // the next read offers a new piece.
                              if (ec == http::error::need_buffer) ec = {};
                              // The piece's size less the room still free is what was written:
                              // 16384 offered with 16000 free gives 384 bytes.
                              self->on_read(ec,
                                            self->piece.size() - self->parser->get().body().size);
                            });
    }

    // A read ended with `n` body bytes in the piece.
    void on_read(boost::system::error_code ec, std::size_t n) {
      // The outcome is decided under the mutex and acted on after it is released, since release
      // takes the pool's lock and the waker could lead back into poll_data, which locks this same
      // mutex.
      std::function<void()> wake;
      bool again = false;
      bool finished = false;
      bool drop = false;
      {
        std::lock_guard lock(mutex);
        // Bytes are queued before the error is looked at, so whatever arrived along with a failure
        // still reaches the reader.
        queue_piece(n);
        if (left) *left -= n;
        if (ec) {
          error = h1_error(ec, false);
          drop = true;
        } else if (left ? *left == 0 : parser->is_done()) {
          done = true;
          finished = true;
        }
        // An abandoned body that has just finished is the exception: its connection stands at a
        // message boundary and goes through release instead.
        if (abandoned && !finished) drop = true;
        again = read_on();
        reading = again;
        // The reader is woken for new bytes or when reading stops. A read that yielded no body
        // bytes, such as one that brought only chunk framing, leaves the waker for the next.
        if (n > 0 || !again) wake = std::exchange(waker, nullptr);
      }
      if (again) start_read();
      if (finished) release();
      if (drop) connection->shut();
      if (wake) wake();
    }

    // Takes the body bytes that arrived with the head, without a read; true when the body
    // is complete.
    bool take_buffered() {
      auto& pending = connection->buffer_;
      if (left) {
        // With a length of 1000 and 300 bytes buffered, 300 are queued and 700 are left for
        // start_read to take from the socket. Bytes beyond the body's length stay in the buffer.
        const std::size_t n =
            static_cast<std::size_t>(std::min<std::uint64_t>(*left, pending.size()));
        offer_piece(n);
        asio::buffer_copy(asio::buffer(piece.data(), n), pending.data());
        pending.consume(n);
        std::lock_guard lock(mutex);
        queue_piece(n);
        *left -= n;
        done = *left == 0;
        return done;
      }
      offer_piece(kBodyPiece);
      auto& body = parser->get().body();
      body.data = piece.data();
      body.size = piece.size();
      body.more = true;
      boost::system::error_code ec;
      while (pending.size() > 0 && !parser->is_done()) {
        const std::size_t used = parser->put(pending.data(), ec);
        pending.consume(used);
        if (ec == http::error::need_buffer) {
          ec = {};
          break;
        }
        if (ec || used == 0) break;
      }
      std::lock_guard lock(mutex);
      queue_piece(piece.size() - body.size);
      if (ec) {
        error = h1_error(ec, false);
        return false;
      }
      done = parser->is_done();
      return done;
    }

    void release() {
      // If the pool is already gone, the connection is not stored anywhere and goes away with its
      // last reference.
      if (!reusable) return connection->shut();
      if (auto p = pool.lock()) p->give_back(key, connection);
    }
  };

  class Body final : public tazu_vorlin_types::body::BodyStream {
   public:
    explicit Body(std::shared_ptr<BodyState> state) : state_(std::move(state)) {}
    ~Body() override {
      std::unique_lock lock(state_->mutex);
      state_->abandoned = true;
      // With a read in flight, on_read sees the flag and settles the connection itself. With the
      // body done, the connection may already be serving another request through the pool, so it
      // must not be closed here.
      if (!state_->reading && !state_->done) {
        lock.unlock();
        state_->connection->shut();
      }
    }
    PollData poll_data(PollContext& cx) override {
      std::unique_lock lock(state_->mutex);
      // Queued pieces go out before an error or the end is reported, so the reader gets the bytes
      // that preceded either.
      if (!state_->chunks.empty()) {
        Bytes b = std::move(state_->chunks.front());
        state_->chunks.pop_front();
        state_->queued -= b.size();
        // Reading pauses once 65536 bytes are queued. Taking a 16384-byte piece then leaves 49152,
        // which is below the limit, so the next read starts here.
        if (!state_->reading && state_->read_on()) {
          state_->reading = true;
          lock.unlock();
          state_->start_read();
        }
        return b;
      }
      if (state_->error) return std::move(state_->error);
      if (state_->done) return tazu_vorlin_types::body::End{};
      // Stored before the read starts and under the mutex, so a completion on another thread
      // cannot miss it. A later poll replaces the earlier waker.
      state_->waker = cx.waker;
      if (!state_->reading) {
        state_->reading = true;
        lock.unlock();
        state_->start_read();
      }
      return tazu_vorlin_types::body::Pending{};
    }
    PollTrailers poll_trailers(PollContext&) override {
      // Answers at once that there are none, without waiting for the body.
      return std::optional<tazu_vorlin_types::body::Trailers>{};
    }
    bool is_end_stream() const override {
      std::lock_guard lock(state_->mutex);
      // The last read may finish while pieces are still queued, so the end counts only once they
      // are taken.
      return state_->done && state_->chunks.empty();
    }
    SizeHint size_hint() const override {
      std::lock_guard lock(state_->mutex);
      if (state_->done) return SizeHint::exact(0);
      if (state_->left) return SizeHint::exact(*state_->left);
      auto remaining = state_->parser->content_length_remaining();
      return remaining ? SizeHint::exact(*remaining) : SizeHint{};
    }

   private:
    std::shared_ptr<BodyState> state_;
  };

  std::unique_ptr<S> stream_;
  // Holds bytes read along with the head but not yet parsed, so it has to outlive a single read.
  beast::flat_buffer buffer_;
};

template <class S>
asio::awaitable<base_error::Result<Head, BoxError>> H1<S>::exchange(OutgoingRequest& request,
                                                                    std::weak_ptr<Pool> pool,
                                                                    std::string key) {
  auto self = this->shared_from_this();
  bool clean = false;
  // Any way out before `clean` is set, be it an error return, an exception or a destroyed
  // coroutine, closes the connection. A half-written request or half-read head would otherwise be
  // mixed into the next exchange.
  struct Guard {
    H1* c;
    bool& clean;
    ~Guard() {
      if (!clean) c->shut();
    }
  } guard{this, clean};

  std::string head = wire::h1_request_head(request);
  auto& body = request.body;
  const bool in_memory = body.bytes().has_value();
  if (in_memory) {
    const std::string_view bytes = *body.bytes();
    // Head and body go out in one gathered write, so a small request need not be split into two
    // sends or copied into one string.
    std::array<asio::const_buffer, 2> pieces{asio::buffer(head),
                                             asio::buffer(bytes.data(), bytes.size())};
    auto [ec, n] = co_await asio::async_write(*stream_, pieces, kAwait);
    if (ec == asio::error::operation_aborted) rethrow_cancelled(ec);
    if (ec) co_return std::unexpected(h1_error(ec, true));
  } else {
    auto [ec, n] = co_await asio::async_write(*stream_, asio::buffer(head), kAwait);
    if (ec == asio::error::operation_aborted) rethrow_cancelled(ec);
    if (ec) co_return std::unexpected(h1_error(ec, true));
    auto written = co_await wire::write_streamed_body(*stream_, body, wire::h1_chunked(request));
    if (!written) co_return std::unexpected(std::move(written.error()));
  }

  auto parser = std::make_unique<Parser>();
  // Beast limits a response body by default; here the reader's pace bounds memory instead, through
  // the read-ahead limit. The head keeps a limit, since it is held in memory whole.
  parser->body_limit(boost::none);
  parser->header_limit(64 * 1024);
  // A response to HEAD may state a content length yet carries no body; without this the parser
  // would wait for bytes that do not come.
  if (request.method == "HEAD") parser->skip(true);
  auto [ec, n] = co_await http::async_read_header(*stream_, buffer_, *parser, kAwait);
  if (ec == asio::error::operation_aborted) rethrow_cancelled(ec);
  if (ec) co_return std::unexpected(h1_error(ec, false));

  Head out;
  const auto& msg = parser->get();
  out.status = msg.result_int();
  // Fields are copied one by one, so a repeated name gives several entries.
  for (const auto& field : msg)
    out.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  auto state = std::make_shared<BodyState>();
  state->connection = self;
  state->pool = std::move(pool);
  state->key = std::move(key);
  // Both sides have a say: the response must permit keep-alive and the request must not have asked
  // to close.
  state->reusable = msg.keep_alive() && !wire::asks_to_close(request);
  state->parser = std::move(parser);
  // Set for a stated length alone. Chunked and close-delimited bodies leave it empty, which keeps
  // them on the parser path.
  if (!state->parser->is_done() && !state->parser->chunked()) {
    if (auto length = state->parser->content_length_remaining()) state->left = *length;
  }
  // From here the body state, not the guard, decides when the connection is closed or reused.
  clean = true;
  // A response without a body, or one whose body came entirely with the head, frees the connection
  // before the caller sees the response. Otherwise no further read starts until the first
  // poll_data.
  if (state->parser->is_done()) {
    state->done = true;
    state->release();
  } else if (buffer_.size() > 0 && state->take_buffered()) {
    state->release();
  } else if (state->error) {
    shut();
  }
  out.body = std::make_unique<Body>(std::move(state));
  co_return out;
}

bool is_ip_literal(const std::string& host) {
  boost::system::error_code ec;
  asio::ip::make_address(host, ec);
  return !ec;
}

}  // namespace

// Resolves, connects and, for a TLS target, completes the handshake before returning, so the
// caller gets a transport ready for requests. Failures to resolve or connect are passed on as they
// came.
asio::awaitable<base_error::Result<Transport, BoxError>> open_transport(
    const Target& target, std::shared_ptr<asio::ssl::context> tls, bool nodelay, Dialer dialer) {
  auto endpoints = co_await dialer.resolve(target.host, target.port);
  if (!endpoints) co_return std::unexpected(std::move(endpoints.error()));
  auto connected = co_await connect_any(std::move(*endpoints), std::move(dialer.connect));
  if (!connected) co_return std::unexpected(std::move(connected.error()));
  auto socket = std::make_unique<tcp::socket>(std::move(connected->socket));
  const tcp::endpoint endpoint = connected->endpoint;
  boost::system::error_code ignored;
  // A refused option is no reason to give up a working connection.
  socket->set_option(tcp::no_delay(nodelay), ignored);
  Transport t;
  t.local = to_addr(socket->local_endpoint(ignored));
  t.remote = to_addr(endpoint);
  if (!target.tls) {
    t.plain = std::move(socket);
    co_return t;
  }
  auto secure = std::make_unique<TlsSocket>(std::move(*socket), *tls);
  SSL* ssl = secure->native_handle();
  // The expected identity has to be set before the handshake, which checks the certificate against
  // it. An address is matched against the certificate's IP entries and sent without SNI, because
  // SNI carries DNS names only.
  if (is_ip_literal(target.host)) {
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), target.host.c_str());
  } else {
    SSL_set_tlsext_host_name(ssl, target.host.c_str());
    SSL_set1_host(ssl, target.host.c_str());
  }
  auto [hec] = co_await secure->async_handshake(asio::ssl::stream_base::client, kAwait);
  if (hec == asio::error::operation_aborted) rethrow_cancelled(hec);
  if (hec) {
    std::string message = hec.message();
    // The handshake error alone does not say why a certificate was refused, so the verification
    // reason is appended when there is one.
    const long verify = SSL_get_verify_result(ssl);
    if (verify != X509_V_OK) message += ": " + std::string(X509_verify_cert_error_string(verify));
    co_return std::unexpected(box_error(proto::IoError(hec, std::move(message))));
  }
  const unsigned char* alpn = nullptr;
  unsigned int alpn_len = 0;
  SSL_get0_alpn_selected(ssl, &alpn, &alpn_len);
  // The protocol name is not null-terminated, hence the comparison by length. If the server
  // selected nothing, the length stays 0 and the connection is used as HTTP/1.1.
  t.h2 = alpn_len == 2 && alpn[0] == 'h' && alpn[1] == '2';
  t.secure = std::move(secure);
  co_return t;
}

Pool::~Pool() {
  std::vector<std::shared_ptr<Connection>> h2;
  {
    std::lock_guard lock(mutex_);
    // The connections are gathered under the lock and closed after it is released. The cast below
    // relies on `shared_` holding HTTP/2 connections only, which Pool::send ensures.
    for (auto& [key, list] : shared_) h2.insert(h2.end(), list.begin(), list.end());
    shared_.clear();
    idle_.clear();
  }
  for (auto& c : h2) static_cast<H2Connection&>(*c).close();
}

BoxError Pool::connect_failure(BoxError cause) const {
  // The legacy generation reports a protocol error of the connect kind, the other a client error;
  // both keep the cause in the chain.
  if (options_.generation == Generation::Legacy)
    return box_error(proto::Error(proto::Kind::Connect, std::move(cause)));
  return box_error(proto::ClientError(proto::ClientError::Kind::Connect, std::move(cause)));
}

BoxError Pool::send_failure(BoxError cause) const {
  // Legacy callers get the cause itself, without a wrapper around it.
  if (options_.generation == Generation::Legacy) return cause;
  return box_error(proto::ClientError(proto::ClientError::Kind::SendRequest, std::move(cause)));
}

void Pool::give_back(const std::string& key, std::shared_ptr<Connection> connection) {
  if (connection->poisoned()) return;
  std::lock_guard lock(mutex_);
  // Added at the back with the current time: send takes from the back, so the most recently used
  // connection is tried first.
  idle_[key].push_back(Idle{std::move(connection), std::chrono::steady_clock::now()});
}

void Pool::forget(const std::string& key, const Connection* connection) {
  std::lock_guard lock(mutex_);
  auto it = shared_.find(key);
  if (it == shared_.end()) return;
  // Compares addresses only, without touching the connection. An unknown key or a connection
  // already removed changes nothing.
  std::erase_if(it->second, [&](const auto& c) { return c.get() == connection; });
}

asio::awaitable<base_error::Result<Head, BoxError>> Pool::send(OutgoingRequest request,
                                                               std::shared_ptr<Capture> capture) {
  const std::string key = request.target.key();
  std::shared_ptr<H2Connection> h2;
  std::shared_ptr<H1Connection> h1;
  {
    std::lock_guard lock(mutex_);
    if (auto it = shared_.find(key); it != shared_.end()) {
      // Connections that can open no more streams leave the list here, so the front one that
      // remains is usable.
      std::erase_if(it->second, [](const auto& c) {
        return !static_cast<H2Connection&>(*c).can_take_stream();
      });
      if (!it->second.empty()) h2 = std::static_pointer_cast<H2Connection>(it->second.front());
    }
    if (!h2) {
      auto& idle = idle_[key];
      const auto now = std::chrono::steady_clock::now();
      // Newest first, until one passes all the checks. Those that fail are already off the list
      // and are dropped, so stale connections are cleared out as requests come by.
      while (!idle.empty() && !h1) {
        Idle candidate = std::move(idle.back());
        idle.pop_back();
        auto c = std::static_pointer_cast<H1Connection>(candidate.connection);
        if (now - candidate.since < options_.idle_timeout && !c->poisoned() && c->still_open())
          h1 = std::move(c);
      }
    }
  }
  if (!h2 && !h1) {
    // The lock is not held while connecting, so simultaneous requests for one key may each open a
    // connection; that is why a key maps to a list.
    auto opened = co_await options_.connect(request.target);
    if (!opened) co_return std::unexpected(connect_failure(std::move(opened.error())));
    auto local = opened->local;
    auto remote = opened->remote;
    if (opened->h2) {
      h2 = H2Connection::start(std::move(*opened), weak_from_this(), key);
      std::lock_guard lock(mutex_);
      // Shared at once, so other requests can open streams before this one is answered. An
      // HTTP/1.1 connection enters the pool only through give_back, after its response body has
      // been read through.
      shared_[key].push_back(h2);
    } else if (opened->secure) {
      h1 = std::make_shared<H1<TlsSocket>>(std::move(opened->secure), local, remote);
    } else {
      h1 = std::make_shared<H1<tcp::socket>>(std::move(opened->plain), local, remote);
    }
  }
  base_error::Result<Head, BoxError> result;
  if (h2) {
    // The capture learns the connection before the request goes out, so it is set even when the
    // send fails.
    if (capture) capture->set(h2);
    auto sending = h2->send(std::move(request));
    result = co_await std::move(sending);
  } else {
    if (capture) capture->set(h1);
    // The request is passed by reference and stays in this coroutine's frame until the exchange
    // has finished with it.
    auto sending = h1->exchange(request, weak_from_this(), key);
    result = co_await std::move(sending);
  }
  if (!result) co_return std::unexpected(send_failure(std::move(result.error())));
  co_return result;
}

}  // namespace tazu_vorlin_http_client::pool
