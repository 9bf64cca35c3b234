// The shared client as the SDK sees it: user agent, root store sources and their events,
// time-outs, refusals, error kinds and cookies, against loopback servers.

#include "jov_tazu_common/http_client.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "jov_log/testing.hpp"
#include "jov_request/request_client.hpp"
#include "platform_async/runtime.hpp"
#include "tazu_vorlin_http_client/body.hpp"
#include "tazu_vorlin_http_client_testing/servers.hpp"
#include "tazu_vorlin_runtime_api/client/runtime_components.hpp"
#include "tazu_vorlin_runtime_testing/testing.hpp"
#include "test_support/temp_dir.hpp"

namespace {

namespace asio = boost::asio;
namespace rc = jov_request::request_client;
using jov_tazu_common::http_client::CallError;
using tazu_vorlin_http_client_testing::Fault;
using tazu_vorlin_http_client_testing::ScriptedReply;
using tazu_vorlin_http_client_testing::ServerOptions;
using tazu_vorlin_http_client_testing::TestPki;
using tazu_vorlin_http_client_testing::TestServer;
using tazu_vorlin_runtime_api::client::http::HttpConnectorSettings;
using tazu_vorlin_runtime_api::client::result::ConnectorError;
using namespace std::chrono_literals;

// Counts the opening markers only, without checking what follows them. The step past each match
// keeps find from returning the same one again.
std::size_t count_certs(const std::string& pem) {
  std::size_t n = 0;
  for (std::size_t p = 0; (p = pem.find("-----BEGIN CERTIFICATE-----", p)) != std::string::npos;
       ++p)
    ++n;
  return n;
}

// The agent name is the file name without its last extension: "yelm.desktop.bin" gives
// "yelm.desktop", while ".hidden" stays whole because its only dot leads. A path that is not valid
// UTF-8, or no path, gives the fallback name.
TEST(UserAgent, ExecutableStemAndFilter) {
  struct Case {
    std::optional<std::string> path;
    const char* agent;
    // What is left after the filter: the space and the accented letter are dropped, not replaced,
    // so "My App\xc3\xa9" becomes "MyApp".
    const char* filtered;
  } cases[] = {
      {"/opt/yelm/yelm_desktop", "yelm_desktop-linux-x86_64-1.12.7",
       "yelm_desktop-linux-x86_64-1.12.7"},
      {"/opt/yelm/yelm.desktop.bin", "yelm.desktop-linux-x86_64-1.12.7",
       "yelm.desktop-linux-x86_64-1.12.7"},
      {"/opt/yelm/My App\xc3\xa9", "My App\xc3\xa9-linux-x86_64-1.12.7",
       "MyApp-linux-x86_64-1.12.7"},
      {"/opt/yelm/.hidden", ".hidden-linux-x86_64-1.12.7", ".hidden-linux-x86_64-1.12.7"},
      {"/opt/yelm/bad\xff", "unknown-yelm-client-linux-x86_64-1.12.7",
       "unknown-yelm-client-linux-x86_64-1.12.7"},
      {std::nullopt, "unknown-yelm-client-linux-x86_64-1.12.7",
       "unknown-yelm-client-linux-x86_64-1.12.7"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rc::user_agent_for(c.path), c.agent);
    EXPECT_EQ(rc::filtered_user_agent(rc::user_agent_for(c.path)), c.filtered);
  }
  EXPECT_EQ(std::string("unknown-yelm-client").size(), 19u);
}

class RootStore : public ::testing::Test {
 protected:
  // Makes the test CA the system's only root, so the counts below do not depend on the machine's
  // own certificates.
  void SetUp() override {
    ::setenv("SSL_CERT_FILE", TestPki::get().ca_file.c_str(), 1);
    ::unsetenv("SSL_CERT_DIR");
  }
  // The first source answers with the path whatever variable it is asked for, and the second, the
  // state key, has nothing. The path is captured by value because the sources outlive this call.
  rc::RootSources env_only(std::optional<std::string> path) {
    return rc::RootSources{[path](const char*) { return path; },
                           [] { return std::optional<std::string>(); }};
  }
  test_support::TempDir dir;
};

TEST_F(RootStore, SourcesAndTheirEvents) {
  const std::size_t base =
      rc::builtin_root_count() + 1;  // built-in roots plus the test CA as the system's
  EXPECT_GT(rc::builtin_root_count(), 100u);
  const TestPki& pki = TestPki::get();
  // The key between the two certificates is passed over without an event. The CA here is already
  // in the store as the system's root, yet the count still rises by 2, so a duplicate is not
  // merged.
  test_support::write_file(dir / "two.pem", pki.ca_pem + pki.key_pem + pki.cert_pem);
  // The bad section costs one event and does not stop the reading: the certificate after it is
  // still added.
  test_support::write_file(
      dir / "bad.pem",
      "-----BEGIN CERTIFICATE-----\n!!!!\n-----END CERTIFICATE-----\n" + pki.ca_pem);
  // The section itself reads well, but its content is no certificate, so the failure comes only
  // when it is added to the store.
  test_support::write_file(dir / "refused.pem",
                           "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n");
  // A folder is reported as a parse failure, whereas a missing file is reported as a failure to
  // open.
  std::filesystem::create_directory(dir / "folder");
  struct Case {
    const char* name;
    std::optional<std::string> path;
    std::size_t added;
    const char* event;  // the one ERROR event, if any
  } cases[] = {
      {"nothing named", std::nullopt, 0, nullptr},
      {"two certificates and a key", (dir / "two.pem").string(), 2, nullptr},
      {"a malformed section, then a good one", (dir / "bad.pem").string(), 1,
       "Failed to parse cert"},
      {"a certificate the store refuses", (dir / "refused.pem").string(), 0,
       "Failed to add custom cert"},
      {"a folder", (dir / "folder").string(), 0, "Failed to parse cert"},
      {"no such file", (dir / "missing.pem").string(), 0, "Failed to open cert at"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new capture for each case, started before the store is built, so that only this case's
    // events are counted.
    jov_log::testing::Capture capture;
    const std::string store = rc::create_default_root_cert_store(env_only(c.path));
    EXPECT_EQ(count_certs(store), base + c.added);
    auto errors = capture.find("", jov_log::Level::Error);
    if (c.event == nullptr) {
      EXPECT_TRUE(errors.empty());
    } else {
      // Must stop the test on a mismatch, because the lines below index the first event.
      ASSERT_EQ(errors.size(), 1u);
      EXPECT_EQ(errors[0].message, c.event);
      EXPECT_EQ(errors[0].field("path"), c.path);
      EXPECT_TRUE(errors[0].field("err").has_value());
    }
  }
  // The system's roots are written in the store as OpenSSL writes a certificate.
  EXPECT_NE(rc::create_default_root_cert_store(env_only(std::nullopt)).find(pki.ca_pem),
            std::string::npos);
}

TEST_F(RootStore, StateKeyServesWhenTheVariableIsUnset) {
  const TestPki& pki = TestPki::get();
  test_support::write_file(dir / "one.pem", pki.cert_pem);
  const std::string path = (dir / "one.pem").string();
  rc::RootSources sources{[](const char*) { return std::optional<std::string>(); },
                          [path] { return std::optional(path); }};
  // The 2 are the test CA as the system's root and the one certificate in the file named by the
  // state key.
  EXPECT_EQ(count_certs(rc::create_default_root_cert_store(sources)), rc::builtin_root_count() + 2);
}

// ---- calls through the SDK connector -----------------------------------------------

struct Outcome {
  // When set, the call failed before a response was made, and status and body keep their defaults.
  std::optional<ConnectorError> error;
  unsigned status = 0;
  std::string body;
};

// Appends chunks until next_data gives something other than bytes. A failure ends the loop just as
// the end of the body does, so a cut body would show only as a short text.
asio::awaitable<void> read_all(tazu_vorlin_types::body::SdkBody& body, Outcome& out) {
  while (true) {
    auto data = co_await tazu_vorlin_http_client::body::next_data(body);
    if (auto* b = std::get_if<tazu_vorlin_types::body::Bytes>(&data)) {
      out.body += std::string(b->view());
      continue;
    }
    co_return;
  }
}

class SharedClientTest : public ::testing::Test {
 protected:
  // The agent text passes through the filter first, which drops its space: the servers see
  // "yelmtest-agent".
  SharedClientTest()
      : inner_(rc::ClientOptions{
            TestPki::get().ca_pem, rc::filtered_user_agent("yelm test-agent"), true, {}, 0, {}}),
        client_(jov_tazu_common::http_client::client_over(inner_)) {}

  // Runs one request through the connector, as the SDK would, and blocks until the body is read.
  // Connector errors land in the outcome instead of failing the test, so each test can check their
  // kind.
  Outcome call(tazu_vorlin_runtime_api::http::request::Request request,
               HttpConnectorSettings settings = {}) {
    // The lambda captures by reference and its coroutine reads through the closure, so both must
    // live until block_on returns.
    auto task = [&]() -> asio::awaitable<Outcome> {
      Outcome out;
      auto comps =
          tazu_vorlin_runtime_testing::bare_operation_components(std::nullopt, std::nullopt);
      auto connector = client_->http_connector(settings, *comps);
      auto future = connector->call(std::move(request));
      auto result = co_await std::move(future).await();
      if (!result) {
        out.error = std::move(result.error());
        co_return out;
      }
      out.status = result->status().as_u16();
      co_await read_all(result->body_mut(), out);
      co_return out;
    };
    auto joined = rt_.block_on(task());
    EXPECT_TRUE(joined.has_value());
    return joined ? std::move(*joined) : Outcome{};
  }

  static tazu_vorlin_runtime_api::http::request::Request get(const std::string& url) {
    tazu_vorlin_runtime_api::http::request::Request r(tazu_vorlin_types::body::SdkBody::empty());
    EXPECT_TRUE(r.set_uri(url).has_value());
    return r;
  }

  // The order of these members matters: client_ is built over inner_, so inner_ must be declared
  // before it and is destroyed after it.
  platform_async::Runtime rt_{platform_async::RuntimeOptions{2}};
  rc::Client inner_;
  tazu_vorlin_runtime_api::client::http::SharedHttpClient client_;
};

TEST_F(SharedClientTest, UserAgentIsADefaultAndCookiesAreKept) {
  // The same checks run over both protocols, since header and cookie handling must not differ
  // between them.
  for (bool h2 : {false, true}) {
    SCOPED_TRACE(h2 ? "h2" : "http/1.1");
    ServerOptions options;
    options.offer_h2 = h2;
    TestServer server(options, [](const auto& r) {
      if (r.path == "/set")
        return ScriptedReply{200, {{"set-cookie", "session=abc; Path=/"}}, "set"};
      return ScriptedReply{
          200, {}, "ua=" + r.header("user-agent") + " cookie=" + r.header("cookie")};
    });
    // Has to come first: the cookie set by this reply is what the next two calls are expected to
    // send back.
    EXPECT_EQ(call(get(server.url() + "/set")).body, "set");
    EXPECT_EQ(call(get(server.url() + "/echo")).body, "ua=yelmtest-agent cookie=session=abc");
    // A "user-agent" on the request itself wins over the client's default, while the stored cookie
    // is still added.
    auto own = get(server.url() + "/echo");
    ASSERT_TRUE(own.headers_mut().insert("user-agent", "mine/1").has_value());
    EXPECT_EQ(call(std::move(own)).body, "ua=mine/1 cookie=session=abc");
  }
}

TEST_F(SharedClientTest, ReadTimeoutIsTheTotalTimeoutAndConnectTimeoutIsUnused) {
  TestServer server({}, [](const auto& r) {
    if (r.path == "/late") return ScriptedReply{200, {}, "late", 1500ms};
    return ScriptedReply{200, {}, "ok"};
  });
  // The settings hold the connect time-out first and the read time-out second. The server waits
  // 1500 ms, so 300 ms for the whole call runs out.
  auto late = call(get(server.url() + "/late"), HttpConnectorSettings{std::nullopt, 300ms});
  ASSERT_TRUE(late.error.has_value());
  EXPECT_TRUE(late.error->is_timeout());
  EXPECT_TRUE(late.error->source()->to_string().starts_with("request timed out: "));
  // A connect time-out alone bounds nothing.
  EXPECT_EQ(call(get(server.url() + "/late"), HttpConnectorSettings{1ns, std::nullopt}).body,
            "late");
}

TEST_F(SharedClientTest, RefusalsAndErrorKinds) {
  // The 0xFF byte in the header value cannot be converted to an SDK header; the call near the end
  // of this test relies on that.
  TestServer server({}, [](const auto&) { return ScriptedReply{200, {{"x-bad", "\xff"}}, "x"}; });
  // A stream body is refused before anything is sent.
  struct Endless final : tazu_vorlin_types::body::BodyStream {
    // Never yields data, so a connector that tried to read this body would hang instead of
    // returning the refusal.
    tazu_vorlin_types::body::PollData poll_data(tazu_vorlin_types::body::PollContext&) override {
      return tazu_vorlin_types::body::Pending{};
    }
    tazu_vorlin_types::body::PollTrailers poll_trailers(
        tazu_vorlin_types::body::PollContext&) override {
      return std::optional<tazu_vorlin_types::body::Trailers>{};
    }
    bool is_end_stream() const override { return false; }
    tazu_vorlin_types::body::SizeHint size_hint() const override { return {}; }
  };
  tazu_vorlin_runtime_api::http::request::Request streaming(
      tazu_vorlin_types::body::SdkBody::from_stream(std::make_unique<Endless>()));
  ASSERT_TRUE(streaming.set_uri(server.url() + "/").has_value());
  auto refused_body = call(std::move(streaming));
  ASSERT_TRUE(refused_body.error.has_value());
  EXPECT_TRUE(refused_body.error->is_user());
  EXPECT_EQ(refused_body.error->source()->to_string(), "streaming request body is not supported");

  // A body that streams only because it was wrapped without changing its data (as the
  // stalled-stream guard of an upload wraps it) goes out whole.
  {
    TestServer echo({}, [](const auto& r) {
      return ScriptedReply{200, {}, r.method + " " + r.body};
    });
    // The wrapper throws its input away and returns a stream that never yields. The JSON can
    // therefore reach the server only through the contents kept by map_preserve_contents, not by
    // reading the wrapped body.
    auto wrap = std::make_shared<const tazu_vorlin_types::body::SdkBody::MapBody>(
        [](tazu_vorlin_types::body::SdkBody) {
          return tazu_vorlin_types::body::SdkBody::from_stream(std::make_unique<Endless>());
        });
    tazu_vorlin_runtime_api::http::request::Request wrapped(
        tazu_vorlin_types::body::SdkBody::from_text(R"({"clientName":"x"})")
            .map_preserve_contents(wrap));
    wrapped.set_method(tazu_vorlin_runtime_api::http::request::Method::post());
    ASSERT_TRUE(wrapped.set_uri(echo.url() + "/client/register").has_value());
    EXPECT_EQ(call(std::move(wrapped)).body, R"(POST {"clientName":"x"})");
  }

  std::uint16_t closed = 0;
  {
    // Started only to obtain a port. The server is gone at the end of the block, so connecting to
    // that port is refused, which is a connect failure and hence Io.
    TestServer gone({}, [](const auto&) { return ScriptedReply{}; });
    closed = gone.port();
  }
  auto refused = call(get("https://localhost:" + std::to_string(closed) + "/"));
  ASSERT_TRUE(refused.error.has_value());
  EXPECT_TRUE(refused.error->is_io());
  EXPECT_TRUE(refused.error->source()->to_string().starts_with("an i/o error occurred: "))
      << refused.error->source()->to_string();

  auto bad = call(get(server.url() + "/"));
  ASSERT_TRUE(bad.error.has_value());
  EXPECT_TRUE(bad.error->is_other());
  // The connector error is made with no value for its "other" kind, so there is none to read back.
  EXPECT_FALSE(bad.error->as_other().has_value());
  EXPECT_TRUE(
      bad.error->source()->to_string().starts_with("failed to convert to a proper response"));

  // A connection cut after the head is no failure to connect: Other.
  TestServer cut({}, [](const auto&) {
    ScriptedReply r;
    r.fault = Fault::CloseBeforeHead;
    return r;
  });
  // The connection itself succeeded and no time-out was set, so from_client_error matches neither
  // of its two searches and falls through to Other.
  auto broken = call(get(cut.url() + "/"));
  ASSERT_TRUE(broken.error.has_value());
  EXPECT_TRUE(broken.error->is_other());
  EXPECT_TRUE(broken.error->source()->to_string().starts_with("an unknown error occurred: "));
}

TEST(CallErrorTest, DisplayAndDebug) {
  CallError e(jov_tazu_common::http_client::CallErrorKind::Io, "an i/o error occurred",
              tazu_vorlin_types::error::box_message("refused"));
  EXPECT_EQ(e.to_string(), "an i/o error occurred: refused");
  // The source is a plain message, so it prints as a quoted string inside Some.
  EXPECT_EQ(
      debug_render::to_debug(static_cast<const tazu_vorlin_types::error::ErrorObject&>(e)),
      "CallError { kind: Io, message: \"an i/o error occurred\", source: Some(\"refused\") }");
  // Without a source the display is the message alone, with no trailing colon.
  EXPECT_EQ(CallError(jov_tazu_common::http_client::CallErrorKind::User,
                      "streaming request body is not supported")
                .to_string(),
            "streaming request body is not supported");
}

}  // namespace
