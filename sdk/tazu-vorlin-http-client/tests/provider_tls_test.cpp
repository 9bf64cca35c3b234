// The current generation's TLS on the crypto library's provider: its private context holds
// nothing else, every kind of operation of a handshake runs on the provider, and loopback
// servers on OpenSSL's default provider are reached, or refused, as the settings say.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/provider.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <thread>

#include "harness.hpp"
#include "tazu_lc_provider/provider.hpp"
#include "tazu_vorlin_http_client/client/tls.hpp"
#include "tazu_vorlin_http_client_testing/servers.hpp"
#include "test_support/temp_dir.hpp"

namespace http_client_tests {
namespace {

using tazu_vorlin_http_client::client::tls::Generation;
using tazu_vorlin_http_client::client::tls::library_context;
using tazu_vorlin_http_client_testing::LeafKind;
using tazu_vorlin_http_client_testing::ScriptedReply;
using tazu_vorlin_http_client_testing::ServerOptions;
using tazu_vorlin_http_client_testing::TestPki;
using tazu_vorlin_http_client_testing::TestServer;

class ProviderTlsTest : public ClientTest {};

TEST_F(ProviderTlsTest, PrivateContextHoldsOnlyTheProviderAndBase) {
  // The null check must be fatal: OpenSSL takes a null context as the default one, so the queries
  // below would silently ask about the wrong context.
  OSSL_LIB_CTX* ctx = library_context(Generation::Current);
  ASSERT_NE(ctx, nullptr);
  EXPECT_EQ(OSSL_PROVIDER_available(ctx, "tazu-lc"), 1);
  EXPECT_EQ(OSSL_PROVIDER_available(ctx, "base"), 1);
  EXPECT_EQ(OSSL_PROVIDER_available(ctx, "default"), 0);
  // The fetches below are meant to fail, and failed fetches leave entries in the thread's OpenSSL
  // error queue. The mark lets them be dropped without touching older entries.
  ERR_set_mark();
  // Two different probes: SHA256 asked of the default provider by property, and MD5 with no
  // property, which would succeed if any provider loaded in this context offered it.
  for (const char* props : {"provider=default", static_cast<const char*>(nullptr)}) {
    EVP_MD* md5 = EVP_MD_fetch(ctx, props == nullptr ? "MD5" : "SHA256", props);
    EXPECT_EQ(md5, nullptr);
    // Does nothing for the expected null, and releases the digest if a fetch succeeds after all.
    EVP_MD_free(md5);
  }
  ERR_pop_to_mark();
  // Null is OpenSSL's default library context, which is what the legacy generation runs on.
  EXPECT_EQ(library_context(Generation::Legacy), nullptr);
}

// Letters step by 7 modulo 26 and shift by one more every 251 bytes, so the pattern does not
// simply repeat and lost or misplaced chunks tend to show. Index 0 gives 'a', 1 gives 'h', and 251
// gives (1757 + 1) % 26 = 16, 'q', where 'p' would stand without the shift.
std::string body_of(std::size_t n) {
  std::string out(n, '\0');
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
  return out;
}

TEST_F(ProviderTlsTest, HandshakesRunOnTheProvider) {
  struct Case {
    const char* name;
    ServerOptions options;
    std::size_t body;
  };
  // HTTP/2 is switched off before edit runs, so a case can switch it on again, as the HTTP/2 case
  // does.
  auto with = [](auto edit) {
    ServerOptions o;
    o.offer_h2 = false;
    edit(o);
    return o;
  };
  // In TLS 1.2 the suite fixes the kind of certificate key, so the ECDHE-RSA cases must pass an
  // RSA leaf. Without a leaf the default credential of ServerOptions stays.
  auto tls12 = [&](const char* suite, std::optional<LeafKind> leaf = std::nullopt) {
    return with([&](ServerOptions& o) {
      o.max_version = TLS1_2_VERSION;
      o.tls12_ciphers = suite;
      if (leaf) o.credential = TestPki::leaf(*leaf);
    });
  };
  auto leaf = [&](LeafKind kind) {
    return with([&](ServerOptions& o) { o.credential = TestPki::leaf(kind); });
  };
  // The body sizes decide how many records are read: a TLS record carries at most 16384 bytes of
  // plaintext, so 3u << 20 (3145728 bytes) needs at least 192 records and 100000 bytes at least 7.
  // The client sends a key share for the hybrid group alone, so a TLS 1.3 server limited to P-256
  // or P-384 has to ask for a second hello, just as with X25519.
  const std::vector<Case> cases = {
      {"TLS 1.3 AES-256-GCM, empty body",
       with([](ServerOptions& o) { o.tls13_suites = "TLS_AES_256_GCM_SHA384"; }), 0},
      {"TLS 1.3 AES-128-GCM, 3 MiB over HTTP/1.1",
       with([](ServerOptions& o) { o.tls13_suites = "TLS_AES_128_GCM_SHA256"; }), 3u << 20},
      {"TLS 1.3 over HTTP/2, 1 MiB", with([](ServerOptions& o) { o.offer_h2 = true; }), 1u << 20},
      {"X25519 after the retry from the hybrid",
       with([](ServerOptions& o) { o.groups = "X25519"; }), 10},
      {"P-256", with([](ServerOptions& o) { o.groups = "P-256"; }), 10},
      {"P-384", with([](ServerOptions& o) { o.groups = "P-384"; }), 10},
      {"TLS 1.2 ECDHE-ECDSA-AES256-GCM", tls12("ECDHE-ECDSA-AES256-GCM-SHA384"), 100000},
      {"TLS 1.2 ECDHE-ECDSA-AES128-GCM", tls12("ECDHE-ECDSA-AES128-GCM-SHA256"), 100000},
      {"TLS 1.2 ECDHE-RSA-AES256-GCM", tls12("ECDHE-RSA-AES256-GCM-SHA384", LeafKind::Rsa2048),
       100000},
      {"TLS 1.2 ECDHE-RSA-AES128-GCM", tls12("ECDHE-RSA-AES128-GCM-SHA256", LeafKind::Rsa2048),
       100000},
      {"TLS 1.2 ECDHE-RSA-CHACHA20", tls12("ECDHE-RSA-CHACHA20-POLY1305", LeafKind::Rsa2048),
       100000},
      {"RSA certificate", leaf(LeafKind::Rsa2048), 10},
      {"ECDSA P-384 certificate", leaf(LeafKind::EcdsaP384), 10},
      {"ECDSA P-521 certificate", leaf(LeafKind::EcdsaP521), 10},
      {"Ed25519 certificate", leaf(LeafKind::Ed25519), 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string body = body_of(c.body);
    // The handler holds body by reference; body is declared first and so outlives the server.
    TestServer server(c.options, [&](const auto&) { return ScriptedReply{200, {}, body}; });
    // The counters keep growing from case to case, so only the difference across this call says
    // something about it.
    const auto before = tazu_lc_provider::counters();
    auto out = call(make_client(Gen::Current), {.url = server.url() + "/"});
    ASSERT_FALSE(out.error.has_value()) << testing::PrintToString(chain(*out.error));
    EXPECT_EQ(out.status, 200u);
    EXPECT_EQ(out.body.size(), body.size());
    // A plain comparison inside EXPECT_TRUE keeps a mismatch from printing megabytes of body.
    EXPECT_TRUE(out.body == body);
    const auto after = tazu_lc_provider::counters();
    EXPECT_GT(after.digests, before.digests);
    // Protocol versions and key exchange groups differ in which operations they use, so related
    // counters are added up and growth in either one is enough. The same goes for key exchanges
    // and KEMs below.
    EXPECT_GT(after.macs + after.kdfs, before.macs + before.kdfs);
    EXPECT_GT(after.aead_records, before.aead_records);
    EXPECT_GT(after.key_exchanges + after.kems, before.key_exchanges + before.kems);
    EXPECT_GT(after.verifications, before.verifications);
    EXPECT_GT(after.random_bytes, before.random_bytes);
  }
  // The default context shows no trace of the provider, and the older client stays on it.
  EXPECT_EQ(OSSL_PROVIDER_available(nullptr, "tazu-lc"), 0);
  const auto before = tazu_lc_provider::counters();
  TestServer server(ServerOptions{}, [](const auto&) { return ScriptedReply{200, {}, "legacy"}; });
  auto out = call(make_client(Gen::Legacy), {.url = server.url() + "/"});
  ASSERT_FALSE(out.error.has_value()) << out.error->to_string();
  EXPECT_EQ(out.body, "legacy");
  // Equality is the point here: the legacy call completed a handshake and read a body, yet no
  // record or signature check went through the provider.
  EXPECT_EQ(tazu_lc_provider::counters().aead_records, before.aead_records);
  EXPECT_EQ(tazu_lc_provider::counters().verifications, before.verifications);
}

// `openssl s_server` on the default provider: one connection on an ephemeral loopback port,
// a GET answered with its status page; bounded in time should the connection never come.
TEST_F(ProviderTlsTest, OneRequestAgainstOpenSslServer) {
  test_support::TempDir dir("yelm-s-server");
  // s_server takes its certificate and key as file paths, so both are written out first.
  test_support::write_file(dir / "cert.pem", TestPki::get().cert_pem);
  test_support::write_file(dir / "key.pem", TestPki::get().key_pem);
  for (const char* version : {"-tls1_3", "-tls1_2"}) {
    SCOPED_TRACE(version);
    // stderr is merged into the pipe so that the loop below sees the server's output whichever
    // stream it uses.
    const std::string command =
        std::string("timeout 60 " OPENSSL_BIN " s_server -accept 127.0.0.1:0 -naccept 1 -www ") +
        version + " -cert " + (dir / "cert.pem").string() + " -key " + (dir / "key.pem").string() +
        " 2>&1";
    FILE* server = ::popen(command.c_str(), "r");
    ASSERT_NE(server, nullptr);
    int port = 0;
    char line[512];
    while (port == 0 && std::fgets(line, sizeof line, server) != nullptr) {
      std::sscanf(line, "ACCEPT 127.0.0.1:%d", &port);
    }
    ASSERT_NE(port, 0);
    const auto before = tazu_lc_provider::counters();
    auto out =
        call(make_client(Gen::Current), {.url = "https://localhost:" + std::to_string(port) + "/"});
    ::pclose(server);
    ASSERT_FALSE(out.error.has_value()) << testing::PrintToString(chain(*out.error));
    EXPECT_EQ(out.status, 200u);
    EXPECT_NE(out.body.find(version[5] == '3' ? "TLSv1.3" : "TLSv1.2"), std::string::npos)
        << out.body;
    EXPECT_GT(tazu_lc_provider::counters().aead_records, before.aead_records);
  }
}

// Forwards one loopback connection to a server, flipping one bit of the server's byte at
// `offset`.
class TamperingProxy {
 public:
  // The socket is already listening when the constructor returns, so a client may connect before
  // the thread gets to accept. If bind or listen fails, port() stays 0 and no thread is started.
  TamperingProxy(std::uint16_t target, std::size_t offset) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
        ::listen(listen_fd_, 1) != 0)
      return;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    // The address was bound with port 0, which lets the kernel pick a free one; getsockname has
    // just read it back in network byte order.
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this, target, offset] { run(target, offset); });
  }
  ~TamperingProxy() {
    // The order matters: the flag ends run, join waits for it, and only then is the listening
    // socket closed, since run may still be polling it.
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
    ::close(listen_fd_);
  }
  std::uint16_t port() const { return port_; }

 private:
  void run(std::uint16_t target, std::size_t offset) {
    pollfd accept_poll{listen_fd_, POLLIN, 0};
    // The wait is cut into steps of 50 ms so that the destructor can end the thread even if no
    // client connects.
    while (!stopping_ && ::poll(&accept_poll, 1, 50) <= 0) {
    }
    if (stopping_) return;
    const int client = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(target);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
      // Counts the server's bytes relayed before the current read, which turns offset, a position
      // in the whole stream, into an index in buf.
      std::size_t from_server = 0;
      pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
      char buf[16384];
      while (!stopping_) {
        if (::poll(fds, 2, 50) <= 0) continue;
        // One direction is served per turn, the server's first; client bytes that are also waiting
        // are reported again by the next poll.
        const bool downstream = (fds[1].revents & (POLLIN | POLLHUP)) != 0;
        const int from = downstream ? server : client;
        const ssize_t n = ::read(from, buf, sizeof buf);
        // An end of stream or an error on either side ends the whole relay, and both sockets are
        // then closed.
        if (n <= 0) break;
        // With offset 400 and server reads of 300 and 500 bytes, the first covers 0 to 299 and
        // passes unchanged; the second starts at 300, so buf[100] is flipped. Testing offset >=
        // from_server also keeps the unsigned subtraction from wrapping.
        if (downstream && offset >= from_server &&
            offset < from_server + static_cast<std::size_t>(n)) {
          buf[offset - from_server] ^= 0x01;
        }
        if (downstream) from_server += static_cast<std::size_t>(n);
        // A short write counts as a failure too, since the rest of the buffer would be lost.
        if (::write(downstream ? client : server, buf, static_cast<std::size_t>(n)) != n) break;
      }
    }
    ::close(client);
    ::close(server);
  }

  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  // Written by the destroying thread and read by the relay thread, hence atomic.
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

TEST_F(ProviderTlsTest, RefusedWithAnErrorAndNoData) {
  struct Case {
    const char* name;
    LeafKind leaf;
    const char* reason;
  };
  // RSA-1024 and SHA-1 are refused by libssl's security level before the provider, which
  // refuses both again (ProviderSignatures in the provider's tests).
  const std::vector<Case> cases = {
      {"untrusted chain", LeafKind::Untrusted, "unable to get local issuer certificate"},
      {"expired certificate", LeafKind::Expired, "certificate has expired"},
      {"another host's certificate", LeafKind::OtherHost, "hostname mismatch"},
      {"RSA below 2048 bits", LeafKind::Rsa1024, "EE certificate key too weak"},
      {"SHA-1-signed certificate", LeafKind::Sha1Signed, "CA signature digest algorithm too weak"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ServerOptions options;
    options.credential = TestPki::leaf(c.leaf);
    options.security_level = 0;  // the server itself would serve any of them
    TestServer server(options, [](const auto&) { return ScriptedReply{200, {}, "secret"}; });
    auto out = call(make_client(Gen::Current), {.url = server.url() + "/"});
    ASSERT_TRUE(out.error.has_value());
    // The innermost cause must match in full, so a refusal for a different reason fails the case.
    EXPECT_EQ(chain(*out.error).back(),
              std::string("certificate verify failed (SSL routines): ") + c.reason);
    EXPECT_TRUE(out.body.empty());
    // An empty request list shows that the client gave up before it sent its request, not merely
    // that it dropped the reply.
    EXPECT_TRUE(server.requests().empty());
  }
  // A record altered on its way: the handshake (past the server's plaintext hellos) fails.
  TestServer server(ServerOptions{}, [](const auto&) { return ScriptedReply{200, {}, "secret"}; });
  // Declared after the server, so the proxy is destroyed first and its thread is joined while the
  // server still exists.
  TamperingProxy proxy(server.port(), 400);
  auto out = call(make_client(Gen::Current),
                  {.url = "https://localhost:" + std::to_string(proxy.port()) + "/"});
  ASSERT_TRUE(out.error.has_value());
  EXPECT_EQ(chain(*out.error).back(), "decryption failed or bad record mac (SSL routines)");
  EXPECT_TRUE(out.body.empty());
  EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace http_client_tests
