// What a server sees of the pooled clients' TLS: the ClientHello as a listener reads it,
// the handshakes they refuse, and the protocol they speak after ALPN.

#include <openssl/ssl.h>

#include "harness.hpp"
#include "tazu_vorlin_http_client_testing/servers.hpp"

namespace http_client_tests {
namespace {

using tazu_vorlin_http_client_testing::HelloListener;
using tazu_vorlin_http_client_testing::ScriptedReply;
using tazu_vorlin_http_client_testing::ServerOptions;
using tazu_vorlin_http_client_testing::TestServer;

class TlsTest : public ClientTest, public ::testing::WithParamInterface<Gen> {};

TEST_P(TlsTest, ClientHelloCarriesTheExactSettings) {
  HelloListener listener;
  auto client = make_client(GetParam());
  // The listener closes after reading the hello; the call's failure is not the point.
  (void)call(client, {.url = "https://localhost:" + std::to_string(listener.port()) + "/"});
  auto hello = listener.wait(std::chrono::seconds(10));
  ASSERT_TRUE(hello.has_value());
  EXPECT_EQ(hello->versions, (std::vector<std::uint16_t>{0x0304, 0x0303}));
  // OpenSSL adds the renegotiation signalling value (0x00ff), which names no suite.
  std::vector<std::uint16_t> suites;
  for (auto s : hello->suites) {
    if (s != 0x00ff) suites.push_back(s);
  }
  EXPECT_EQ(suites, (std::vector<std::uint16_t>{0x1302, 0x1301, 0xc02c, 0xc02b, 0xc030, 0xc02f, 0xcca8}));
  // The current generation offers the hybrid first, with its one key share (1184 + 32
  // bytes); the older one starts with X25519.
  using KeyShare = tazu_vorlin_http_client_testing::ClientHello::KeyShare;
  if (GetParam() == Gen::Current) {
    EXPECT_EQ(hello->groups, (std::vector<std::uint16_t>{0x11ec, 0x001d, 0x0017, 0x0018}));
    EXPECT_EQ(hello->key_shares, (std::vector<KeyShare>{{0x11ec, 1216}}));
  } else {
    EXPECT_EQ(hello->groups, (std::vector<std::uint16_t>{0x001d, 0x0017, 0x0018}));
    EXPECT_EQ(hello->key_shares, (std::vector<KeyShare>{{0x001d, 32}}));
  }
  EXPECT_EQ(hello->signature_schemes, (std::vector<std::uint16_t>{0x0503, 0x0403, 0x0603, 0x0807, 0x0806, 0x0805,
                                                                  0x0804, 0x0601, 0x0501, 0x0401}));
  EXPECT_EQ(hello->alpn, (std::vector<std::string>{"h2", "http/1.1"}));
  EXPECT_EQ(hello->server_name, std::optional<std::string>("localhost"));
}

TEST_P(TlsTest, IpAddressHostSendsNoServerName) {
  HelloListener listener;
  (void)call(make_client(GetParam()), {.url = "https://127.0.0.1:" + std::to_string(listener.port()) + "/"});
  auto hello = listener.wait(std::chrono::seconds(10));
  ASSERT_TRUE(hello.has_value());
  EXPECT_FALSE(hello->server_name.has_value());
}

TEST_P(TlsTest, HandshakesWithoutACommonVersionOrSuiteFail) {
  struct Case {
    const char* name;
    ServerOptions options;
  };
  ServerOptions tls11;
  tls11.min_version = TLS1_1_VERSION;
  tls11.max_version = TLS1_1_VERSION;
  tls11.security_level = 0;
  ServerOptions chacha13;
  chacha13.min_version = TLS1_3_VERSION;
  chacha13.tls13_suites = "TLS_CHACHA20_POLY1305_SHA256";
  ServerOptions chacha12;
  chacha12.max_version = TLS1_2_VERSION;
  chacha12.tls12_ciphers = "ECDHE-ECDSA-CHACHA20-POLY1305";
  for (const Case& c : {Case{"TLS 1.1 only", tls11}, Case{"TLS 1.3 ChaCha only", chacha13},
                        Case{"TLS 1.2 ECDSA ChaCha only", chacha12}}) {
    SCOPED_TRACE(c.name);
    TestServer server(c.options, [](const auto&) { return ScriptedReply{}; });
    auto out = call(make_client(GetParam()), {.url = server.url() + "/"});
    ASSERT_TRUE(out.error.has_value());
    EXPECT_TRUE(server.requests().empty());
    // A failure to connect: the older generation reports it as an I/O error, the current
    // one as Other (no protocol-layer error in the chain).
    EXPECT_EQ(kind_of(*out.error), GetParam() == Gen::Current ? "Other" : "Io");
  }
}

TEST_P(TlsTest, ProtocolFollowsAlpnAndPlainHttpHasNoTls) {
  struct Case {
    const char* name;
    bool tls;
    bool offer_h2;
    const char* protocol;
  };
  for (const Case& c : {Case{"server selects h2", true, true, "h2"}, Case{"server selects http/1.1", true, false, "http/1.1"},
                        Case{"plain http", false, false, "http/1.1"}}) {
    SCOPED_TRACE(c.name);
    ServerOptions options;
    options.tls = c.tls;
    options.offer_h2 = c.offer_h2;
    TestServer server(options, [](const auto& r) {
      return ScriptedReply{200, {{"x-echo", r.header("x-probe")}}, "hello " + r.method + " " + r.path + " " + r.body};
    });
    auto out = call(make_client(GetParam()),
                    {.url = server.url() + "/a/b?c=d", .method = "POST", .body = "payload"});
    ASSERT_FALSE(out.error.has_value()) << out.error->to_string();
    EXPECT_EQ(out.status, 200u);
    EXPECT_EQ(out.body, "hello POST /a/b?c=d payload");
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].protocol, c.protocol);
  }
}

INSTANTIATE_TEST_SUITE_P(Generations, TlsTest, ::testing::Values(Gen::Current, Gen::Legacy),
                         [](const auto& info) { return std::string(gen_name(info.param)); });

}  // namespace
}  // namespace http_client_tests
