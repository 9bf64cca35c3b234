// Requests over one connection: the SDK's pooled HTTPS client ("pooled") against libcurl
// reusing one easy handle ("libcurl"), on the same loopback HTTPS server in the same run, for
// HTTP/1.1 and HTTP/2: small GETs, and downloads of a large body (64 MiB; `--download_mib=N`)
// read to the end as they arrive. The server is nginx when it is installed (found on PATH or
// in /usr/sbin; `--test_server=1` forces the test servers), else the test servers of the
// client's tests, which serve from one thread per connection and bound both sides well below
// what the clients reach. The ratio printed at the end is pooled / libcurl in requests per
// second, so a download's time ratio (pooled over libcurl) is its inverse; the counter cpu_ms
// is the client's processor time per request. On a shared machine, pin the run to a few cores
// with taskset and add --benchmark_enable_random_interleaving=true (and more repetitions than
// each case's own, --repetitions=N), so that both sides of a pair meet the same load.

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "../common/paced.hpp"
#include "../common/ratio_reporter.hpp"
#include "platform_async/runtime.hpp"
#include "tazu_vorlin_http_client/body.hpp"
#include "tazu_vorlin_http_client/client.hpp"
#include "tazu_vorlin_http_client_testing/servers.hpp"
#include "tazu_vorlin_runtime_api/client/runtime_components.hpp"
#include "tazu_vorlin_runtime_testing/testing.hpp"
#include "test_support/temp_dir.hpp"

extern char** environ;

namespace {

namespace asio = boost::asio;
using tazu_vorlin_http_client_testing::ScriptedReply;
using tazu_vorlin_http_client_testing::ServerOptions;
using tazu_vorlin_http_client_testing::TestPki;
using tazu_vorlin_http_client_testing::TestServer;

int download_mib = 64;
int force_test_server = 0;
int repetitions = 0;  // 0: each case's own

std::size_t download_size() { return static_cast<std::size_t>(download_mib) << 20; }

// The bytes of the large body: not all alike, so that nothing on the way can shortcut them.
const std::string& download_body() {
  static const std::string body = [] {
    std::string b(download_size(), '\0');
    std::uint32_t x = 0x9E3779B9u;
    for (char& c : b) {
      x = x * 1664525u + 1013904223u;
      c = static_cast<char>(x >> 24);
    }
    return b;
  }();
  return body;
}

std::filesystem::path find_nginx() {
  if (force_test_server != 0) return {};
  if (const char* path = std::getenv("PATH")) {
    std::string_view rest = path;
    while (!rest.empty()) {
      const auto colon = rest.find(':');
      const std::filesystem::path candidate =
          std::filesystem::path(rest.substr(0, colon)) / "nginx";
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  if (::access("/usr/sbin/nginx", X_OK) == 0) return "/usr/sbin/nginx";
  return {};
}

std::uint16_t free_loopback_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

bool accepts(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

// nginx in a folder of its own, in the foreground as one process, serving the two bodies over
// TLS 1.2 and 1.3 with the test PKI's certificate: HTTP/1.1 on one port, HTTP/2 by ALPN on
// the other.
class Nginx {
 public:
  static std::unique_ptr<Nginx> start(const std::filesystem::path& program) {
    auto n = std::unique_ptr<Nginx>(new Nginx);
    const auto& dir = n->dir_;
    const TestPki& pki = TestPki::get();
    std::filesystem::create_directories(dir / "www");
    std::filesystem::create_directories(dir / "logs");
    std::ofstream(dir / "cert.pem") << pki.cert_pem;
    std::ofstream(dir / "key.pem") << pki.key_pem;
    std::ofstream(dir / "www/small") << "ok";
    std::ofstream(dir / "www/download", std::ios::binary) << download_body();
    n->h1_port_ = free_loopback_port();
    n->h2_port_ = free_loopback_port();
    const std::string d = dir.path().string();
    std::ofstream conf(dir / "nginx.conf");
    if (::geteuid() == 0) conf << "user root root;\n";
    conf << "daemon off;\nmaster_process off;\nworker_processes 1;\n"
         << "pid " << d << "/nginx.pid;\nerror_log " << d << "/logs/error.log warn;\n"
         << "events { worker_connections 64; }\n"
         << "http {\n  access_log off;\n  default_type application/octet-stream;\n"
         << "  client_body_temp_path " << d << "/body;\n  proxy_temp_path " << d << "/proxy;\n"
         << "  fastcgi_temp_path " << d << "/fastcgi;\n  uwsgi_temp_path " << d << "/uwsgi;\n"
         << "  scgi_temp_path " << d
         << "/scgi;\n"
         // Both clients keep one connection for the whole run.
         << "  keepalive_requests 100000000;\n  keepalive_timeout 300s;\n"
         << "  ssl_certificate " << d << "/cert.pem;\n  ssl_certificate_key " << d
         << "/key.pem;\n  ssl_protocols TLSv1.2 TLSv1.3;\n"
         << "  server { listen 127.0.0.1:" << n->h1_port_ << " ssl; root " << d << "/www; }\n"
         << "  server { listen 127.0.0.1:" << n->h2_port_ << " ssl http2; root " << d
         << "/www; }\n}\n";
    conf.close();
    std::vector<std::string> args{program.string(),     "-p", d, "-c", d + "/nginx.conf", "-e",
                                  d + "/logs/error.log"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&n->pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return {};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!(accepts(n->h1_port_) && accepts(n->h2_port_))) {
      int status = 0;
      if (::waitpid(n->pid_, &status, WNOHANG) == n->pid_ ||
          std::chrono::steady_clock::now() > deadline) {
        n->pid_ = 0;
        return {};
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return n;
  }
  ~Nginx() {
    if (pid_ == 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  std::string url(bool h2) const {
    return "https://localhost:" + std::to_string(h2 ? h2_port_ : h1_port_);
  }

 private:
  Nginx() = default;
  test_support::TempDir dir_{"sdk-https-bench"};
  pid_t pid_ = 0;
  std::uint16_t h1_port_ = 0;
  std::uint16_t h2_port_ = 0;
};

TestServer& test_server(bool h2) {
  static auto make = [](bool offer) {
    ServerOptions o;
    o.offer_h2 = offer;
    // libcurl ends every finished HTTP/2 stream with a reset (STREAM_CLOSED); under the
    // server's default reset limit that ends its connection after about a thousand GETs.
    o.h2_reset_burst = std::uint64_t{1} << 40;
    o.h2_reset_rate = std::uint64_t{1} << 40;
    return std::make_unique<TestServer>(o, [](const auto& request) {
      if (request.path == "/download") return ScriptedReply{200, {}, download_body()};
      return ScriptedReply{200, {}, "ok"};
    });
  };
  static std::unique_ptr<TestServer> h1_server = make(false);
  static std::unique_ptr<TestServer> h2_server = make(true);
  return h2 ? *h2_server : *h1_server;
}

Nginx* nginx() {
  static std::unique_ptr<Nginx> n = [] {
    const auto program = find_nginx();
    return program.empty() ? nullptr : Nginx::start(program);
  }();
  return n.get();
}

// The processor time of this process so far (the test servers' threads included; nginx, a
// process of its own, not), in milliseconds.
double process_cpu_ms() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  const auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
  return ms(u.ru_utime) + ms(u.ru_stime);
}

// Per request: the client's processor time, as the counter "cpu_ms".
void report_cpu(benchmark::State& state, double start_ms) {
  if (state.iterations() == 0) return;
  state.counters["cpu_ms"] =
      (process_cpu_ms() - start_ms) / static_cast<double>(state.iterations());
}

// The server every case of the run talks to.
std::string server_url(bool h2) {
  if (Nginx* n = nginx()) return n->url(h2);
  return test_server(h2).url();
}

// Reads the body to its end; the number of bytes, or none when it failed.
asio::awaitable<std::optional<std::size_t>> drain(tazu_vorlin_types::body::SdkBody& body) {
  std::size_t received = 0;
  while (true) {
    auto data = co_await tazu_vorlin_http_client::body::next_data(body);
    if (auto* bytes = std::get_if<tazu_vorlin_types::body::Bytes>(&data)) {
      received += bytes->size();
      continue;
    }
    if (std::holds_alternative<tazu_vorlin_types::body::End>(data)) co_return received;
    co_return std::nullopt;
  }
}

asio::awaitable<void> pooled_loop(benchmark::State& state, std::string url, std::size_t expected) {
  auto client =
      tazu_vorlin_http_client::client::Builder(
          tazu_vorlin_http_client::client::tls::TlsContext{false, {TestPki::get().ca_pem}})
          .build_https();
  auto comps = tazu_vorlin_runtime_testing::bare_operation_components(std::nullopt, std::nullopt);
  auto connector = client->http_connector({}, *comps);
  for (auto _ : state) {
    tazu_vorlin_runtime_api::http::request::Request request(
        tazu_vorlin_types::body::SdkBody::empty());
    (void)request.set_uri(url);
    auto future = connector->call(std::move(request));
    auto response = co_await std::move(future).await();
    if (!response) {
      state.SkipWithError("request failed");
      break;
    }
    if (co_await drain(response->body_mut()) != expected) {
      state.SkipWithError("body incomplete");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

void Pooled(benchmark::State& state, bool h2, bool download) {
  platform_async::Runtime rt{platform_async::RuntimeOptions{1}};
  const double cpu = process_cpu_ms();
  (void)rt.block_on(pooled_loop(state, server_url(h2) + (download ? "/download" : "/small"),
                                download ? download_size() : 2));
  report_cpu(state, cpu);
  if (download) state.SetBytesProcessed(state.iterations() * download_size());
}

size_t sink(char*, size_t size, size_t n, void* user) {
  *static_cast<std::size_t*>(user) += size * n;
  return size * n;
}

void Libcurl(benchmark::State& state, bool h2, bool download) {
  static const std::string& pem = TestPki::get().ca_pem;
  CURL* c = curl_easy_init();
  const std::string url = server_url(h2) + (download ? "/download" : "/small");
  const std::size_t expected = download ? download_size() : 2;
  std::size_t received = 0;
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_blob blob{const_cast<char*>(pem.data()), pem.size(), CURL_BLOB_COPY};
  curl_easy_setopt(c, CURLOPT_CAINFO_BLOB, &blob);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &sink);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &received);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_TCP_NODELAY, 1L);
  curl_easy_setopt(c, CURLOPT_HTTP_VERSION, h2 ? CURL_HTTP_VERSION_2TLS : CURL_HTTP_VERSION_1_1);
  char errbuf[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  const double cpu = process_cpu_ms();
  for (auto _ : state) {
    received = 0;
    if (const CURLcode code = curl_easy_perform(c); code != CURLE_OK) {
      state.SkipWithError(errbuf[0] != '\0' ? errbuf : curl_easy_strerror(code));
      break;
    }
    if (received != expected) {
      state.SkipWithError("body incomplete");
      break;
    }
  }
  report_cpu(state, cpu);
  curl_easy_cleanup(c);
  state.SetItemsProcessed(state.iterations());
  if (download) state.SetBytesProcessed(state.iterations() * download_size());
}

// Each pair runs its two sides in turn, so that load on the machine falls on both alike.
void register_cases() {
  struct Case {
    const char* name;
    bool h2;
    bool download;
    int repetitions;
  };
  for (const Case& c :
       {Case{"GET_http1", false, false, 3}, Case{"GET_h2", true, false, 3},
        Case{"Download_http1", false, true, 5}, Case{"Download_h2", true, true, 5}}) {
    const std::string name = c.name;
    benchmark::RegisterBenchmark((name + "/pooled").c_str(), Pooled, c.h2, c.download)
        ->UseRealTime()
        ->Unit(c.download ? benchmark::kMillisecond : benchmark::kMicrosecond)
        ->Repetitions(repetitions > 0 ? repetitions : c.repetitions);
    benchmark::RegisterBenchmark((name + "/libcurl").c_str(), Libcurl, c.h2, c.download)
        ->UseRealTime()
        ->Unit(c.download ? benchmark::kMillisecond : benchmark::kMicrosecond)
        ->Repetitions(repetitions > 0 ? repetitions : c.repetitions);
  }
}

}  // namespace

int main(int argc, char** argv) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  bench_common::take_option(argc, argv, "--download_mib=%d", download_mib);
  bench_common::take_option(argc, argv, "--test_server=%d", force_test_server);
  bench_common::take_option(argc, argv, "--repetitions=%d", repetitions);
  benchmark::Initialize(&argc, argv);
  register_cases();
  std::printf("server: %s\n", nginx() != nullptr ? "nginx" : "test servers");
  bench_common::RatioFormat format;
  format.ours = "pooled";
  format.baseline = "libcurl";
  format.unit = "req/s";
  format.decimals = 1;
  bench_common::RatioReporter reporter(format);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
