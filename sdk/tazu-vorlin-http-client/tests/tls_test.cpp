// What a server sees of the pooled clients' TLS: the ClientHello as a listener reads it,
// the handshakes they refuse, and the protocol they speak after ALPN.

#include "tazu_vorlin_http_client/client/tls.hpp"

#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "harness.hpp"
#include "tazu_vorlin_http_client_testing/servers.hpp"
#include "test_support/temp_dir.hpp"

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
  EXPECT_EQ(suites,
            (std::vector<std::uint16_t>{0x1302, 0x1301, 0xc02c, 0xc02b, 0xc030, 0xc02f, 0xcca8}));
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
  EXPECT_EQ(hello->signature_schemes,
            (std::vector<std::uint16_t>{0x0503, 0x0403, 0x0603, 0x0807, 0x0806, 0x0805, 0x0804,
                                        0x0601, 0x0501, 0x0401}));
  EXPECT_EQ(hello->alpn, (std::vector<std::string>{"h2", "http/1.1"}));
  EXPECT_EQ(hello->server_name, std::optional<std::string>("localhost"));
}

TEST_P(TlsTest, IpAddressHostSendsNoServerName) {
  HelloListener listener;
  (void)call(make_client(GetParam()),
             {.url = "https://127.0.0.1:" + std::to_string(listener.port()) + "/"});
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
  for (const Case& c : {Case{"server selects h2", true, true, "h2"},
                        Case{"server selects http/1.1", true, false, "http/1.1"},
                        Case{"plain http", false, false, "http/1.1"}}) {
    SCOPED_TRACE(c.name);
    ServerOptions options;
    options.tls = c.tls;
    options.offer_h2 = c.offer_h2;
    TestServer server(options, [](const auto& r) {
      return ScriptedReply{200,
                           {{"x-echo", r.header("x-probe")}},
                           "hello " + r.method + " " + r.path + " " + r.body};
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

// Puts SSL_CERT_FILE and SSL_CERT_DIR back as they were when it was made.
struct RestoreCertVariables {
  std::optional<std::string> file = value("SSL_CERT_FILE");
  std::optional<std::string> folder = value("SSL_CERT_DIR");
  static std::optional<std::string> value(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::optional<std::string>(v) : std::nullopt;
  }
  static void put(const char* name, const std::optional<std::string>& v) {
    if (v)
      ::setenv(name, v->c_str(), 1);
    else
      ::unsetenv(name);
  }
  ~RestoreCertVariables() {
    put("SSL_CERT_FILE", file);
    put("SSL_CERT_DIR", folder);
  }
};

// The DER encoding of the first certificate of a PEM text, as OpenSSL's default library
// context reads and writes it.
std::string default_context_der(const std::string& pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  unsigned char* der = nullptr;
  const int n = cert != nullptr ? i2d_X509(cert, &der) : 0;
  std::string out(reinterpret_cast<const char*>(der), static_cast<std::size_t>(std::max(n, 0)));
  OPENSSL_free(der);
  X509_free(cert);
  return out;
}

// The loader lists each certificate as the default context encodes it, whatever its key,
// and a block whose text decodes to something that is no certificate is an error that ends
// the reading of its file, in every file that holds it; a certificate that two files hold is
// listed once.
TEST(NativeCerts, CertificatesAsEncodedAndABlockThatIsNoCertificateEndsItsFile) {
  using tazu_vorlin_http_client_testing::LeafKind;
  using tazu_vorlin_http_client_testing::TestPki;
  const auto& pki = TestPki::get();
  const std::string rsa_pem = TestPki::leaf(LeafKind::Rsa2048).cert_pem;
  const std::string ed25519_pem = TestPki::leaf(LeafKind::Ed25519).cert_pem;
  test_support::TempDir dir;
  test_support::write_file(dir / "keys.pem", pki.ca_pem + rsa_pem + ed25519_pem);
  test_support::write_file(dir / "mixed.pem", pki.cert_pem +
                                                  "-----BEGIN CERTIFICATE-----\nAAAA\n"
                                                  "-----END CERTIFICATE-----\n" +
                                                  pki.ca_pem);
  RestoreCertVariables restore;
  ::unsetenv("SSL_CERT_DIR");
  std::vector<std::string> expected;
  for (const auto* pem : {&pki.ca_pem, &rsa_pem, &ed25519_pem, &pki.cert_pem}) {
    expected.push_back(default_context_der(*pem));
    ASSERT_FALSE(expected.back().empty());
  }

  ::setenv("SSL_CERT_FILE", (dir / "keys.pem").c_str(), 1);
  auto loaded = tazu_vorlin_http_client::client::tls::load_native_certs();
  EXPECT_EQ(loaded.certificates, (std::vector<std::string>{expected[0], expected[1], expected[2]}));
  EXPECT_TRUE(loaded.errors.empty());

  ::setenv("SSL_CERT_FILE", (dir / "mixed.pem").c_str(), 1);
  loaded = tazu_vorlin_http_client::client::tls::load_native_certs();
  EXPECT_EQ(loaded.certificates, std::vector<std::string>{expected[3]});
  ASSERT_EQ(loaded.errors.size(), 1u);
  EXPECT_NE(loaded.errors[0].find("mixed.pem"), std::string::npos) << loaded.errors[0];

  std::filesystem::copy_file(dir / "mixed.pem", dir / "mixed-copy.pem");
  ::unsetenv("SSL_CERT_FILE");
  ::setenv("SSL_CERT_DIR", dir.path().c_str(), 1);
  loaded = tazu_vorlin_http_client::client::tls::load_native_certs();
  EXPECT_EQ(loaded.certificates, expected);
  ASSERT_EQ(loaded.errors.size(), 2u);
  EXPECT_NE(loaded.errors[0].find("mixed-copy.pem"), std::string::npos) << loaded.errors[0];
  EXPECT_NE(loaded.errors[1].find("mixed.pem"), std::string::npos) << loaded.errors[1];
}

// A folder of hashed links that also holds the bundle: every certificate once, in the order
// first seen, and a file's problem reported once however many names it has.
TEST(NativeCerts, EachFileIsReadOnceUnderItsFirstName) {
  namespace fs = std::filesystem;
  const auto& pki = tazu_vorlin_http_client_testing::TestPki::get();
  test_support::TempDir dir;
  test_support::write_file(dir / "bundle.crt", pki.ca_pem + pki.cert_pem);
  test_support::write_file(dir / "ca.pem", pki.ca_pem);
  test_support::write_file(dir / "zz-bad.pem",
                           "-----BEGIN CERTIFICATE-----\n!!!!\n-----END CERTIFICATE-----\n");
  fs::create_symlink(dir / "ca.pem", dir / "0a1b2c3d.0");
  fs::create_symlink(dir / "bundle.crt", dir / "1a2b3c4d.0");
  fs::create_symlink(dir / "zz-bad.pem", dir / "2a3b4c5d.0");
  fs::create_symlink(dir / "zz-bad.pem", dir / "3a4b5c6d.0");

  // The process's own settings (the test CA) come back whatever happens here.
  RestoreCertVariables restore;
  auto der_of = [](const std::string& pem) {
    test_support::TempDir d;
    test_support::write_file(d / "one.pem", pem);
    ::setenv("SSL_CERT_FILE", (d / "one.pem").c_str(), 1);
    ::unsetenv("SSL_CERT_DIR");
    return tazu_vorlin_http_client::client::tls::load_native_certs().certificates;
  };
  const auto ca = der_of(pki.ca_pem);
  const auto leaf = der_of(pki.cert_pem);
  ASSERT_EQ(ca.size(), 1u);
  ASSERT_EQ(leaf.size(), 1u);

  struct Case {
    const char* name;
    std::optional<std::string> file;
    std::optional<std::string> folder;
    std::vector<std::string> certificates;
    std::size_t errors;
  };
  const Case cases[] = {
      {"the folder alone", std::nullopt, dir.path().string(), {ca[0], leaf[0]}, 1},
      {"the bundle in the folder, named as the file too",
       (dir / "bundle.crt").string(),
       dir.path().string(),
       {ca[0], leaf[0]},
       1},
      {"the bundle through a link",
       (dir / "1a2b3c4d.0").string(),
       std::nullopt,
       {ca[0], leaf[0]},
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RestoreCertVariables::put("SSL_CERT_FILE", c.file);
    RestoreCertVariables::put("SSL_CERT_DIR", c.folder);
    const auto loaded = tazu_vorlin_http_client::client::tls::load_native_certs();
    EXPECT_EQ(loaded.certificates, c.certificates);
    ASSERT_EQ(loaded.errors.size(), c.errors);
    if (c.errors) {
      EXPECT_NE(loaded.errors[0].find("2a3b4c5d.0"), std::string::npos) << loaded.errors[0];
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Generations, TlsTest, ::testing::Values(Gen::Current, Gen::Legacy),
                         [](const auto& info) { return std::string(gen_name(info.param)); });

}  // namespace
}  // namespace http_client_tests
