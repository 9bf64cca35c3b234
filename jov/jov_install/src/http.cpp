#include "jov_install/http.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <strings.h>
#include <unistd.h>

#include <atomic>
#include <base_error/result.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <variant>

#include "base_encoding/hex.hpp"
#include "jov_install/release.hpp"
#include "jov_os_shim/unique_fd.hpp"
#include "jov_request/request_client.hpp"
#include "tazu_lc/sha.h"

namespace jov_install::http {

namespace {

namespace asio = boost::asio;
namespace rc = jov_request::request_client;
using tazu_vorlin_types::body::Bytes;
using Clock = std::chrono::steady_clock;

// Redirects followed in a row before the request fails.
constexpr int kMaxRedirects = 10;
// How often a transfer that waits on the network looks at its cancel flags.
constexpr auto kCancelPoll = std::chrono::milliseconds(100);

std::atomic<bool> g_all_cancelled{false};

bool cancelled(const Cancel& cancel) {
  return g_all_cancelled.load(std::memory_order_relaxed) ||
         (cancel && cancel->load(std::memory_order_relaxed));
}

Error cancelled_error(const Url& url) {
  return HttpError(HttpError::Kind::Cancelled,
                   fmt::format("request cancelled for url ({})", url.text()));
}

Error request_error(const Url& url, std::string_view detail) {
  return HttpError(HttpError::Kind::Request,
                   fmt::format("error sending request for url ({}): {}", url.text(), detail));
}

// A failure of the client: `in_body` once the head has arrived.
Error client_error(const rc::ClientError& e, const Url& url, bool in_body) {
  if (e.is_timeout())
    return HttpError(HttpError::Kind::Timeout,
                     fmt::format("operation timed out for url ({}): {}", url.text(), e.detail()));
  if (in_body)
    return HttpError(
        HttpError::Kind::Body,
        fmt::format("error decoding response body for url ({}): {}", url.text(), e.detail()));
  return request_error(url, e.detail());
}

// The event loop on which the installer's requests wait for their heads. It runs for the
// rest of the process: the shared client wakes a waiting request on this loop from its own
// thread, also after the request was given up.
asio::io_context& head_loop() {
  struct Loop {
    asio::io_context io{1};
    asio::executor_work_guard<asio::io_context::executor_type> guard = asio::make_work_guard(io);
    std::thread thread{[this] { io.run(); }};
  };
  static Loop* const loop = new Loop;
  return loop->io;
}

using HeadResult = base_error::Result<rc::ResponseHead, rc::ClientError>;

// One request's head as the loop hands it to the waiting thread.
struct HeadWait {
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;
  HeadResult head;
  std::exception_ptr failure;  // what ended the request instead (its cancellation, say)
  asio::cancellation_signal stop;
};

// Sends one request through the shared client and waits for its head; a set cancel flag
// ends the request within a poll interval.
Result<rc::ResponseHead> send(rc::Request request, const Url& url, const Cancel& cancel) {
  auto wait = std::make_shared<HeadWait>();
  asio::io_context& loop = head_loop();
  asio::co_spawn(loop, rc::client_native_certs().execute(std::move(request)),
                 asio::bind_cancellation_slot(wait->stop.slot(),
                                              [wait](std::exception_ptr e, HeadResult head) {
                                                std::lock_guard lock(wait->mutex);
                                                wait->head = std::move(head);
                                                wait->failure = e;
                                                wait->done = true;
                                                wait->cv.notify_all();
                                              }));
  std::unique_lock lock(wait->mutex);
  bool stopping = false;
  while (!wait->done) {
    if (!stopping && cancelled(cancel)) {
      stopping = true;
      asio::post(loop, [wait] {
        std::lock_guard lock(wait->mutex);
        if (!wait->done) wait->stop.emit(asio::cancellation_type::terminal);
      });
    }
    wait->cv.wait_for(lock, kCancelPoll);
  }
  if (wait->failure) {
    if (stopping) return std::unexpected(cancelled_error(url));
    std::rethrow_exception(wait->failure);
  }
  if (!wait->head) return std::unexpected(client_error(wait->head.error(), url, false));
  return std::move(*wait->head);
}

bool is_redirect(unsigned status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::optional<std::string> location(const rc::ResponseHead& head) {
  for (const auto& [name, value] : head.headers) {
    if (name.size() == 8 && strncasecmp(name.c_str(), "location", 8) == 0) return value;
  }
  return std::nullopt;
}

// Wakes the thread that reads a body once the client has more of it.
struct Wake {
  std::mutex mutex;
  std::condition_variable cv;
  bool woken = false;
};

// A GET through the shared client, its redirects followed (http and https only, at most
// kMaxRedirects), then its body read chunk by chunk on the calling thread.
class Transfer {
 public:
  static Result<Transfer> start(const Url& url, const Limits& limits, const Cancel& cancel) {
    if (!url.has_host())
      return std::unexpected(
          Error(HttpError(HttpError::Kind::InvalidUrl,
                          fmt::format("builder error for url ({}): empty host", url.text()))));
    const Clock::time_point deadline = Clock::now() + limits.total;
    Url at = url;
    for (int redirects = 0;; ++redirects) {
      if (cancelled(cancel)) return std::unexpected(cancelled_error(url));
      rc::Request request;
      request.url = at.text();
      request.connect_timeout = limits.connect;
      request.total_timeout = deadline - Clock::now();
      auto head = send(std::move(request), url, cancel);
      if (!head) return std::unexpected(head.error());
      const auto target = is_redirect(head->status) ? location(*head) : std::nullopt;
      if (!target) return Transfer(url, cancel, std::move(head->body));
      if (redirects == kMaxRedirects)
        return std::unexpected(
            request_error(url, fmt::format("more than {} redirects", kMaxRedirects)));
      auto next = at.resolve(*target);
      if (!next || (next->scheme() != "http" && next->scheme() != "https"))
        return std::unexpected(request_error(
            url, fmt::format("redirect to a location that is not http or https: {}", *target)));
      at = std::move(*next);
    }
  }

  // The next chunk of the body; none at its end.
  Result<std::optional<Bytes>> next() {
    tazu_vorlin_types::body::PollContext cx{[wake = wake_] {
      std::lock_guard lock(wake->mutex);
      wake->woken = true;
      wake->cv.notify_all();
    }};
    while (true) {
      if (cancelled(cancel_)) return std::unexpected(cancelled_error(url_));
      auto polled = body_->poll_data(cx);
      if (auto* bytes = std::get_if<Bytes>(&polled)) return std::move(*bytes);
      if (std::holds_alternative<tazu_vorlin_types::body::End>(polled)) return std::nullopt;
      if (auto* failure = std::get_if<tazu_vorlin_types::error::BoxError>(&polled)) {
        if (const auto* e = dynamic_cast<const rc::ClientError*>(failure->get()))
          return std::unexpected(client_error(*e, url_, true));
        return std::unexpected(request_error(url_, (*failure)->to_string()));
      }
      std::unique_lock lock(wake_->mutex);
      if (!wake_->woken) wake_->cv.wait_for(lock, kCancelPoll);
      wake_->woken = false;
    }
  }

 private:
  Transfer(Url url, Cancel cancel, std::unique_ptr<tazu_vorlin_types::body::BodyStream> body)
      : url_(std::move(url)), cancel_(std::move(cancel)), body_(std::move(body)) {}

  Url url_;
  Cancel cancel_;
  std::unique_ptr<tazu_vorlin_types::body::BodyStream> body_;
  std::shared_ptr<Wake> wake_ = std::make_shared<Wake>();
};

Result<void> write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t w = ::write(fd, data.data(), data.size());
    if (w < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(Error(jov_os_shim::IoError::last_os_error()));
    }
    if (w == 0)
      return std::unexpected(Error(jov_os_shim::IoError::custom(jov_os_shim::IoErrorKind::WriteZero,
                                                                "failed to write whole buffer")));
    data.remove_prefix(static_cast<size_t>(w));
  }
  return {};
}

void report_progress(const StatusSender& tx, uint64_t received, uint64_t size) {
  const float got = static_cast<float>(received);
  const float expected = static_cast<float>(size);
  tx.send(UpdateStatus::make_progress(got / expected * 100.0f));
  tx.send(UpdateStatus::message(
      fmt::format("Downloading ({:.2f}/{:.2f} MB)", got / 1'000'000.0f, expected / 1'000'000.0f)));
}

}  // namespace

void cancel_all_transfers() { g_all_cancelled.store(true); }
bool transfers_cancelled() { return g_all_cancelled.load(); }

void prepare_client() {
  const auto& client = rc::client_native_certs();
  const auto& release = index::RELEASE_URL();
  if (!release || release->scheme() != "http") client.prepare_roots();
}

Result<std::string> get_text(const Url& url, const Limits& limits, const Cancel& cancel) {
  auto transfer = Transfer::start(url, limits, cancel);
  if (!transfer) return std::unexpected(transfer.error());
  std::string body;
  while (true) {
    auto chunk = transfer->next();
    if (!chunk) return std::unexpected(chunk.error());
    if (!*chunk) return body;
    if (limits.max_body != 0 && body.size() + (*chunk)->size() > limits.max_body)
      return std::unexpected(
          Error(HttpError(HttpError::Kind::TooLarge,
                          fmt::format("response body larger than {} bytes", limits.max_body))));
    body += (*chunk)->view();
  }
}

Result<std::string> download_file(const Url& src, const std::filesystem::path& dst, uint64_t size,
                                  const std::optional<StatusSender>& tx, const Limits& limits,
                                  const Cancel& cancel) {
  auto transfer = Transfer::start(src, limits, cancel);
  if (!transfer) return std::unexpected(transfer.error());
  jov_os_shim::UniqueFd file(::open(dst.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (file.get() < 0) return std::unexpected(Error(jov_os_shim::IoError::last_os_error()));
  // A download that fails leaves no partial file behind.
  struct RemoveUnlessKept {
    const std::filesystem::path& path;
    bool keep = false;
    ~RemoveUnlessKept() {
      if (!keep) ::unlink(path.c_str());
    }
  } partial{dst};
  tazu_lc::SHA256_CTX sha{};
  tazu_lc::SHA256_Init(&sha);
  uint64_t received = 0;
  while (true) {
    auto chunk = transfer->next();
    if (!chunk) return std::unexpected(chunk.error());
    if (!*chunk) break;
    const std::string_view data = (*chunk)->view();
    // The package is no larger than the index says: a server sending more is stopped there,
    // before the rest fills the disk.
    if (data.size() > size - received)
      return std::unexpected(Error::update_failed(
          fmt::format("dmg size mismatch. Expected: {} bytes, received more", size)));
    received += data.size();
    tazu_lc::SHA256_Update(&sha, data.data(), data.size());
    if (tx) report_progress(*tx, received, size);
    if (auto written = write_all(file.get(), data); !written)
      return std::unexpected(written.error());
  }
  if (tx) tx->send(UpdateStatus::make_progress(100.0f));
  if (::close(file.release()) != 0)
    return std::unexpected(Error(jov_os_shim::IoError::last_os_error()));
  partial.keep = true;
  uint8_t digest[32];
  tazu_lc::SHA256_Final(digest, &sha);
  return base_encoding::hex::encode(digest);
}

}  // namespace jov_install::http
