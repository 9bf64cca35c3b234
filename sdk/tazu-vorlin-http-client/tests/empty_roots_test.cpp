// With an empty system bundle the roots load once with one WARN, and every https call
// fails the handshake while plain http still works.

#include <cstdlib>

#include "harness.hpp"
#include "tazu_vorlin_http_client_testing/servers.hpp"
#include "tazu_vorlin_types/tracing.hpp"
#include "test_support/temp_dir.hpp"

namespace http_client_tests {
namespace {

namespace tracing = tazu_vorlin_types::tracing;
using tazu_vorlin_http_client_testing::ScriptedReply;
using tazu_vorlin_http_client_testing::ServerOptions;
using tazu_vorlin_http_client_testing::TestServer;

TEST_F(ClientTest, EmptyBundleWarnsOnceAndEveryHttpsCallFails) {
  test_support::TempDir dir;
  // The environment must point at the empty bundle before the first client is built, because the
  // roots load only once. SSL_CERT_DIR is unset so that a certificate directory cannot supply
  // roots instead.
  test_support::write_file(dir / "empty.pem", "");
  ::setenv("SSL_CERT_FILE", (dir / "empty.pem").c_str(), 1);
  ::unsetenv("SSL_CERT_DIR");
  tracing::CaptureEvents capture;
  TestServer https({}, [](const auto&) { return ScriptedReply{200, {}, "ok"}; });
  const ServerOptions plain_options = tazu_vorlin_http_client_testing::plain_http();
  TestServer plain(plain_options, [](const auto&) { return ScriptedReply{200, {}, "ok"}; });
  // Current appears twice to cover a repeat within one generation, and Legacy covers the other.
  // Three clients are built, so a warning per client would give 3 below, and one per generation
  // would give 2.
  for (Gen gen : {Gen::Current, Gen::Current, Gen::Legacy}) {
    auto client = make_client(gen);
    auto out = call(client, {.url = https.url() + "/"});
    ASSERT_TRUE(out.error.has_value());
    // The same client must still succeed here, which ties the error above to TLS rather than to a
    // broken client.
    EXPECT_EQ(call(client, {.url = plain.url() + "/"}).body, "ok");
  }
  std::size_t warns = 0;
  for (const auto& e : capture.events()) {
    if (e.level == tracing::Level::Warn && e.message == "no native root CA certificates found!") {
      ++warns;
      EXPECT_EQ(e.target,
                "tazu_vorlin_http_client::client::tls::tls_client_provider::build_connector");
    }
  }
  EXPECT_EQ(warns, 1u);
  // An error alone could also come from a failed response; an empty request list shows that the
  // calls stopped before any HTTP request was recorded.
  EXPECT_TRUE(https.requests().empty());
}

}  // namespace
}  // namespace http_client_tests
