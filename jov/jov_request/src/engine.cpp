// The client's engine: a libcurl multi handle whose sockets and timer are watched by an
// Asio event loop on the engine's own thread. Every touch of the multi and its easy handles
// happens on that thread; callers hand requests over by posting, and are resumed on their
// own executors.

#include <curl/curl.h>
#include <strings.h>

#include <atomic>
#include <base_error/result.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "jov_request/request_client.hpp"

namespace jov_request::request_client {

namespace asio = boost::asio;
using tazu_vorlin_types::body::Bytes;
using tazu_vorlin_types::body::PollContext;
using tazu_vorlin_types::body::PollData;
using tazu_vorlin_types::body::PollTrailers;
using tazu_vorlin_types::body::SizeHint;

namespace {

void curl_global() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

constexpr std::size_t kPauseAbove = 1 << 20;

ClientError::Kind classify(CURLcode code) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return ClientError::Kind::Timeout;
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
      return ClientError::Kind::Connect;
    default:
      return ClientError::Kind::Request;
  }
}

}  // namespace

// One request in flight.
struct Transfer : std::enable_shared_from_this<Transfer> {
  // Not owning: a transfer may be released on the engine's own thread, which must never
  // destroy the engine; the readers of bodies keep the engine alive instead.
  Client::Engine* engine = nullptr;
  CURL* easy = nullptr;
  curl_slist* header_list = nullptr;
  std::string url;
  std::string request_body;
  char errbuf[CURL_ERROR_SIZE] = {};

  std::mutex mutex;
  // Head: delivered once.
  unsigned status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  bool head_done = false;
  std::optional<ClientError> failure;
  std::function<void()> head_waker;
  bool head_delivered = false;
  // Body.
  std::deque<Bytes> chunks;
  std::size_t buffered = 0;
  bool paused = false;
  bool finished = false;
  std::optional<ClientError> body_error;
  std::function<void()> body_waker;
  bool abandoned = false;
  bool in_multi = false;

  ~Transfer() {
    if (header_list) curl_slist_free_all(header_list);
    if (easy) curl_easy_cleanup(easy);
  }
};

struct Client::Engine {
  asio::io_context io{1};
  asio::executor_work_guard<asio::io_context::executor_type> guard = asio::make_work_guard(io);
  asio::steady_timer timer{io};
  CURLM* multi = nullptr;
  CURLSH* share = nullptr;
  std::mutex share_locks[CURL_LOCK_DATA_LAST];
  ClientOptions options;
  std::thread thread;
  struct Sock {
    std::unique_ptr<asio::posix::stream_descriptor> d;
    int want = 0;
    bool reading = false;
    bool writing = false;
  };
  std::map<curl_socket_t, std::shared_ptr<Sock>> socks;
  std::map<CURL*, std::shared_ptr<Transfer>> running;
  std::atomic<std::size_t> opened{0};
  // The CA bundle of `options.root_pem_source`, made once.
  std::once_flag roots_made;
  std::string made_roots;

  // The CA bundle a request for `url` is sent with (null: libcurl's own default). A plain
  // HTTP request needs none, and does not wait for one that is made on first use.
  const std::string* roots_for(std::string_view url) {
    if (!options.root_pem.empty()) return &options.root_pem;
    if (!options.root_pem_source) return nullptr;
    if (url.size() >= 5 && strncasecmp(url.data(), "http:", 5) == 0) return nullptr;
    return &made();
  }
  const std::string& made() {
    std::call_once(roots_made, [this] {
      if (options.root_pem_source) made_roots = options.root_pem_source();
    });
    return made_roots;
  }

  explicit Engine(ClientOptions o) : options(std::move(o)) {
    curl_global();
    multi = curl_multi_init();
    share = curl_share_init();
    curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &Engine::lock);
    curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Engine::unlock);
    curl_share_setopt(share, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    curl_multi_setopt(multi, CURLMOPT_SOCKETFUNCTION, &Engine::on_socket);
    curl_multi_setopt(multi, CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(multi, CURLMOPT_TIMERFUNCTION, &Engine::on_timer);
    curl_multi_setopt(multi, CURLMOPT_TIMERDATA, this);
    thread = std::thread([this] { io.run(); });
  }

  ~Engine() {
    guard.reset();
    asio::post(io, [this] {
      for (auto& [easy, t] : running) curl_multi_remove_handle(multi, easy);
      running.clear();
      for (auto& [fd, s] : socks) {
        boost::system::error_code ignored;
        s->d->cancel(ignored);
        s->d->release();
      }
      socks.clear();
      timer.cancel();
    });
    thread.join();
    curl_multi_cleanup(multi);
    curl_share_cleanup(share);
  }

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Engine*>(user)->share_locks[data].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<Engine*>(user)->share_locks[data].unlock();
  }

  static int on_timer(CURLM*, long timeout_ms, void* user) {
    auto* self = static_cast<Engine*>(user);
    self->timer.cancel();
    if (timeout_ms < 0) return 0;
    self->timer.expires_after(std::chrono::milliseconds(timeout_ms));
    self->timer.async_wait([self](boost::system::error_code ec) {
      if (ec) return;
      int still = 0;
      curl_multi_socket_action(self->multi, CURL_SOCKET_TIMEOUT, 0, &still);
      self->check_done();
    });
    return 0;
  }

  static int on_socket(CURL*, curl_socket_t fd, int what, void* user, void*) {
    auto* self = static_cast<Engine*>(user);
    if (what == CURL_POLL_REMOVE) {
      auto it = self->socks.find(fd);
      if (it != self->socks.end()) {
        it->second->want = 0;
        boost::system::error_code ignored;
        it->second->d->cancel(ignored);
        it->second->d->release();
        self->socks.erase(it);
      }
      return 0;
    }
    auto& sock = self->socks[fd];
    if (!sock) {
      sock = std::make_shared<Sock>();
      sock->d = std::make_unique<asio::posix::stream_descriptor>(self->io, fd);
    }
    sock->want = what;
    self->arm(fd, sock);
    return 0;
  }

  void arm(curl_socket_t fd, const std::shared_ptr<Sock>& sock) {
    if ((sock->want & CURL_POLL_IN) && !sock->reading) {
      sock->reading = true;
      sock->d->async_wait(asio::posix::stream_descriptor::wait_read,
                          [this, fd, sock](boost::system::error_code ec) {
                            sock->reading = false;
                            if (ec || !sock->d->is_open()) return;
                            int still = 0;
                            curl_multi_socket_action(multi, fd, CURL_CSELECT_IN, &still);
                            check_done();
                            if (socks.count(fd) && socks[fd] == sock) arm(fd, sock);
                          });
    }
    if ((sock->want & CURL_POLL_OUT) && !sock->writing) {
      sock->writing = true;
      sock->d->async_wait(asio::posix::stream_descriptor::wait_write,
                          [this, fd, sock](boost::system::error_code ec) {
                            sock->writing = false;
                            if (ec || !sock->d->is_open()) return;
                            int still = 0;
                            curl_multi_socket_action(multi, fd, CURL_CSELECT_OUT, &still);
                            check_done();
                            if (socks.count(fd) && socks[fd] == sock) arm(fd, sock);
                          });
    }
  }

  void check_done() {
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
      if (msg->msg != CURLMSG_DONE) continue;
      CURL* easy = msg->easy_handle;
      const CURLcode code = msg->data.result;
      auto it = running.find(easy);
      if (it == running.end()) continue;
      auto t = it->second;
      running.erase(it);
      curl_multi_remove_handle(multi, easy);
      long connects = 0;
      curl_easy_getinfo(easy, CURLINFO_NUM_CONNECTS, &connects);
      opened += static_cast<std::size_t>(connects);
      finish(*t, code);
    }
  }

  static void finish(Transfer& t, CURLcode code) {
    std::function<void()> wake_body;
    {
      std::lock_guard lock(t.mutex);
      t.in_multi = false;
      std::optional<ClientError> error;
      if (code != CURLE_OK) {
        const std::string detail =
            t.errbuf[0] != '\0' ? std::string(t.errbuf) : std::string(curl_easy_strerror(code));
        error = ClientError(classify(code), t.url, detail, static_cast<int>(code));
      }
      if (!t.head_done) {
        if (error) {
          t.failure = std::move(error);
        } else {
          long status = 0;
          curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
          t.status = static_cast<unsigned>(status);
        }
        t.head_done = true;
      } else if (error) {
        const auto kind =
            error->is_timeout() ? ClientError::Kind::Timeout : ClientError::Kind::Body;
        t.body_error = ClientError(kind, t.url, error->detail(), error->curl_code());
      }
      t.finished = true;
      wake_head_locked(t);
      wake_body = std::exchange(t.body_waker, nullptr);
    }
    if (wake_body) wake_body();
  }

  // Calls and drops the head's waker with the transfer's mutex held. The waker holds the
  // waiting task's executor: the task reads `head_done` or `finished` only under this mutex,
  // and drops the waker itself (under the mutex) when it stops waiting for another reason,
  // so the waker is never called or destroyed after the task, and perhaps its runtime, are
  // gone. It only posts to that executor, so nothing it does takes the mutex again.
  static void wake_head_locked(Transfer& t) {
    if (!t.head_waker) return;
    t.head_waker();
    t.head_waker = nullptr;
  }

  static size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    std::string_view line(data, n);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    std::lock_guard lock(t->mutex);
    if (line.starts_with("HTTP/")) {
      t->headers.clear();
      const auto sp = line.find(' ');
      t->status =
          sp == std::string_view::npos
              ? 0
              : static_cast<unsigned>(std::atoi(std::string(line.substr(sp + 1, 3)).c_str()));
    } else if (line.empty()) {
      if (t->status >= 200 && !t->head_done) {
        t->head_done = true;
        wake_head_locked(*t);
      }
    } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
        value.remove_prefix(1);
      t->headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    }
    return n;
  }

  static size_t on_data(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    std::function<void()> wake;
    {
      std::lock_guard lock(t->mutex);
      if (t->abandoned) return CURL_WRITEFUNC_ERROR;
      if (t->buffered >= kPauseAbove) {
        t->paused = true;
        return CURL_WRITEFUNC_PAUSE;
      }
      t->chunks.emplace_back(std::string(data, n));
      t->buffered += n;
      wake = std::exchange(t->body_waker, nullptr);
    }
    if (wake) wake();
    return n;
  }

  void start(std::shared_ptr<Transfer> t) {
    if (curl_multi_add_handle(multi, t->easy) != CURLM_OK) {
      finish(*t, CURLE_FAILED_INIT);
      return;
    }
    t->in_multi = true;
    running[t->easy] = std::move(t);
  }

  // Removes a transfer whose reader went away.
  void stop(const std::shared_ptr<Transfer>& t) {
    asio::post(io, [self = this, t] {
      auto it = self->running.find(t->easy);
      if (it == self->running.end()) return;
      self->running.erase(it);
      curl_multi_remove_handle(self->multi, t->easy);
    });
  }

  void resume(const std::shared_ptr<Transfer>& t) {
    asio::post(io, [self = this, t] {
      if (self->running.count(t->easy)) curl_easy_pause(t->easy, CURLPAUSE_CONT);
    });
  }
};

namespace {

class Body final : public tazu_vorlin_types::body::BodyStream {
 public:
  Body(std::shared_ptr<Client::Engine> engine, std::shared_ptr<Transfer> t)
      : engine_(std::move(engine)), t_(std::move(t)) {}
  ~Body() override {
    bool stop = false;
    {
      std::lock_guard lock(t_->mutex);
      t_->abandoned = true;
      t_->body_waker = nullptr;
      stop = !t_->finished;
    }
    if (stop) t_->engine->stop(t_);
  }
  PollData poll_data(PollContext& cx) override {
    bool resume = false;
    PollData out = tazu_vorlin_types::body::Pending{};
    {
      std::lock_guard lock(t_->mutex);
      if (!t_->chunks.empty()) {
        Bytes b = std::move(t_->chunks.front());
        t_->chunks.pop_front();
        t_->buffered -= b.size();
        if (t_->paused && t_->buffered < kPauseAbove) {
          t_->paused = false;
          resume = true;
        }
        out = std::move(b);
      } else if (t_->body_error) {
        out = tazu_vorlin_types::error::box_error(ClientError(*t_->body_error));
        t_->body_error.reset();
      } else if (t_->finished) {
        out = tazu_vorlin_types::body::End{};
      } else {
        t_->body_waker = cx.waker;
      }
    }
    if (resume) t_->engine->resume(t_);
    return out;
  }
  PollTrailers poll_trailers(PollContext&) override {
    return std::optional<tazu_vorlin_types::body::Trailers>{};
  }
  bool is_end_stream() const override {
    std::lock_guard lock(t_->mutex);
    return t_->finished && t_->chunks.empty() && !t_->body_error;
  }
  SizeHint size_hint() const override { return SizeHint{}; }

 private:
  std::shared_ptr<Client::Engine> engine_;
  std::shared_ptr<Transfer> t_;
};

}  // namespace

Client::Client(ClientOptions options) : engine_(std::make_shared<Engine>(std::move(options))) {}

namespace {

// A time-out in libcurl's milliseconds, at least one (zero would mean none).
long timeout_ms(std::chrono::nanoseconds t) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t).count();
  return static_cast<long>(ms > 0 ? ms : 1);
}

bool is_redirect(unsigned status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The redirect's target when the options allow following it.
std::optional<std::string> follow_target(const ClientOptions& options, const std::string& from,
                                         const ResponseHead& head) {
  std::string location;
  for (const auto& [k, v] : head.headers) {
    if (strcasecmp(k.c_str(), "location") == 0) location = v;
  }
  if (location.empty()) return std::nullopt;
  auto base = boost::urls::parse_uri(from);
  auto ref = boost::urls::parse_uri_reference(location);
  if (!base || !ref) return std::nullopt;
  boost::urls::url target;
  if (!boost::urls::resolve(*base, *ref, target)) return std::nullopt;
  if (target.host_type() != boost::urls::host_type::name) return std::nullopt;
  const std::string host = target.encoded_host().decode();
  for (const auto& allowed : options.redirect_hosts) {
    if (host == allowed) return std::string(target.buffer());
  }
  return std::nullopt;
}

}  // namespace

asio::awaitable<base_error::Result<ResponseHead, ClientError>> Client::execute(
    Request request) const {
  const ClientOptions& options = engine_->options;
  for (int hop = 0;; ++hop) {
    auto sending = execute_once(request);
    auto head = co_await std::move(sending);
    if (!head || options.redirect_hosts.empty() || hop >= options.max_redirects ||
        !is_redirect(head->status)) {
      co_return head;
    }
    auto target = follow_target(options, request.url, *head);
    if (!target) co_return head;
    if (head->status == 303 ||
        ((head->status == 301 || head->status == 302) && request.method == "POST")) {
      request.method = "GET";
      request.body.clear();
    }
    request.url = std::move(*target);
  }
}

asio::awaitable<base_error::Result<ResponseHead, ClientError>> Client::execute_once(
    const Request& request) const {
  auto t = std::make_shared<Transfer>();
  t->engine = engine_.get();
  t->url = request.url;
  t->request_body = request.body;
  t->easy = curl_easy_init();
  if (t->easy == nullptr)
    co_return std::unexpected(
        ClientError(ClientError::Kind::Builder, request.url, "no easy handle"));
  CURL* c = t->easy;
  curl_easy_setopt(c, CURLOPT_URL, t->url.c_str());
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, t->errbuf);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_SHARE, engine_->share);
  curl_easy_setopt(c, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  if (const std::string* roots = engine_->roots_for(t->url); roots && !roots->empty()) {
    curl_blob blob{const_cast<char*>(roots->data()), roots->size(), CURL_BLOB_NOCOPY};
    curl_easy_setopt(c, CURLOPT_CAINFO_BLOB, &blob);
  }
  if (engine_->options.cookies) curl_easy_setopt(c, CURLOPT_COOKIEFILE, "");
  if (!engine_->options.user_agent.empty())
    curl_easy_setopt(c, CURLOPT_USERAGENT, engine_->options.user_agent.c_str());
  if (request.connect_timeout)
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, timeout_ms(*request.connect_timeout));
  if (request.total_timeout)
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, timeout_ms(*request.total_timeout));
  curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  if (request.method == "HEAD") curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  if (!t->request_body.empty() || request.method == "POST" || request.method == "PUT" ||
      request.method == "PATCH") {
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, t->request_body.data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(t->request_body.size()));
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  bool has_content_type = false;
  for (const auto& [k, v] : request.headers) {
    std::string line = k + (v.empty() ? ";" : ": " + v);
    if (k.size() == 12 && strncasecmp(k.c_str(), "content-type", 12) == 0) has_content_type = true;
    t->header_list = curl_slist_append(t->header_list, line.c_str());
  }
  // libcurl would add a form content type to a POST that names none; and "Expect:
  // 100-continue" would hold larger bodies back for a round trip.
  if (!has_content_type) t->header_list = curl_slist_append(t->header_list, "Content-Type:");
  t->header_list = curl_slist_append(t->header_list, "Expect:");
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, t->header_list);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &Engine::on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, t.get());
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Engine::on_data);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, t.get());

  auto executor = co_await asio::this_coro::executor;
  auto signal =
      std::make_shared<asio::steady_timer>(executor, asio::steady_timer::time_point::max());
  {
    std::lock_guard lock(t->mutex);
    // The engine's thread calls and drops the waker under the mutex (`wake_head_locked`). It
    // holds the timer weakly, so the timer is only ever destroyed here.
    t->head_waker = [weak = std::weak_ptr<asio::steady_timer>(signal), executor] {
      asio::post(executor, [weak] {
        if (auto timer = weak.lock()) timer->cancel();
      });
    };
  }
  asio::post(engine_->io, [engine = engine_.get(), t] { engine->start(t); });
  while (true) {
    {
      std::lock_guard lock(t->mutex);
      if (t->head_done) break;
    }
    auto [ec] = co_await signal->async_wait(asio::as_tuple(asio::use_awaitable));
    if (ec == asio::error::operation_aborted &&
        (co_await asio::this_coro::cancellation_state).cancelled() !=
            asio::cancellation_type::none) {
      {
        std::lock_guard lock(t->mutex);
        t->abandoned = true;
        t->head_waker = nullptr;
      }
      engine_->stop(t);
      throw boost::system::system_error(ec);
    }
  }
  std::lock_guard lock(t->mutex);
  if (t->failure) co_return std::unexpected(std::move(*t->failure));
  ResponseHead head;
  head.status = t->status;
  head.headers = t->headers;
  head.body = std::make_unique<Body>(engine_, t);
  co_return head;
}

std::vector<std::string> Client::cookie_lines() const {
  std::vector<std::string> out;
  CURL* c = curl_easy_init();
  curl_easy_setopt(c, CURLOPT_SHARE, engine_->share);
  curl_easy_setopt(c, CURLOPT_COOKIEFILE, "");
  curl_slist* list = nullptr;
  curl_easy_getinfo(c, CURLINFO_COOKIELIST, &list);
  for (curl_slist* p = list; p; p = p->next) out.emplace_back(p->data);
  curl_slist_free_all(list);
  curl_easy_cleanup(c);
  return out;
}

void Client::add_cookie(const std::string& url, const std::string& set_cookie) const {
  // A Set-Cookie line for a URL: libcurl takes it in its header form with the domain taken
  // from the line itself (a line that names none is not stored: use `add_cookie_line`).
  CURL* c = curl_easy_init();
  curl_easy_setopt(c, CURLOPT_SHARE, engine_->share);
  curl_easy_setopt(c, CURLOPT_COOKIEFILE, "");
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  std::string line = "Set-Cookie: " + set_cookie;
  curl_easy_setopt(c, CURLOPT_COOKIELIST, line.c_str());
  curl_easy_cleanup(c);
}

void Client::add_cookie_line(const std::string& netscape_line) const {
  CURL* c = curl_easy_init();
  curl_easy_setopt(c, CURLOPT_SHARE, engine_->share);
  curl_easy_setopt(c, CURLOPT_COOKIEFILE, "");
  curl_easy_setopt(c, CURLOPT_COOKIELIST, netscape_line.c_str());
  curl_easy_cleanup(c);
}

std::size_t Client::connections_opened() const { return engine_->opened.load(); }

void Client::prepare_roots() const { (void)engine_->made(); }

}  // namespace jov_request::request_client
