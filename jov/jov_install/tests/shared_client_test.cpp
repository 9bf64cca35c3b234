// The installer's requests go through the product's shared HTTP client: they carry its user
// agent, count among its connections and trust its root store, custom certificate included.

#include <gtest/gtest.h>

#include <cstdlib>

#include "jov_install/http.hpp"
#include "jov_request/request_client.hpp"
#include "tazu_vorlin_http_client_testing/servers.hpp"
#include "test_support/temp_dir.hpp"

namespace jov_install {
namespace {

namespace rc = jov_request::request_client;
using tazu_vorlin_http_client_testing::ScriptedReply;
using tazu_vorlin_http_client_testing::ServerOptions;
using tazu_vorlin_http_client_testing::TestPki;
using tazu_vorlin_http_client_testing::TestServer;

// The shared client reads its roots once, when it is first used: before any test runs, the
// test CA becomes the custom certificate, as for a user whose network has a CA of its own.
// Nothing else trusts that CA (the system's roots are Debian's bundle).
class CustomCertificate : public ::testing::Environment {
 public:
  void SetUp() override { ::setenv("YELM_CUSTOM_CERT", TestPki::get().ca_file.c_str(), 1); }
};
[[maybe_unused]] ::testing::Environment* const kCustomCertificate =
    ::testing::AddGlobalTestEnvironment(new CustomCertificate);

TEST(SharedClient, HttpsDownloadsTrustTheCustomCertificateAndCarryTheClientsUserAgent) {
  for (bool h2 : {false, true}) {
    SCOPED_TRACE(h2 ? "h2" : "http/1.1");
    ServerOptions options;
    options.offer_h2 = h2;
    TestServer server(options, [](const auto& r) {
      if (r.path == "/index.json") return ScriptedReply{200, {}, "{}"};
      return ScriptedReply{200, {}, "abc"};
    });
    test_support::TempDir dir;
    const std::size_t opened = rc::client_native_certs().connections_opened();

    auto index = http::get_text(*Url::parse(server.url() + "/index.json"));
    ASSERT_TRUE(index) << index.error().display();
    EXPECT_EQ(*index, "{}");
    auto digest =
        http::download_file(*Url::parse(server.url() + "/pkg"), dir / "pkg", 3, std::nullopt);
    ASSERT_TRUE(digest) << digest.error().display();
    EXPECT_EQ(*digest, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(test_support::read_file(dir / "pkg"), "abc");

    // Both requests went out through the shared client, over the one connection it keeps.
    EXPECT_EQ(rc::client_native_certs().connections_opened(), opened + 1);
    EXPECT_EQ(server.connections(), 1u);
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    for (const auto& r : requests) {
      EXPECT_EQ(r.protocol, h2 ? "h2" : "http/1.1");
      EXPECT_EQ(r.header("user-agent"), rc::filtered_user_agent(rc::user_agent()));
    }
  }
}

}  // namespace
}  // namespace jov_install
