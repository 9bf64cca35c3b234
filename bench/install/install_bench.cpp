// Download-and-verify throughput of an update package from a loopback HTTP server: the
// updater's download (libcurl, SHA-256 of each chunk as it arrives, two progress reports per
// chunk drained by a reader thread as the update window does) against `curl -o` followed by
// `sha256sum` of the same file, in the same run. Prints ours over the baseline (wall-clock
// throughput; >= 1 means faster).
//
// The package is 100 MiB (YELM_BENCH_PACKAGE_MIB changes it) of random bytes, served from a
// file with sendfile by a small server thread, one connection at a time.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include "../common/ratio_reporter.hpp"
#include "base_encoding/hex.hpp"
#include "jov_install/http.hpp"
#include "platform_process/process.hpp"
#include "tazu_lc/sha.h"

namespace {

namespace fs = std::filesystem;

// Times two ways of fetching and hashing one file, both served by the same PackageServer. The
// first benchmark to run builds the shared Fixture, which writes the package, records its SHA-256
// and then starts the server. Both benchmarks compare their digest with that record and report the
// bytes they processed, and the reporter turns the two rates into a ratio once the runs are over.
// The server's thread starts last in its constructor, after the fields it reads are set.
class PackageServer {
 public:
  // size_ is read through file_, not the moved-from parameter, so file_ must stay declared before
  // size_.
  explicit PackageServer(fs::path file) : file_(std::move(file)), size_(fs::file_size(file_)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listener_, 16);
    // The port was left at 0 for the kernel to choose, so the real one has to be read back before
    // url() can name it.
    socklen_t len = sizeof addr;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~PackageServer() {
    // The flag is set before the shutdown wakes accept4, so the loop sees it and ends; the
    // descriptor is closed only after the join, when the thread can no longer use it.
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
  }
  std::string url() const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/package.AppImage";
  }

 private:
  void serve() {
    while (!stopping_) {
      const int conn = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (conn < 0) continue;
      std::string request;
      char buf[4096];
      // The request is read to its blank line but never parsed: any path gets the package.
      while (request.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::read(conn, buf, sizeof buf);
        if (n <= 0) break;
        request.append(buf, static_cast<size_t>(n));
      }
      const std::string head =
          "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(size_) +
          "\r\nContent-Type: application/octet-stream\r\nConnection: close\r\n\r\n";
      if (::send(conn, head.data(), head.size(), MSG_NOSIGNAL) ==
          static_cast<ssize_t>(head.size())) {
        const int fd = ::open(file_.c_str(), O_RDONLY | O_CLOEXEC);
        off_t offset = 0;
        // sendfile may send less than asked and advances offset itself, so the loop asks for the
        // rest until size_ is reached or the connection fails.
        while (fd >= 0 && offset < static_cast<off_t>(size_)) {
          if (::sendfile(conn, fd, &offset, size_ - static_cast<size_t>(offset)) <= 0) break;
        }
        if (fd >= 0) ::close(fd);
      }
      ::close(conn);
    }
  }

  fs::path file_;
  uint64_t size_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

struct Fixture {
  Fixture() {
    const char* mib = std::getenv("YELM_BENCH_PACKAGE_MIB");
    // MiB to bytes: the default 100 << 20 is 104857600. Whole MiB are a multiple of 8, so the fill
    // loop below leaves no tail unfilled.
    size = (mib != nullptr ? std::strtoull(mib, nullptr, 10) : 100) << 20;
    char templ[] = "/tmp/yelm-install-bench.XXXXXX";
    dir = ::mkdtemp(templ);
    std::string data(size, '\0');
    // The fixed seed gives the same bytes, and so the same digest, for a given size in every run.
    std::mt19937_64 rng(19);
    for (size_t i = 0; i + 8 <= data.size(); i += 8) {
      const uint64_t v = rng();
      std::memcpy(&data[i], &v, 8);
    }
    // The temporary stream closes at the end of this statement, so the file is complete before
    // PackageServer takes its size.
    std::ofstream(dir / "package.AppImage", std::ios::binary)
        .write(data.data(), static_cast<std::streamsize>(data.size()));
    uint8_t digest[32];
    tazu_lc::SHA256(reinterpret_cast<const uint8_t*>(data.data()), data.size(), digest);
    sha256 = base_encoding::hex::encode(digest);
    server = std::make_unique<PackageServer>(dir / "package.AppImage");
  }
  ~Fixture() {
    // Joins the serving thread before its file is removed.
    server.reset();
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }
  uint64_t size = 0;
  fs::path dir;
  std::string sha256;
  std::unique_ptr<PackageServer> server;
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_DownloadVerify_Updater(benchmark::State& state) {
  Fixture& f = fixture();
  const auto url = *jov_install::Url::parse(f.server->url());
  const fs::path dst = f.dir / "updater.AppImage";
  for (auto _ : state) {
    auto [tx, rx] = jov_install::status_channel();
    // Drains reports until recv yields a false value.
    std::thread window([rx = std::move(rx)]() mutable {
      while (rx.recv()) {
      }
    });
    auto digest = jov_install::http::download_file(url, dst, f.size, tx);
    { jov_install::StatusSender done(std::move(tx)); }
    // The block above has destroyed the sender, which lets the reader's loop end; joining while tx
    // was still held here would wait forever.
    window.join();
    if (!digest || *digest != f.sha256) state.SkipWithError("the updater's digest is wrong");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.size));
}

void BM_DownloadVerify_CurlSha256sum(benchmark::State& state) {
  Fixture& f = fixture();
  const std::string dst = (f.dir / "curl.AppImage").native();
  for (auto _ : state) {
    auto got =
        platform_process::output({"curl", {"-s", "-o", dst, f.server->url()}, {}, {}, {}, {}});
    auto sum = platform_process::output({"sha256sum", {dst}, {}, {}, {}, {}});
    // sha256sum prints the 64 hex digits of the 32-byte digest first, then the file name, which
    // substr drops.
    if (!got || !got->success() || !sum || sum->stdout_data.substr(0, 64) != f.sha256)
      state.SkipWithError("curl or sha256sum failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.size));
}

// Wall time is needed because much of the work runs in other threads or child processes, which the
// benchmark thread's CPU time would miss.
BENCHMARK(BM_DownloadVerify_Updater)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DownloadVerify_CurlSha256sum)->Unit(benchmark::kMillisecond)->UseRealTime();

// The usual output, then the updater's throughput over the baseline's.
class RatioReporter : public bench_common::TimeReporter {
 public:
  void Finalize() override {
    ConsoleReporter::Finalize();
    const double ours = byte_rate("BM_DownloadVerify_Updater");
    const double base = byte_rate("BM_DownloadVerify_CurlSha256sum");
    // Without both rates there is no ratio to print, and base would be an invalid divisor.
    if (ours <= 0 || base <= 0) return;
    std::printf("\nupdater %.0f MB/s, curl -o + sha256sum %.0f MB/s, ratio %.3fx\n", ours / 1e6,
                base / 1e6, ours / base);
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
