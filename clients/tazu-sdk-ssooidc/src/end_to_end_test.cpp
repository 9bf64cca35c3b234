// The OIDC client end to end: registration, device authorization, polling through
// "authorization pending" to a token, and which failures the client retries. Each test runs
// over the SDK's loopback test client on virtual time, and over the pooled HTTPS client
// (HTTP/1.1 and HTTP/2) against a loopback HTTPS server trusting the test CA, on the real
// clock.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tazu_sdk_ssooidc/client.hpp"
#include "tazu_vorlin_async/rt/sleep.hpp"
#include "tazu_vorlin_async/time.hpp"
#include "tazu_vorlin_http_client/client.hpp"
#include "tazu_vorlin_http_client_testing/servers.hpp"
#include "tazu_vorlin_runtime_testing/fixture.hpp"
#include "tazu_vorlin_runtime_testing/testing.hpp"
#include "tazu_vorlin_types/tracing.hpp"

namespace tazu_sdk_ssooidc {
namespace {

using tazu_vorlin_runtime_testing::RecordedRequest;
using tazu_vorlin_runtime_testing::Reply;
namespace create_token = operation::create_token;
namespace https = tazu_vorlin_http_client_testing;

// One value chooses the server, the client's HTTP stack and the clock together. Server and
// make_client read the same test parameter, so the two ends of a test cannot end up on different
// transports.
enum class Transport { Loopback, Https1, Https2 };

// GoogleTest puts these names into the test names, so they must be unique and made of letters,
// digits or underscores. The last return serves only a value outside the enum.
std::string transport_name(const ::testing::TestParamInfo<Transport>& info) {
  switch (info.param) {
    case Transport::Loopback:
      return "Loopback";
    case Transport::Https1:
      return "PooledHttps1";
    case Transport::Https2:
      return "PooledHttps2";
  }
  return "?";
}

// The far end of a test: the loopback test server, or the loopback HTTPS server (HTTP/2
// offered or not), answering from one handler and recording in one form.
class Server {
 public:
  using Handler = std::function<Reply(const RecordedRequest&)>;

  // Exactly one of the two server pointers is set here, and the other methods choose their branch
  // by whether loopback_ is null.
  Server(Transport transport, Handler handler) {
    if (transport == Transport::Loopback) {
      loopback_ = std::make_unique<tazu_vorlin_runtime_testing::LoopbackServer>(std::move(handler));
      return;
    }
    https::ServerOptions options;
    // Only Https2 offers HTTP/2; with the offer off, the same server and client settle on
    // HTTP/1.1.
    options.offer_h2 = transport == Transport::Https2;
    // The handler moves into the callback and so lives as long as the server. Each request is
    // first put into the recorded form and the reply put back into the HTTPS server's form, which
    // lets a test write one handler for all three transports.
    https_ = std::make_unique<https::TestServer>(
        options, [handler = std::move(handler)](const https::ServedRequest& r) {
          const Reply reply = handler(recorded(r));
          return https::ScriptedReply{reply.status, reply.headers, reply.body};
        });
  }

  std::string url() const { return loopback_ ? loopback_->url() : https_->url(); }

  // How each request came: "loopback", or the HTTPS server's "http/1.1" or "h2".
  std::vector<std::string> protocols() const {
    // The loopback server's entries are made up from its request count, so comparing the list
    // still checks how many requests arrived.
    if (loopback_) return std::vector<std::string>(loopback_->requests().size(), "loopback");
    std::vector<std::string> out;
    for (const auto& r : https_->requests()) out.push_back(r.protocol);
    return out;
  }

  std::vector<RecordedRequest> requests() const {
    if (loopback_) return loopback_->requests();
    std::vector<RecordedRequest> out;
    for (const auto& r : https_->requests()) out.push_back(recorded(r));
    return out;
  }

 private:
  // The fields are filled by position, and the HTTPS server's path becomes the target that the
  // handlers and checks compare with "/client/register" or "/token".
  static RecordedRequest recorded(const https::ServedRequest& r) {
    return RecordedRequest{r.method, r.path, r.headers, r.body};
  }

  std::unique_ptr<tazu_vorlin_runtime_testing::LoopbackServer> loopback_;
  std::unique_ptr<https::TestServer> https_;
};

// Joins the runtime fixture, which supplies run() and the virtual clock, with the transport
// parameter.
class OidcEndToEndTest : public tazu_vorlin_runtime_testing::RuntimeTest,
                         public ::testing::WithParamInterface<Transport> {
 protected:
  Server server(Server::Handler handler) { return Server(GetParam(), std::move(handler)); }
  // The strings must equal those Server::protocols returns. This is what proves that the HTTP/2
  // runs really used HTTP/2 and did not fall back.
  static const char* protocol() {
    switch (GetParam()) {
      case Transport::Loopback:
        return "loopback";
      case Transport::Https1:
        return "http/1.1";
      case Transport::Https2:
        return "h2";
    }
    return "?";
  }

  client::Client make_client(const std::string& url, std::string region) {
    auto sdk = tazu_types::sdk_config::SdkConfig::builder();
    auto retry = tazu_vorlin_types::retry::RetryConfig::standard();
    sdk.region(tazu_types::region::Region(std::move(region)))
        .endpoint_url(url)
        .behavior_version(
            tazu_vorlin_runtime_api::client::behavior_version::BehaviorVersion::latest());
    // The sleep and the time source come from the same virtual clock. With one of them on the real
    // clock, a pause between attempts would not agree with the time the client measures.
    if (GetParam() == Transport::Loopback) {
      sdk.sleep_impl(clock.sleep_impl())
          .time_source(clock.time_source())
          .http_client(tazu_vorlin_runtime_testing::LoopbackHttpClient{});
    } else {
      // The real clock: the bodies' throughput checks then watch real transfers. Short
      // pauses between attempts keep the retries quick.
      retry.initial_backoff = std::chrono::milliseconds(5);
      // Sleep and time source are paired here as well, both on the real clock, because the HTTPS
      // transfers take real time.
      sdk.sleep_impl(tazu_vorlin_async::rt::sleep::SharedAsyncSleep::make(
                         tazu_vorlin_async::rt::sleep::RuntimeSleep{}))
          .time_source(tazu_vorlin_async::time::SharedTimeSource::make(
              tazu_vorlin_async::time::SystemTimeSource{}))
          .http_client(tazu_vorlin_http_client::client::Builder(
                           tazu_vorlin_http_client::client::tls::TlsContext{
                               false, {https::TestPki::get().ca_pem}})
                           .build_https());
    }
    // Handed over only after the branches, since the HTTPS one shortens the initial pause in this
    // local copy; set earlier, that change would be lost if the builder keeps its own value.
    sdk.retry_config(retry);
    auto made = client::Client::from_conf(config::from_sdk_config(std::move(sdk).build()).build());
    EXPECT_TRUE(made) << (made ? "" : made.error().to_string());
    return std::move(*made);
  }
  // Retry partitions (and their token buckets) live for the process: one per client here.
  std::string fresh_region() {
    // The counter is shared by all the tests of the process, so names run on as us-test-0,
    // us-test-1 and so forth and are not reused. Retries spent by one client thus cannot use up
    // the tokens another one needs.
    static std::atomic<int> n{0};
    return "us-test-" + std::to_string(n++);
  }
};

INSTANTIATE_TEST_SUITE_P(Transports, OidcEndToEndTest,
                         ::testing::Values(Transport::Loopback, Transport::Https1,
                                           Transport::Https2),
                         transport_name);

TEST_P(OidcEndToEndTest, RegisterAuthorizeAndPollForAToken) {
  // Atomic because the handler may run on a server's thread, and declared before the server
  // because the handler refers to it: locals are destroyed in reverse order, so the counter
  // outlives the server.
  std::atomic<int> polls{0};
  // Replies are chosen by target; whatever is neither registration nor device authorization is
  // treated as a token poll.
  Server server = this->server([&](const RecordedRequest& r) {
    if (r.target == "/client/register") {
      return Reply{
          200,
          {{"x-olvex-requestid", "reg-1"}},
          R"({"clientId":"cid","clientSecret":"sec","clientIdIssuedAt":1700000000,"clientSecretExpiresAt":1707776000})"};
    }
    if (r.target == "/device_authorization") {
      return Reply{
          200,
          {},
          R"({"deviceCode":"dev","userCode":"ABCD-EFGH","verificationUri":"https://verify.example","verificationUriComplete":"https://verify.example?code=ABCD-EFGH","expiresIn":600,"interval":5})"};
    }
    // The first two polls see 0 and 1 and get the pending error; the third sees 2 and falls
    // through to the token.
    if (polls++ < 2) {
      return Reply{400,
                   {{"x-olvex-errortype", "AuthorizationPendingException"}},
                   R"({"error":"authorization_pending","error_description":"still waiting"})"};
    }
    return Reply{
        200,
        {},
        R"({"accessToken":"at","tokenType":"Bearer","expiresIn":28800,"refreshToken":"rt"})"};
  });
  const client::Client oidc = make_client(server.url(), fresh_region());

  // Calling scopes twice adds to the list instead of replacing it, as the recorded body with
  // ["a:b","c:d"] shows further down.
  auto registered = run(oidc.register_client()
                            .client_name("yelm")
                            .client_type("public")
                            .scopes("a:b")
                            .scopes("c:d")
                            .send());
  ASSERT_TRUE(registered) << registered.error().to_string();
  EXPECT_EQ(registered->client_id, std::optional<std::string>("cid"));
  EXPECT_EQ(registered->client_secret_expires_at, 1707776000);
  EXPECT_EQ(registered->request_id(), std::optional<std::string>("reg-1"));

  auto started = run(oidc.start_device_authorization()
                         .client_id(*registered->client_id)
                         .client_secret(*registered->client_secret)
                         .start_url("https://start.example/start")
                         .send());
  ASSERT_TRUE(started) << started.error().to_string();
  EXPECT_EQ(started->user_code, std::optional<std::string>("ABCD-EFGH"));
  EXPECT_EQ(started->interval, 5);

  // Each call builds and sends a new request. The polling loop belongs to the caller: the client
  // neither waits the returned interval of 5 nor repeats a pending answer itself.
  auto poll = [&] {
    return run(oidc.create_token()
                   .grant_type("urn:ietf:params:oauth:grant-type:device_code")
                   .device_code(*started->device_code)
                   .client_id("cid")
                   .client_secret("sec")
                   .send());
  };
  for (int i = 0; i < 2; ++i) {
    auto pending = poll();
    ASSERT_FALSE(pending);
    // Null unless the service itself answered with an error, so a connection failure or time-out
    // stops the test here with its own text instead of passing for "pending".
    const auto* error = pending.error().as_service_error();
    ASSERT_NE(error, nullptr) << pending.error().to_string();
    const auto* exception = error->as<types::error::AuthorizationPendingException>();
    ASSERT_NE(exception, nullptr) << error->to_string();
    // The "error" member is a field of the exception and not its message. The reply has no
    // "message" member, so the display below is the bare type name, without the description.
    EXPECT_EQ(exception->error(), std::optional<std::string>("authorization_pending"));
    EXPECT_EQ(error->to_string(), "AuthorizationPendingException");
  }
  auto token = poll();
  ASSERT_TRUE(token) << token.error().to_string();
  EXPECT_EQ(token->access_token, std::optional<std::string>("at"));
  EXPECT_EQ(token->expires_in, 28800);

  const auto requests = server.requests();
  // One registration, one device authorization and three polls make 5; a single hidden retry would
  // raise the count.
  ASSERT_EQ(requests.size(), 5u);  // pending answers are not retried
  EXPECT_EQ(server.protocols(), std::vector<std::string>(5, protocol()));
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].header("content-type"), "application/json");
  // The whole body is compared as text, so the member order is fixed and members that were not set
  // must be absent, not written as null.
  EXPECT_EQ(requests[0].body,
            R"({"clientName":"yelm","clientType":"public","scopes":["a:b","c:d"]})");
  EXPECT_EQ(requests[0].header("content-length"), std::to_string(requests[0].body.size()));
  EXPECT_EQ(requests[0].header("authorization"), "");  // unsigned
  // The standard retry mode of the configuration is reported as a business metric.
  for (const auto& r : requests)
    EXPECT_NE(r.header("x-zorv-user-agent").find(" m/E"), std::string::npos)
        << r.header("x-zorv-user-agent");
  EXPECT_EQ(requests[1].body,
            R"({"clientId":"cid","clientSecret":"sec","startUrl":"https://start.example/start"})");
  // Requests are recorded in order of arrival: 0 is the registration, 1 the device authorization,
  // 2 to 4 the polls, so this is the poll that received the token.
  EXPECT_EQ(requests[4].target, "/token");
  EXPECT_EQ(
      requests[4].body,
      R"({"clientId":"cid","clientSecret":"sec","deviceCode":"dev","grantType":"urn:ietf:params:oauth:grant-type:device_code"})");
}

TEST_P(OidcEndToEndTest, ServerErrorsAndThrottlingAreRetriedAnInvalidGrantIsNot) {
  struct Case {
    const char* what;
    std::vector<Reply> replies;  // in order; the last repeats
    std::size_t requests;
    bool succeeds;
  };
  const Reply ok{200, {}, R"({"accessToken":"at"})"};
  // Throttling and the invalid grant both arrive as status 400, so the error code has to decide
  // about the retry. The invalid-grant row keeps a good reply in second place: a wrong retry would
  // succeed and change both the result and the count. Standard mode stops after three attempts,
  // hence 3 requests for the lasting 500.
  const Case cases[] = {
      {"a 500, then a token", {Reply{500, {}, ""}, ok}, 2, true},
      {"throttled, then a token",
       {Reply{400, {{"x-olvex-errortype", "ThrottlingException"}}, "{}"}, ok},
       2,
       true},
      {"three 500s use the three attempts", {Reply{500, {}, ""}}, 3, false},
      {"an invalid grant is final",
       {Reply{400, {}, R"({"__type":"InvalidGrantException","error":"invalid_grant"})"}, ok},
       1,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new counter, server and client for each row, so no replies, requests or retry tokens carry
    // over from the row before.
    std::atomic<std::size_t> answered{0};
    Server server = this->server([&](const RecordedRequest&) {
      const std::size_t i = answered++;
      // The index is held at the last reply. With the single 500, the third request has i = 2, and
      // min(2, 0) picks entry 0 again.
      return c.replies[std::min(i, c.replies.size() - 1)];
    });
    const client::Client oidc = make_client(server.url(), fresh_region());
    auto result = run(oidc.create_token().grant_type("refresh_token").refresh_token("rt").send());
    EXPECT_EQ(result.has_value(), c.succeeds);
    EXPECT_EQ(server.requests().size(), c.requests);
    // Only the row refused on its first request has a modeled exception to look for; the 500s come
    // with an empty body and no error type.
    if (!c.succeeds && c.requests == 1) {
      const auto* error = result.error().as_service_error();
      ASSERT_NE(error, nullptr);
      EXPECT_NE(error->as<types::error::InvalidGrantException>(), nullptr) << error->to_string();
    }
  }
}

TEST_P(OidcEndToEndTest, SpansAndResponseBodyLogs) {
  using tazu_vorlin_types::tracing::CaptureEvents;
  using tazu_vorlin_types::tracing::Event;
  Server server = this->server([](const RecordedRequest& r) {
    if (r.target == "/device_authorization") return Reply{200, {}, R"({"userCode":"U"})"};
    return Reply{200, {}, R"({"accessToken":"secret-token"})"};
  });
  // One client serves all three settings below, so the variable has to take effect after
  // construction, when a call is made.
  const client::Client oidc = make_client(server.url(), fresh_region());
  struct Case {
    const char* sensitive_bodies;  // LOG_SENSITIVE_BODIES, or null for unset
    bool token_shown;
  };
  // "TRUE" must work although the notice in the log writes it in lower case, while "yes" counts
  // the same as unset.
  for (const Case c : {Case{nullptr, false}, Case{"TRUE", true}, Case{"yes", false}}) {
    if (c.sensitive_bodies)
      ::setenv("LOG_SENSITIVE_BODIES", c.sensitive_bodies, 1);
    else
      ::unsetenv("LOG_SENSITIVE_BODIES");
    // A new capture for each setting, taken before the calls, so the counts of two below cover
    // this round only.
    CaptureEvents capture;
    // The order of these two calls fixes the indexes used below: entry 0 of bodies and spans is
    // the token call, entry 1 the device authorization.
    ASSERT_TRUE(run(oidc.create_token().client_id("c").send()));
    ASSERT_TRUE(run(oidc.start_device_authorization().client_id("c").send()));
    std::vector<std::string> bodies;
    std::vector<const Event*> spans;
    // Kept in a named variable because spans holds pointers into it; pointers into a temporary
    // would dangle once the loop ended.
    const std::vector<Event> events = capture.events();
    for (const auto& e : events) {
      if (e.message == "read HTTP response body") bodies.push_back(*e.field("response"));
      // Keeps the events that announce a new span named after an operation of this service; spans
      // of the layers below have other names and would upset the count.
      if (e.field("span") && *e.field("span") == "new" && e.message.starts_with("SSO OIDC."))
        spans.push_back(&e);
    }
    // Checked before indexing, and with ASSERT, because a missing event would otherwise lead to a
    // read past the end.
    ASSERT_EQ(bodies.size(), 2u);
    EXPECT_EQ(bodies[0].find("secret-token") != std::string::npos, c.token_shown) << bodies[0];
    if (!c.token_shown) {
      EXPECT_EQ(bodies[0], "** REDACTED **. To print, set LOG_SENSITIVE_BODIES=true");
    }
    EXPECT_NE(bodies[1].find("userCode"), std::string::npos) << bodies[1];  // never sensitive
    ASSERT_EQ(spans.size(), 2u);
    EXPECT_EQ(spans[0]->message, "SSO OIDC.CreateToken");
    EXPECT_EQ(spans[0]->target, "tazu_sdk_ssooidc::operation::create_token");
    EXPECT_EQ(spans[1]->message, "SSO OIDC.StartDeviceAuthorization");
    EXPECT_EQ(*spans[1]->field("rpc.service"), "SSO OIDC");
    EXPECT_EQ(*spans[1]->field("rpc.method"), "StartDeviceAuthorization");
    EXPECT_EQ(*spans[1]->field("rpc.system"), "tazu-api");
    const std::string id = *spans[1]->field("sdk_invocation_id");
    // Seven characters and a value of at least 1000000 together mean seven digits without a
    // leading zero, so the id lies between 1000000 and 9999999.
    EXPECT_EQ(id.size(), 7u);
    EXPECT_GE(std::stoull(id), 1000000u);
  }
  ::unsetenv("LOG_SENSITIVE_BODIES");
}

}  // namespace
}  // namespace tazu_sdk_ssooidc
