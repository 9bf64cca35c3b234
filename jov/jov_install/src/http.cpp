#include "jov_install/http.hpp"

#include <atomic>
#include <curl/curl.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <mutex>

#include "base_encoding/hex.hpp"
#include "curl_init.hpp"
#include "tazu_lc/sha.h"

namespace jov_install {

namespace detail {
void curl_global() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}
}  // namespace detail

namespace http {

namespace {

std::atomic<bool> g_all_cancelled{false};

struct EasyDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;

// What a transfer's callbacks found; the first failure wins.
struct Transfer {
  std::optional<Error> failure;
  uint64_t received = 0;
  uint64_t max_body = 0;
};

// Asked by libcurl while a transfer runs (also while it waits on the network, about once a
// second): a non-zero answer ends the transfer with CURLE_ABORTED_BY_CALLBACK.
int check_cancel(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto* flag = static_cast<const std::atomic<bool>*>(user);
  if (g_all_cancelled.load(std::memory_order_relaxed)) return 1;
  return flag && flag->load(std::memory_order_relaxed) ? 1 : 0;
}

Result<Easy> prepare(const Url& url, const Limits& limits, char* errbuf, const Cancel& cancel) {
  detail::curl_global();
  if (!url.has_host())
    return std::unexpected(Error(HttpError(HttpError::Kind::InvalidUrl,
                                           fmt::format("builder error for url ({}): empty host", url.text()))));
  Easy easy(curl_easy_init());
  if (!easy) return std::unexpected(Error(HttpError(HttpError::Kind::Request, "the HTTP client could not be built")));
  CURL* c = easy.get();
  curl_easy_setopt(c, CURLOPT_URL, url.text().c_str());
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect.count() * 1000));
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.total.count() * 1000));
  curl_easy_setopt(c, CURLOPT_BUFFERSIZE, 512L * 1024L);
  curl_easy_setopt(c, CURLOPT_USERAGENT, "yelm-desktop-updater");
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, check_cancel);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(cancel.get()));
  return easy;
}

Error curl_failure(CURLcode code, const char* errbuf, const Url& url, bool body_started) {
  if (code == CURLE_ABORTED_BY_CALLBACK)
    return HttpError(HttpError::Kind::Cancelled, fmt::format("request cancelled for url ({})", url.text()));
  const std::string detail = errbuf[0] != '\0' ? std::string(errbuf) : std::string(curl_easy_strerror(code));
  if (code == CURLE_OPERATION_TIMEDOUT)
    return HttpError(HttpError::Kind::Timeout, fmt::format("operation timed out for url ({}): {}", url.text(), detail));
  if (body_started)
    return HttpError(HttpError::Kind::Body, fmt::format("error decoding response body for url ({}): {}", url.text(), detail));
  return HttpError(HttpError::Kind::Request, fmt::format("error sending request for url ({}): {}", url.text(), detail));
}

size_t collect(char* data, size_t size, size_t count, void* user) {
  auto* ctx = static_cast<std::pair<Transfer*, std::string*>*>(user);
  const size_t n = size * count;
  Transfer& t = *ctx->first;
  t.received += n;
  if (t.max_body != 0 && t.received > t.max_body) {
    t.failure = Error(HttpError(HttpError::Kind::TooLarge,
                                fmt::format("response body larger than {} bytes", t.max_body)));
    return CURL_WRITEFUNC_ERROR;
  }
  ctx->second->append(data, n);
  return n;
}

struct Download {
  Transfer transfer;
  const std::filesystem::path* dst = nullptr;
  int fd = -1;
  uint64_t size = 0;
  const std::optional<StatusSender>* tx = nullptr;
  tazu_lc::SHA256_CTX sha{};

  ~Download() {
    if (fd >= 0) ::close(fd);
  }

  bool open_file() {
    if (fd >= 0) return true;
    fd = ::open(dst->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
      transfer.failure = Error(jov_os_shim::IoError::last_os_error());
      return false;
    }
    return true;
  }
};

size_t stream(char* data, size_t size, size_t count, void* user) {
  auto& d = *static_cast<Download*>(user);
  const size_t n = size * count;
  if (!d.open_file()) return CURL_WRITEFUNC_ERROR;
  d.transfer.received += n;
  tazu_lc::SHA256_Update(&d.sha, data, n);
  if (*d.tx) {
    const float received = static_cast<float>(d.transfer.received);
    const float expected = static_cast<float>(d.size);
    (*d.tx)->send(UpdateStatus::make_progress(received / expected * 100.0f));
    (*d.tx)->send(UpdateStatus::message(
        fmt::format("Downloading ({:.2f}/{:.2f} MB)", received / 1'000'000.0f, expected / 1'000'000.0f)));
  }
  size_t written = 0;
  while (written < n) {
    const ssize_t w = ::write(d.fd, data + written, n - written);
    if (w < 0) {
      if (errno == EINTR) continue;
      d.transfer.failure = Error(jov_os_shim::IoError::last_os_error());
      return CURL_WRITEFUNC_ERROR;
    }
    if (w == 0) {
      d.transfer.failure = Error(jov_os_shim::IoError::custom(jov_os_shim::IoErrorKind::WriteZero, "failed to write whole buffer"));
      return CURL_WRITEFUNC_ERROR;
    }
    written += static_cast<size_t>(w);
  }
  return n;
}

std::string hex(const uint8_t (&digest)[32]) { return base_encoding::hex::encode(digest); }

}  // namespace

void cancel_all_transfers() { g_all_cancelled.store(true); }
bool transfers_cancelled() { return g_all_cancelled.load(); }

Result<std::string> get_text(const Url& url, const Limits& limits, const Cancel& cancel) {
  char errbuf[CURL_ERROR_SIZE] = {};
  auto easy = prepare(url, limits, errbuf, cancel);
  if (!easy) return std::unexpected(easy.error());
  std::string body;
  Transfer transfer;
  transfer.max_body = limits.max_body;
  std::pair<Transfer*, std::string*> ctx{&transfer, &body};
  curl_easy_setopt(easy->get(), CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(easy->get(), CURLOPT_WRITEDATA, &ctx);
  const CURLcode code = curl_easy_perform(easy->get());
  if (transfer.failure) return std::unexpected(*transfer.failure);
  if (code != CURLE_OK) return std::unexpected(curl_failure(code, errbuf, url, transfer.received > 0));
  return body;
}

Result<std::string> download_file(const Url& src, const std::filesystem::path& dst, uint64_t size,
                                  const std::optional<StatusSender>& tx, const Limits& limits,
                                  const Cancel& cancel) {
  char errbuf[CURL_ERROR_SIZE] = {};
  auto easy = prepare(src, limits, errbuf, cancel);
  if (!easy) return std::unexpected(easy.error());
  Download d;
  d.dst = &dst;
  d.size = size;
  d.tx = &tx;
  tazu_lc::SHA256_Init(&d.sha);
  curl_easy_setopt(easy->get(), CURLOPT_WRITEFUNCTION, stream);
  curl_easy_setopt(easy->get(), CURLOPT_WRITEDATA, &d);
  const CURLcode code = curl_easy_perform(easy->get());
  if (d.transfer.failure) return std::unexpected(*d.transfer.failure);
  if (code != CURLE_OK) return std::unexpected(curl_failure(code, errbuf, src, d.transfer.received > 0));
  if (!d.open_file()) return std::unexpected(*d.transfer.failure);  // an empty body still makes the file
  if (tx) tx->send(UpdateStatus::make_progress(100.0f));
  if (::close(d.fd) != 0) {
    d.fd = -1;
    return std::unexpected(Error(jov_os_shim::IoError::last_os_error()));
  }
  d.fd = -1;
  uint8_t digest[32];
  tazu_lc::SHA256_Final(digest, &d.sha);
  return hex(digest);
}

}  // namespace http
}  // namespace jov_install
