// TLS on the crypto library's provider ("tazu_lc") against OpenSSL's default provider
// ("openssl") in the same run. Both client contexts come from the SDK client's TLS-context
// factory (the current generation's on the provider, the older one's on the default
// context, the same versions, suites and signature schemes) and talk to the same loopback
// server (OpenSSL's default provider, ECDSA P-256 certificate):
//   * Handshake: full TLS 1.3 handshakes per second, X25519 only on both sides;
//   * Download16MiB: one connection, one GET of a 16 MiB body (TLS 1.3, AES-256-GCM);
//   * HybridHandshake/tazu_lc: X25519MLKEM768 handshakes per second against a server
//     whose key exchange runs on the provider too (reported alone: no baseline offers it).

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <openssl/pem.h>
#include <openssl/provider.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "../common/ratio_reporter.hpp"
#include "tazu_lc_provider/provider.hpp"
#include "tazu_vorlin_http_client/client/tls.hpp"
#include "tazu_vorlin_http_client_testing/servers.hpp"

namespace {

namespace tls = tazu_vorlin_http_client::client::tls;
using tazu_vorlin_http_client_testing::ScriptedReply;
using tazu_vorlin_http_client_testing::ServerOptions;
using tazu_vorlin_http_client_testing::TestPki;
using tazu_vorlin_http_client_testing::TestServer;

constexpr std::size_t kBig = 16u << 20;

TestServer& server() {
  static TestServer s = [] {
    ServerOptions o;
    o.offer_h2 = false;
    o.groups = "X25519";
    o.tls13_suites = "TLS_AES_256_GCM_SHA384";
    return TestServer(o, [](const auto& r) {
      static const std::string big(kBig, 'x');
      return ScriptedReply{200, {}, r.path == "/big" ? big : "ok"};
    });
  }();
  return s;
}

SSL_CTX* client_context(bool ours) {
  static auto make = [](tls::Generation g) {
    auto built = tls::build_client_context(tls::TlsContext{false, {TestPki::get().ca_pem}}, g);
    SSL_CTX* ctx = built ? built->get() : nullptr;
    if (ctx != nullptr) {
      SSL_CTX_up_ref(ctx);
      SSL_CTX_set1_groups_list(ctx, "X25519");
      SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
    }
    return ctx;
  };
  static SSL_CTX* const current = make(tls::Generation::Current);
  static SSL_CTX* const legacy = make(tls::Generation::Legacy);
  return ours ? current : legacy;
}

int connect_loopback(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// One connection: the handshake and, with a path, one GET read to its end; the bytes read.
std::size_t session(SSL_CTX* ctx, const char* path) {
  const int fd = connect_loopback(server().port());
  SSL* ssl = SSL_new(ctx);
  SSL_set_fd(ssl, fd);
  SSL_set1_host(ssl, "localhost");
  SSL_set_tlsext_host_name(ssl, "localhost");
  std::size_t read_bytes = 0;
  if (SSL_connect(ssl) == 1) {
    read_bytes = 1;
    if (path != nullptr) {
      const std::string request =
          std::string("GET ") + path + " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n";
      SSL_write(ssl, request.data(), static_cast<int>(request.size()));
      static thread_local char buf[1 << 16];
      int n;
      while ((n = SSL_read(ssl, buf, sizeof buf)) > 0) read_bytes += static_cast<std::size_t>(n);
    }
  }
  SSL_free(ssl);
  ::close(fd);
  return read_bytes;
}

void Handshake(benchmark::State& state, bool ours) {
  SSL_CTX* ctx = client_context(ours);
  for (auto _ : state) {
    if (ctx == nullptr || session(ctx, nullptr) == 0) {
      state.SkipWithError("handshake failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

void Download(benchmark::State& state, bool ours) {
  SSL_CTX* ctx = client_context(ours);
  for (auto _ : state) {
    if (ctx == nullptr || session(ctx, "/big") < kBig) {
      state.SkipWithError("download failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBig));
}

// A server context whose key exchange runs on the provider (its signature on the default one).
SSL_CTX* hybrid_server_context() {
  static SSL_CTX* const ctx = [] {
    OSSL_LIB_CTX* lib = OSSL_LIB_CTX_new();
    OSSL_PROVIDER_add_builtin(lib, tazu_lc_provider::kName, tazu_lc_provider::init);
    OSSL_PROVIDER_load(lib, tazu_lc_provider::kName);
    OSSL_PROVIDER_load(lib, "default");
    SSL_CTX* c = SSL_CTX_new_ex(lib, "?provider=default", TLS_server_method());
    BIO* cb = BIO_new_mem_buf(TestPki::get().cert_pem.data(), -1);
    X509* cert = PEM_read_bio_X509(cb, nullptr, nullptr, nullptr);
    BIO* kb = BIO_new_mem_buf(TestPki::get().key_pem.data(), -1);
    EVP_PKEY* key =
        PEM_read_bio_PrivateKey_ex(kb, nullptr, nullptr, nullptr, lib, "?provider=default");
    SSL_CTX_use_certificate(c, cert);
    SSL_CTX_use_PrivateKey(c, key);
    SSL_CTX_set1_groups_list(c, "X25519MLKEM768");
    X509_free(cert);
    EVP_PKEY_free(key);
    BIO_free(cb);
    BIO_free(kb);
    return c;
  }();
  return ctx;
}

void HybridHandshake(benchmark::State& state) {
  auto built = tls::build_client_context(tls::TlsContext{false, {TestPki::get().ca_pem}},
                                         tls::Generation::Current);
  if (!built) {
    state.SkipWithError("no client context");
    return;
  }
  SSL_CTX_set_session_cache_mode(built->get(), SSL_SESS_CACHE_OFF);
  for (auto _ : state) {
    int fds[2];
    ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds);
    SSL* server_ssl = SSL_new(hybrid_server_context());
    SSL_set_fd(server_ssl, fds[1]);
    std::thread serving([&] { SSL_accept(server_ssl); });
    SSL* client = SSL_new(built->get());
    SSL_set_fd(client, fds[0]);
    SSL_set1_host(client, "localhost");
    const bool ok = SSL_connect(client) == 1;
    serving.join();
    SSL_free(client);
    SSL_free(server_ssl);
    ::close(fds[0]);
    ::close(fds[1]);
    if (!ok) {
      state.SkipWithError("hybrid handshake failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK_CAPTURE(Handshake, "Handshake/tazu_lc", true)
    ->Name("Handshake/tazu_lc")
    ->UseRealTime()
    ->Repetitions(3);
BENCHMARK_CAPTURE(Handshake, "Handshake/openssl", false)
    ->Name("Handshake/openssl")
    ->UseRealTime()
    ->Repetitions(3);
BENCHMARK_CAPTURE(Download, "Download16MiB/tazu_lc", true)
    ->Name("Download16MiB/tazu_lc")
    ->UseRealTime()
    ->Repetitions(3);
BENCHMARK_CAPTURE(Download, "Download16MiB/openssl", false)
    ->Name("Download16MiB/openssl")
    ->UseRealTime()
    ->Repetitions(3);
BENCHMARK(HybridHandshake)->Name("HybridHandshake/tazu_lc_both_sides")->UseRealTime();

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  bench_common::RatioFormat format;
  format.unit = "op/s";
  format.decimals = 1;
  bench_common::RatioReporter reporter(format);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
