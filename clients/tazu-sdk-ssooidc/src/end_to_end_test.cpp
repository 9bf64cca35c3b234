// The OIDC client end to end against a loopback server on virtual time: registration,
// device authorization, polling through "authorization pending" to a token, and which
// failures the client retries.

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "tazu_sdk_ssooidc/client.hpp"
#include "tazu_vorlin_runtime_testing/fixture.hpp"
#include "tazu_vorlin_runtime_testing/testing.hpp"
#include "tazu_vorlin_types/tracing.hpp"

namespace tazu_sdk_ssooidc {
namespace {

using tazu_vorlin_runtime_testing::RecordedRequest;
using tazu_vorlin_runtime_testing::Reply;
namespace create_token = operation::create_token;

class OidcEndToEndTest : public tazu_vorlin_runtime_testing::RuntimeTest {
 protected:
  client::Client make_client(const std::string& url, std::string region) {
    auto sdk = tazu_types::sdk_config::SdkConfig::builder();
    sdk.region(tazu_types::region::Region(std::move(region)))
        .endpoint_url(url)
        .retry_config(tazu_vorlin_types::retry::RetryConfig::standard())
        .behavior_version(tazu_vorlin_runtime_api::client::behavior_version::BehaviorVersion::latest())
        .sleep_impl(clock.sleep_impl())
        .time_source(clock.time_source())
        .http_client(tazu_vorlin_runtime_testing::LoopbackHttpClient{});
    auto made = client::Client::from_conf(config::from_sdk_config(std::move(sdk).build()).build());
    EXPECT_TRUE(made) << (made ? "" : made.error().to_string());
    return std::move(*made);
  }
  // Retry partitions (and their token buckets) live for the process: one per client here.
  std::string fresh_region() {
    static std::atomic<int> n{0};
    return "us-test-" + std::to_string(n++);
  }
};

TEST_F(OidcEndToEndTest, RegisterAuthorizeAndPollForAToken) {
  std::atomic<int> polls{0};
  tazu_vorlin_runtime_testing::LoopbackServer server([&](const RecordedRequest& r) {
    if (r.target == "/client/register") {
      return Reply{200, {{"x-olvex-requestid", "reg-1"}},
                   R"({"clientId":"cid","clientSecret":"sec","clientIdIssuedAt":1700000000,"clientSecretExpiresAt":1707776000})"};
    }
    if (r.target == "/device_authorization") {
      return Reply{200, {}, R"({"deviceCode":"dev","userCode":"ABCD-EFGH","verificationUri":"https://verify.example","verificationUriComplete":"https://verify.example?code=ABCD-EFGH","expiresIn":600,"interval":5})"};
    }
    if (polls++ < 2) {
      return Reply{400, {{"x-olvex-errortype", "AuthorizationPendingException"}},
                   R"({"error":"authorization_pending","error_description":"still waiting"})"};
    }
    return Reply{200, {}, R"({"accessToken":"at","tokenType":"Bearer","expiresIn":28800,"refreshToken":"rt"})"};
  });
  const client::Client oidc = make_client(server.url(), fresh_region());

  auto registered = run(oidc.register_client().client_name("yelm").client_type("public").scopes("a:b").scopes("c:d").send());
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
    const auto* error = pending.error().as_service_error();
    ASSERT_NE(error, nullptr) << pending.error().to_string();
    const auto* exception = error->as<types::error::AuthorizationPendingException>();
    ASSERT_NE(exception, nullptr) << error->to_string();
    EXPECT_EQ(exception->error(), std::optional<std::string>("authorization_pending"));
    EXPECT_EQ(error->to_string(), "AuthorizationPendingException");
  }
  auto token = poll();
  ASSERT_TRUE(token) << token.error().to_string();
  EXPECT_EQ(token->access_token, std::optional<std::string>("at"));
  EXPECT_EQ(token->expires_in, 28800);

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 5u);  // pending answers are not retried
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].header("content-type"), "application/json");
  EXPECT_EQ(requests[0].body, R"({"clientName":"yelm","clientType":"public","scopes":["a:b","c:d"]})");
  EXPECT_EQ(requests[0].header("content-length"), std::to_string(requests[0].body.size()));
  EXPECT_EQ(requests[0].header("authorization"), "");  // unsigned
  EXPECT_EQ(requests[1].body, R"({"clientId":"cid","clientSecret":"sec","startUrl":"https://start.example/start"})");
  EXPECT_EQ(requests[4].target, "/token");
  EXPECT_EQ(requests[4].body,
            R"({"clientId":"cid","clientSecret":"sec","deviceCode":"dev","grantType":"urn:ietf:params:oauth:grant-type:device_code"})");
}

TEST_F(OidcEndToEndTest, ServerErrorsAndThrottlingAreRetriedAnInvalidGrantIsNot) {
  struct Case {
    const char* what;
    std::vector<Reply> replies;  // in order; the last repeats
    std::size_t requests;
    bool succeeds;
  };
  const Reply ok{200, {}, R"({"accessToken":"at"})"};
  const Case cases[] = {
      {"a 500, then a token", {Reply{500, {}, ""}, ok}, 2, true},
      {"throttled, then a token", {Reply{400, {{"x-olvex-errortype", "ThrottlingException"}}, "{}"}, ok}, 2, true},
      {"three 500s use the three attempts", {Reply{500, {}, ""}}, 3, false},
      {"an invalid grant is final", {Reply{400, {}, R"({"__type":"InvalidGrantException","error":"invalid_grant"})"}, ok}, 1,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::atomic<std::size_t> answered{0};
    tazu_vorlin_runtime_testing::LoopbackServer server([&](const RecordedRequest&) {
      const std::size_t i = answered++;
      return c.replies[std::min(i, c.replies.size() - 1)];
    });
    const client::Client oidc = make_client(server.url(), fresh_region());
    auto result = run(oidc.create_token().grant_type("refresh_token").refresh_token("rt").send());
    EXPECT_EQ(result.has_value(), c.succeeds);
    EXPECT_EQ(server.requests().size(), c.requests);
    if (!c.succeeds && c.requests == 1) {
      const auto* error = result.error().as_service_error();
      ASSERT_NE(error, nullptr);
      EXPECT_NE(error->as<types::error::InvalidGrantException>(), nullptr) << error->to_string();
    }
  }
}

TEST_F(OidcEndToEndTest, SpansAndResponseBodyLogs) {
  using tazu_vorlin_types::tracing::CaptureEvents;
  using tazu_vorlin_types::tracing::Event;
  tazu_vorlin_runtime_testing::LoopbackServer server([](const RecordedRequest& r) {
    if (r.target == "/device_authorization") return Reply{200, {}, R"({"userCode":"U"})"};
    return Reply{200, {}, R"({"accessToken":"secret-token"})"};
  });
  const client::Client oidc = make_client(server.url(), fresh_region());
  struct Case {
    const char* sensitive_bodies;  // LOG_SENSITIVE_BODIES, or null for unset
    bool token_shown;
  };
  for (const Case c : {Case{nullptr, false}, Case{"TRUE", true}, Case{"yes", false}}) {
    if (c.sensitive_bodies) ::setenv("LOG_SENSITIVE_BODIES", c.sensitive_bodies, 1);
    else ::unsetenv("LOG_SENSITIVE_BODIES");
    CaptureEvents capture;
    ASSERT_TRUE(run(oidc.create_token().client_id("c").send()));
    ASSERT_TRUE(run(oidc.start_device_authorization().client_id("c").send()));
    std::vector<std::string> bodies;
    std::vector<const Event*> spans;
    const std::vector<Event> events = capture.events();
    for (const auto& e : events) {
      if (e.message == "read HTTP response body") bodies.push_back(*e.field("response"));
      if (e.field("span") && *e.field("span") == "new" && e.message.starts_with("SSO OIDC.")) spans.push_back(&e);
    }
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
    EXPECT_EQ(id.size(), 7u);
    EXPECT_GE(std::stoull(id), 1000000u);
  }
  ::unsetenv("LOG_SENSITIVE_BODIES");
}

}  // namespace
}  // namespace tazu_sdk_ssooidc
