#include "h2.hpp"

#include <nghttp2/nghttp2.h>
#include <openssl/bio.h>
#include <openssl/ssl.h>

#include <atomic>
#include <base_error/result.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <cstring>
#include <deque>
#include <map>

#include "tazu_vorlin_http_client/error.hpp"
#include "wire.hpp"

namespace tazu_vorlin_http_client::pool {

using tazu_vorlin_types::body::Bytes;
using tazu_vorlin_types::body::PollContext;
using tazu_vorlin_types::body::PollData;
using tazu_vorlin_types::body::PollTrailers;
using tazu_vorlin_types::body::SizeHint;
using tazu_vorlin_types::error::box_error;

namespace {

using wire::kAwait;
using Strand = asio::strand<asio::any_io_executor>;

// Flow control follows the reader: the server may send a stream no more than its window ahead
// of what the stream's reader has taken, and all streams together no more than the
// connection's. The reader's takings are handed to the session in steps (each one a hop onto
// the strand); the session sends WINDOW_UPDATE once half a window has been taken. A step
// stays well below half the stream window, so the takings held back never stall a stream.
// A window of 1 MiB left the server waiting on a loaded machine, where either side may be off
// the processor for milliseconds; 4 MiB keeps up with libcurl's downloads.
constexpr std::int32_t kStreamWindow = 1 << 22;
constexpr std::int32_t kConnectionWindow = 1 << 25;
constexpr std::size_t kGrantStep = 128 * 1024;
// One read of the connection (a TLS record) holds at most 16 KiB of data; the readers get
// it where the read put it (queue_h2_parts).
constexpr std::size_t kReadBlock = kH2ReadBlock;
// While the server streams full records back to back, the readers are woken once per this
// much data rather than once per record: each wake-up is a hop to the reader's executor and a
// poll that finds one piece. The bytes held back count against the windows like any unread
// bytes; a short record, a record with nothing after it yet or a stream's end hands
// everything over at once, so a trickling stream is never kept waiting.
constexpr std::size_t kHandOverBatch = 64 * 1024;

BoxError h2_error(proto::H2Error::Kind kind, std::uint32_t code) {
  return box_error(proto::Error(proto::Kind::Http2, box_error(proto::H2Error(kind, code))));
}

// One stream: the head the request waits for, the body its reader polls, and the request
// body nghttp2 pulls.
struct Stream {
  // Head (strand only).
  bool head_ready = false;
  unsigned status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  BoxError head_error;
  std::unique_ptr<asio::steady_timer> head_signal;

  // Request body (strand only).
  tazu_vorlin_types::body::SdkBody request_body = tazu_vorlin_types::body::SdkBody::empty();
  std::string pending;  // taken from the body, not yet handed to nghttp2
  std::size_t offset = 0;
  bool request_end = false;
  bool deferred = false;

  // Response bytes that came in during the read being parsed (parts of the read's block);
  // queued once it is through, so that the reader is woken once per read (strand only).
  std::vector<Bytes> arriving;
  std::size_t arriving_bytes = 0;

  // Response body (any thread, under the mutex).
  std::mutex mutex;
  std::deque<Bytes> chunks;
  bool done = false;
  BoxError error;
  std::function<void()> waker;
  bool abandoned = false;
  std::size_t taken = 0;  // bytes the reader took that the session has not been told of
};

class Session final : public H2Connection, public std::enable_shared_from_this<Session> {
 public:
  Session(Transport transport, std::weak_ptr<Pool> pool, std::string key)
      : socket_(std::move(transport.secure)),
        strand_(asio::make_strand(socket_->get_executor())),
        pool_(std::move(pool)),
        key_(std::move(key)) {
    local_ = transport.local;
    remote_ = transport.remote;
  }
  ~Session() override {
    if (session_ != nullptr) nghttp2_session_del(session_);
  }

  void begin() {
    nghttp2_session_callbacks* cbs = nullptr;
    nghttp2_session_callbacks_new(&cbs);
    nghttp2_session_callbacks_set_on_header_callback(cbs, &Session::on_header);
    nghttp2_session_callbacks_set_on_frame_recv_callback(cbs, &Session::on_frame_recv);
    nghttp2_session_callbacks_set_on_data_chunk_recv_callback(cbs, &Session::on_data_chunk);
    nghttp2_session_callbacks_set_on_stream_close_callback(cbs, &Session::on_stream_close);
    nghttp2_option* option = nullptr;
    nghttp2_option_new(&option);
    // Received data counts as consumed only when the reader takes it (see kStreamWindow).
    nghttp2_option_set_no_auto_window_update(option, 1);
    nghttp2_session_client_new2(&session_, cbs, this, option);
    nghttp2_option_del(option);
    nghttp2_session_callbacks_del(cbs);
    nghttp2_settings_entry settings[] = {{NGHTTP2_SETTINGS_ENABLE_PUSH, 0},
                                         {NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, kStreamWindow}};
    nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, settings, 2);
    nghttp2_session_set_local_window_size(session_, NGHTTP2_FLAG_NONE, 0, kConnectionWindow);
    asio::dispatch(strand_, [self = shared_from_this()] {
      asio::co_spawn(self->strand_, read_loop(self), asio::detached);
      self->flush();
    });
  }

  bool can_take_stream() const override {
    return usable_.load(std::memory_order_acquire) && !poisoned();
  }

  void close() override {
    asio::post(strand_, [self = shared_from_this()] {
      self->fail_all(box_error(proto::Error(proto::Kind::Canceled)));
    });
  }

  // The reader of stream `id` took `bytes`: the server may send that much more.
  void grant(int32_t id, std::size_t bytes) {
    asio::post(strand_, [self = shared_from_this(), id, bytes] {
      if (self->closed_) return;
      nghttp2_session_consume(self->session_, id, bytes);
      self->flush();
    });
  }

  asio::awaitable<base_error::Result<Head, BoxError>> send(OutgoingRequest request) override {
    auto self = shared_from_this();
    auto opening = asio::co_spawn(strand_, exchange(self, std::move(request)), asio::use_awaitable);
    co_return co_await std::move(opening);
  }

 protected:
  void on_poison() override {
    usable_.store(false, std::memory_order_release);
    asio::post(strand_, [self = shared_from_this()] { self->close_if_idle(); });
  }

 private:
  // Strand only from here on.

  static asio::awaitable<base_error::Result<Head, BoxError>> exchange(std::shared_ptr<Session> self,
                                                                      OutgoingRequest request) {
    if (self->closed_ || self->goaway_)
      co_return std::unexpected(box_error(proto::Error(proto::Kind::ChannelClosed)));
    auto stream = std::make_shared<Stream>();
    stream->head_signal =
        std::make_unique<asio::steady_timer>(self->strand_, asio::steady_timer::time_point::max());
    std::vector<std::string> storage;
    storage.reserve(2 * (request.headers.size() + 4));
    std::vector<nghttp2_nv> nva;
    auto add = [&](std::string name, std::string value) {
      storage.push_back(std::move(name));
      storage.push_back(std::move(value));
      const std::string& n = storage[storage.size() - 2];
      const std::string& v = storage.back();
      nva.push_back(nghttp2_nv{reinterpret_cast<uint8_t*>(const_cast<char*>(n.data())),
                               reinterpret_cast<uint8_t*>(const_cast<char*>(v.data())), n.size(),
                               v.size(), NGHTTP2_NV_FLAG_NONE});
    };
    std::string authority = request.target.host;
    if (authority.find(':') != std::string::npos) authority = "[" + authority + "]";
    if (request.target.port != 443) authority += ":" + std::to_string(request.target.port);
    add(":method", request.method);
    add(":scheme", "https");
    add(":authority", authority);
    add(":path", request.path.empty() ? "/" : request.path);
    for (auto& [k, v] : request.headers) {
      std::string name = k;
      for (char& c : name) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
      if (name == "host" || name == "connection" || name == "keep-alive" ||
          name == "proxy-connection" || name == "transfer-encoding" || name == "upgrade") {
        continue;
      }
      add(std::move(name), v);
    }
    const bool has_body =
        !(request.body.bytes() && request.body.bytes()->empty()) && !request.body.is_end_stream();
    stream->request_body = std::move(request.body);
    nghttp2_data_provider provider{};
    provider.read_callback = &Session::read_body;
    const int32_t id = nghttp2_submit_request(self->session_, nullptr, nva.data(), nva.size(),
                                              has_body ? &provider : nullptr, nullptr);
    if (id < 0) {
      co_return std::unexpected(
          box_error(proto::Error(proto::Kind::User, nullptr, nghttp2_strerror(id))));
    }
    self->streams_[id] = stream;
    self->flush();
    while (!stream->head_ready && !stream->head_error) {
      auto [ec] = co_await stream->head_signal->async_wait(kAwait);
      if (ec == asio::error::operation_aborted && !stream->head_ready && !stream->head_error &&
          (co_await asio::this_coro::cancellation_state).cancelled() !=
              asio::cancellation_type::none) {
        // The caller gave up (a time-out): the stream is cancelled and nothing more is read.
        if (self->streams_.count(id)) {
          nghttp2_submit_rst_stream(self->session_, NGHTTP2_FLAG_NONE, id, NGHTTP2_CANCEL);
          self->flush();
        }
        throw boost::system::system_error(ec);
      }
    }
    if (stream->head_error) co_return std::unexpected(std::move(stream->head_error));
    Head head;
    head.status = stream->status;
    head.headers = std::move(stream->headers);
    head.body = std::make_unique<Body>(self, id, stream);
    co_return head;
  }

  class Body final : public tazu_vorlin_types::body::BodyStream {
   public:
    Body(std::shared_ptr<Session> session, int32_t id, std::shared_ptr<Stream> stream)
        : session_(std::move(session)), id_(id), stream_(std::move(stream)) {}
    ~Body() override {
      std::unique_lock lock(stream_->mutex);
      stream_->abandoned = true;
      // What nobody will read now is the connection's again.
      std::size_t unread = std::exchange(stream_->taken, 0);
      for (const Bytes& b : stream_->chunks) unread += b.size();
      stream_->chunks.clear();
      const bool done = stream_->done;
      lock.unlock();
      if (done && unread == 0) return;
      asio::post(session_->strand_, [s = session_, id = id_, done, unread] {
        if (s->closed_) return;
        if (!done && s->streams_.count(id))
          nghttp2_submit_rst_stream(s->session_, NGHTTP2_FLAG_NONE, id, NGHTTP2_CANCEL);
        // The stream gets no more window (it is reset or complete), the connection all of it.
        if (unread > 0) nghttp2_session_consume_connection(s->session_, unread);
        s->flush();
      });
    }
    PollData poll_data(PollContext& cx) override {
      std::unique_lock lock(stream_->mutex);
      if (!stream_->chunks.empty()) {
        Bytes b = std::move(stream_->chunks.front());
        stream_->chunks.pop_front();
        stream_->taken += b.size();
        // The last piece of a stream gives back the rest, or the connection's window would
        // shrink with every stream.
        if (stream_->taken >= kGrantStep || (stream_->done && stream_->chunks.empty())) {
          const std::size_t grant = std::exchange(stream_->taken, 0);
          lock.unlock();
          session_->grant(id_, grant);
        }
        return b;
      }
      if (stream_->error) return std::move(stream_->error);
      if (stream_->done) return tazu_vorlin_types::body::End{};
      stream_->waker = cx.waker;
      return tazu_vorlin_types::body::Pending{};
    }
    PollTrailers poll_trailers(PollContext&) override {
      return std::optional<tazu_vorlin_types::body::Trailers>{};
    }
    bool is_end_stream() const override {
      std::lock_guard lock(stream_->mutex);
      return stream_->done && stream_->chunks.empty();
    }
    SizeHint size_hint() const override { return SizeHint{}; }

   private:
    std::shared_ptr<Session> session_;
    int32_t id_;
    std::shared_ptr<Stream> stream_;
  };

  static asio::awaitable<void> read_loop(std::shared_ptr<Session> self) {
    while (!self->closed_) {
      // A block that readers still hold pieces of stays theirs; the next read takes another.
      if (!self->block_ || self->block_.use_count() > 1) {
        self->block_ = std::make_shared_for_overwrite<char[]>(kReadBlock);
      } else {
        // The count is read without ordering: the last reader's use of the block (on another
        // thread) must come before the read overwrites it.
        std::atomic_thread_fence(std::memory_order_acquire);
      }
      auto [ec, n] = co_await self->socket_->async_read_some(
          asio::buffer(self->block_.get(), kReadBlock), kAwait);
      if (self->closed_) break;
      if (ec) {
        const bool eof = ec == asio::error::eof || ec == asio::ssl::error::stream_truncated;
        self->fail_all(eof ? box_error(proto::Error(proto::Kind::IncompleteMessage))
                           : box_error(proto::Error(proto::Kind::Io,
                                                    box_error(proto::IoError(ec, ec.message())))));
        break;
      }
      const ssize_t used = nghttp2_session_mem_recv(
          self->session_, reinterpret_cast<const uint8_t*>(self->block_.get()), n);
      if (used < 0 || !self->more_follows(n)) self->hand_over_arrivals();
      if (used < 0) {
        self->fail_all(box_error(
            proto::Error(proto::Kind::Http2, nullptr, nghttp2_strerror(static_cast<int>(used)))));
        break;
      }
      self->flush();
      if (!nghttp2_session_want_read(self->session_) &&
          !nghttp2_session_want_write(self->session_)) {
        self->fail_all(box_error(proto::Error(proto::Kind::ChannelClosed)));
        break;
      }
    }
  }

  // True when the read of `n` bytes was a full record and the start of the next one came in
  // with it (the server writes records back to back, so the rest is on its way), and the
  // readers have not too much held back. The engine's buffered input tells this without a
  // system call (asking the socket how much it holds cost more than the wake-ups it saved).
  bool more_follows(std::size_t n) {
    if (n < kReadBlock || arriving_total_ >= kHandOverBatch) return false;
    return BIO_ctrl_pending(SSL_get_rbio(socket_->native_handle())) > 0;
  }

  // Queues for their readers the bytes each stream received since the last hand-over.
  void hand_over_arrivals() {
    arriving_total_ = 0;
    for (auto& weak : arrived_) {
      auto s = weak.lock();
      if (!s || s->arriving_bytes == 0) continue;
      const std::size_t bytes = std::exchange(s->arriving_bytes, 0);
      std::function<void()> wake;
      bool abandoned = false;
      {
        std::lock_guard lock(s->mutex);
        abandoned = s->abandoned;
        if (!abandoned) {
          queue_h2_parts(s->arriving, s->chunks);
          wake = std::exchange(s->waker, nullptr);
        }
      }
      if (abandoned) nghttp2_session_consume_connection(session_, bytes);
      s->arriving.clear();
      if (wake) wake();
    }
    arrived_.clear();
  }

  void flush() {
    if (writing_ || closed_ || !nghttp2_session_want_write(session_)) return;
    writing_ = true;
    asio::co_spawn(strand_, write_loop(shared_from_this()), asio::detached);
  }

  static asio::awaitable<void> write_loop(std::shared_ptr<Session> self) {
    std::string out;
    while (!self->closed_) {
      out.clear();
      while (out.size() < 65536) {
        const uint8_t* data = nullptr;
        const ssize_t n = nghttp2_session_mem_send(self->session_, &data);
        if (n < 0) {
          self->fail_all(box_error(
              proto::Error(proto::Kind::Http2, nullptr, nghttp2_strerror(static_cast<int>(n)))));
          self->writing_ = false;
          co_return;
        }
        if (n == 0) break;
        out.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(n));
      }
      if (out.empty()) break;
      auto [ec, w] = co_await asio::async_write(*self->socket_, asio::buffer(out), kAwait);
      if (ec) {
        self->fail_all(
            box_error(proto::Error(proto::Kind::Io, box_error(proto::IoError(ec, ec.message())))));
        break;
      }
    }
    self->writing_ = false;
  }

  // Every open stream fails with `error`; the connection leaves the pool and closes.
  void fail_all(BoxError error) {
    if (closed_) return;
    closed_ = true;
    usable_.store(false, std::memory_order_release);
    if (auto p = pool_.lock()) p->forget(key_, this);
    auto streams = std::move(streams_);
    streams_.clear();
    for (auto& [id, s] : streams) finish(*s, proto_copy(*error));
    boost::system::error_code ignored;
    socket_->next_layer().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    socket_->next_layer().close(ignored);
  }

  // The same protocol error again (each stream gets its own).
  static BoxError proto_copy(const tazu_vorlin_types::error::ErrorObject& e) {
    if (const auto* p = dynamic_cast<const proto::Error*>(&e)) {
      if (const auto* io = dynamic_cast<const proto::IoError*>(p->source())) {
        return box_error(
            proto::Error(p->kind(), box_error(proto::IoError(io->code(), io->to_string()))));
      }
      return box_error(proto::Error(p->kind()));
    }
    return tazu_vorlin_types::error::box_message(e.to_string());
  }

  void finish(Stream& s, BoxError error) {
    hand_over_arrivals();
    if (!s.head_ready) {
      if (!s.head_error) s.head_error = std::move(error);
      s.head_signal->cancel();
      return;
    }
    std::function<void()> wake;
    {
      std::lock_guard lock(s.mutex);
      if (error && !s.done) s.error = std::move(error);
      s.done = true;
      wake = std::exchange(s.waker, nullptr);
    }
    if (wake) wake();
  }

  void close_if_idle() {
    if (streams_.empty() && !closed_) {
      nghttp2_submit_goaway(session_, NGHTTP2_FLAG_NONE,
                            nghttp2_session_get_last_proc_stream_id(session_), NGHTTP2_NO_ERROR,
                            nullptr, 0);
      fail_all(box_error(proto::Error(proto::Kind::ChannelClosed)));
    }
  }

  Stream* find(int32_t id) {
    auto it = streams_.find(id);
    return it == streams_.end() ? nullptr : it->second.get();
  }

  static int on_header(nghttp2_session*, const nghttp2_frame* frame, const uint8_t* name,
                       size_t namelen, const uint8_t* value, size_t valuelen, uint8_t, void* user) {
    auto* self = static_cast<Session*>(user);
    Stream* s = self->find(frame->hd.stream_id);
    if (s == nullptr || s->head_ready) return 0;
    std::string n(reinterpret_cast<const char*>(name), namelen);
    std::string v(reinterpret_cast<const char*>(value), valuelen);
    if (n == ":status") {
      s->status = static_cast<unsigned>(std::atoi(v.c_str()));
      s->headers.clear();  // a 1xx head before the final one
    } else {
      s->headers.emplace_back(std::move(n), std::move(v));
    }
    return 0;
  }

  static int on_frame_recv(nghttp2_session*, const nghttp2_frame* frame, void* user) {
    auto* self = static_cast<Session*>(user);
    if (frame->hd.type == NGHTTP2_GOAWAY) {
      self->goaway_ = true;
      self->goaway_last_ = frame->goaway.last_stream_id;
      self->goaway_code_ = frame->goaway.error_code;
      self->usable_.store(false, std::memory_order_release);
      if (auto p = self->pool_.lock()) p->forget(self->key_, self);
      return 0;
    }
    Stream* s = self->find(frame->hd.stream_id);
    if (s == nullptr) return 0;
    if (frame->hd.type == NGHTTP2_HEADERS && !s->head_ready && s->status >= 200) {
      s->head_ready = true;
      s->head_signal->cancel();
    }
    if ((frame->hd.type == NGHTTP2_HEADERS || frame->hd.type == NGHTTP2_DATA) &&
        (frame->hd.flags & NGHTTP2_FLAG_END_STREAM) && s->head_ready) {
      self->finish(*s, nullptr);
    }
    return 0;
  }

  static int on_data_chunk(nghttp2_session* session, uint8_t, int32_t id, const uint8_t* data,
                           size_t len, void* user) {
    auto* self = static_cast<Session*>(user);
    auto it = self->streams_.find(id);
    bool abandoned = it == self->streams_.end();
    if (!abandoned) {
      std::lock_guard lock(it->second->mutex);
      abandoned = it->second->abandoned;
    }
    if (abandoned) {
      // No one reads it: it must not hold the connection's window, and the stream (about to
      // be reset) gets no more.
      nghttp2_session_consume_connection(session, len);
      return 0;
    }
    Stream& s = *it->second;
    if (s.arriving_bytes == 0) self->arrived_.push_back(it->second);
    const std::string_view part(reinterpret_cast<const char*>(data), len);
    const auto at = reinterpret_cast<std::uintptr_t>(data);
    const auto block = reinterpret_cast<std::uintptr_t>(self->block_.get());
    if (at >= block && at + len <= block + kReadBlock)
      s.arriving.emplace_back(self->block_, part);
    else  // not in the read's block (the parser's own buffer): only valid during the call
      s.arriving.emplace_back(std::string(part));
    s.arriving_bytes += len;
    self->arriving_total_ += len;
    return 0;
  }

  static int on_stream_close(nghttp2_session*, int32_t id, uint32_t code, void* user) {
    auto* self = static_cast<Session*>(user);
    auto it = self->streams_.find(id);
    if (it == self->streams_.end()) return 0;
    auto stream = it->second;
    self->streams_.erase(it);
    BoxError error;
    if (self->goaway_ && id > self->goaway_last_) {
      error = h2_error(proto::H2Error::Kind::GoAway, self->goaway_code_);
    } else if (code != NGHTTP2_NO_ERROR) {
      error = h2_error(proto::H2Error::Kind::Reset, code);
    } else if (!stream->head_ready) {
      error = box_error(proto::Error(proto::Kind::IncompleteMessage));
    }
    self->finish(*stream, std::move(error));
    if (self->streams_.empty() && (self->poisoned() || self->goaway_)) {
      asio::post(self->strand_, [s = self->shared_from_this()] { s->close_if_idle(); });
    }
    return 0;
  }

  static ssize_t read_body(nghttp2_session*, int32_t id, uint8_t* buf, size_t length,
                           uint32_t* flags, nghttp2_data_source*, void* user) {
    auto* self = static_cast<Session*>(user);
    Stream* s = self->find(id);
    if (s == nullptr) return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
    while (s->offset == s->pending.size() && !s->request_end) {
      s->pending.clear();
      s->offset = 0;
      std::weak_ptr<Session> weak = self->shared_from_this();
      PollContext cx{[weak, id] {
        if (auto session = weak.lock()) {
          asio::post(session->strand_, [session, id] {
            Stream* st = session->find(id);
            if (st != nullptr && st->deferred && !session->closed_) {
              st->deferred = false;
              nghttp2_session_resume_data(session->session_, id);
              session->flush();
            }
          });
        }
      }};
      auto data = s->request_body.poll_next(cx);
      if (std::holds_alternative<tazu_vorlin_types::body::Pending>(data)) {
        s->deferred = true;
        return NGHTTP2_ERR_DEFERRED;
      }
      if (std::holds_alternative<BoxError>(data)) return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
      if (std::holds_alternative<tazu_vorlin_types::body::End>(data)) {
        s->request_end = true;
        break;
      }
      s->pending = std::string(std::get<Bytes>(data).view());
    }
    const std::size_t n = std::min(length, s->pending.size() - s->offset);
    std::memcpy(buf, s->pending.data() + s->offset, n);
    s->offset += n;
    if (s->request_end && s->offset == s->pending.size()) *flags |= NGHTTP2_DATA_FLAG_EOF;
    return static_cast<ssize_t>(n);
  }

  std::unique_ptr<TlsSocket> socket_;
  Strand strand_;
  std::weak_ptr<Pool> pool_;
  std::string key_;
  nghttp2_session* session_ = nullptr;
  std::map<int32_t, std::shared_ptr<Stream>> streams_;
  std::vector<std::weak_ptr<Stream>> arrived_;  // streams with bytes in `arriving`
  std::shared_ptr<char[]> block_;               // the block the last read went into
  std::size_t arriving_total_ = 0;              // bytes in all streams' `arriving`
  bool writing_ = false;
  bool closed_ = false;
  bool goaway_ = false;
  int32_t goaway_last_ = 0;
  uint32_t goaway_code_ = 0;
  std::atomic<bool> usable_{true};
};

}  // namespace

void queue_h2_parts(std::vector<Bytes>& parts, std::deque<Bytes>& chunks) {
  std::string gathered;
  for (std::size_t i = 0; i < parts.size();) {
    std::size_t end = i + 1;
    std::size_t run = parts[i].size();
    while (end < parts.size() && parts[end].same_storage(parts[i])) run += parts[end++].size();
    if (2 * run >= kH2ReadBlock) {
      if (!gathered.empty()) chunks.emplace_back(std::exchange(gathered, {}));
      for (; i < end; ++i) chunks.push_back(std::move(parts[i]));
    } else {
      for (; i < end; ++i) gathered.append(parts[i].view());
    }
  }
  if (!gathered.empty()) chunks.emplace_back(std::move(gathered));
}

std::shared_ptr<H2Connection> H2Connection::start(Transport transport, std::weak_ptr<Pool> pool,
                                                  std::string key) {
  auto session = std::make_shared<Session>(std::move(transport), std::move(pool), std::move(key));
  session->begin();
  return session;
}

}  // namespace tazu_vorlin_http_client::pool
