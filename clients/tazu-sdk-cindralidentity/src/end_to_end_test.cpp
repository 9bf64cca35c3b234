// Telemetry's road to anonymous credentials over the loopback test client on virtual time:
// GetId, then GetCredentialsForIdentity with the identity id, unsigned JSON 1.1 requests,
// the credentials with their secrets redacted; which error answers are retried; and a
// configuration the client refuses.

#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "tazu_sdk_cindralidentity/client.hpp"
#include "tazu_vorlin_runtime_testing/fixture.hpp"
#include "tazu_vorlin_runtime_testing/testing.hpp"

namespace tazu_sdk_cindralidentity {
namespace {

using tazu_vorlin_runtime_testing::RecordedRequest;
using tazu_vorlin_runtime_testing::Reply;

class CindralIdentityEndToEndTest : public tazu_vorlin_runtime_testing::RuntimeTest {
 protected:
  // As telemetry builds it: region, app name and behaviour version; the test's transport,
  // clock and server address on top.
  client::Client make_client(const std::string& url) {
    static std::atomic<int> n{0};  // retry partitions live for the process: one per client
    config::Builder conf = config::builder();
    conf.set_region(tazu_types::region::Region("us-test-" + std::to_string(n++)))
        .set_app_name(*tazu_types::app_name::AppName::create("yelm-telemetry"))
        .set_behavior_version(
            tazu_vorlin_runtime_api::client::behavior_version::BehaviorVersion::latest())
        .set_endpoint_url(url);
    conf.runtime_components()
        .set_sleep_impl(clock.sleep_impl())
        .set_time_source(clock.time_source())
        .set_http_client(tazu_vorlin_runtime_api::client::http::SharedHttpClient::make(
            tazu_vorlin_runtime_testing::LoopbackHttpClient{}));
    conf.config().store_put(tazu_vorlin_types::retry::RetryConfig::standard());
    auto made = client::Client::from_conf(std::move(conf).build());
    EXPECT_TRUE(made) << (made ? "" : made.error().to_string());
    return std::move(*made);
  }
};

TEST_F(CindralIdentityEndToEndTest, AnonymousCredentialsForTelemetry) {
  tazu_vorlin_runtime_testing::LoopbackServer server([](const RecordedRequest& r) {
    if (r.header("x-zorv-target") == "TAZUCindralIdentityService.GetId") {
      return Reply{
          200, {{"x-olvex-requestid", "get-id-1"}}, R"({"IdentityId":"us-east-1:identity-7"})"};
    }
    return Reply{
        200,
        {},
        R"({"IdentityId":"us-east-1:identity-7","Credentials":{"AccessKeyId":"ASIA1","SecretKey":"secret-key-value",)"
        R"("SessionToken":"session-token-value","Expiration":1700003600.25}})"};
  });
  const client::Client cindral = make_client(server.url());

  auto id = run(cindral.get_id().identity_pool_id("us-east-1:pool-1").send());
  ASSERT_TRUE(id) << id.error().to_string();
  EXPECT_EQ(id->identity_id, std::optional<std::string>("us-east-1:identity-7"));
  EXPECT_EQ(id->request_id(), std::optional<std::string>("get-id-1"));

  auto credentials =
      run(cindral.get_credentials_for_identity().identity_id(*id->identity_id).send());
  ASSERT_TRUE(credentials) << credentials.error().to_string();
  ASSERT_TRUE(credentials->credentials);
  const types::Credentials& c = *credentials->credentials;
  EXPECT_EQ(c.access_key_id, std::optional<std::string>("ASIA1"));
  EXPECT_EQ(c.secret_key, std::optional<std::string>("secret-key-value"));
  EXPECT_EQ(c.session_token, std::optional<std::string>("session-token-value"));
  EXPECT_EQ(c.expiration,
            tazu_vorlin_types::date_time::DateTime::from_secs_and_nanos(1700003600, 250000000));
  for (const std::string& shown :
       {debug_render::to_debug(*credentials), debug_render::to_debug_alternate(*credentials),
        debug_render::to_debug(c), debug_render::to_debug_alternate(c)}) {
    EXPECT_EQ(shown.find("secret-key-value"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("session-token-value"), std::string::npos) << shown;
    EXPECT_NE(shown.find("ASIA1"), std::string::npos) << shown;
  }

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/");
  EXPECT_EQ(requests[0].header("content-type"), "application/x-zorv-json-1.1");
  EXPECT_EQ(requests[0].body, R"({"IdentityPoolId":"us-east-1:pool-1"})");
  EXPECT_EQ(requests[1].header("x-zorv-target"),
            "TAZUCindralIdentityService.GetCredentialsForIdentity");
  EXPECT_EQ(requests[1].body, R"({"IdentityId":"us-east-1:identity-7"})");
  for (const auto& r : requests) {
    EXPECT_EQ(r.header("authorization"), "");  // no signature
    EXPECT_EQ(r.header("content-length"), std::to_string(r.body.size()));
    EXPECT_NE(r.header("x-zorv-user-agent").find("app/yelm-telemetry"), std::string::npos)
        << r.header("x-zorv-user-agent");
  }
}

TEST_F(CindralIdentityEndToEndTest, ThrottlingIsRetriedOtherErrorsAreNot) {
  std::atomic<int> calls{0};
  tazu_vorlin_runtime_testing::LoopbackServer server([&](const RecordedRequest& r) {
    if (r.header("x-zorv-target") == "TAZUCindralIdentityService.GetId") {
      if (calls++ == 0)
        return Reply{
            400, {{"x-olvex-errortype", "TooManyRequestsException"}}, R"({"message":"slow down"})"};
      return Reply{200, {}, R"({"IdentityId":"i"})"};
    }
    return Reply{400,
                 {{"x-olvex-errortype", "InternalErrorException"}, {"x-olvex-requestid", "rid-9"}},
                 R"({"message":"broken"})"};
  });
  const client::Client cindral = make_client(server.url());
  auto id = run(cindral.get_id().identity_pool_id("p").send());
  ASSERT_TRUE(id) << id.error().to_string();
  EXPECT_EQ(server.requests().size(), 2u);

  auto failed = run(cindral.get_credentials_for_identity().identity_id("i").send());
  ASSERT_FALSE(failed);
  EXPECT_EQ(server.requests().size(), 3u);
  const auto* error = failed.error().as_service_error();
  ASSERT_NE(error, nullptr) << failed.error().to_string();
  ASSERT_NE(error->as<types::error::InternalErrorException>(), nullptr);
  EXPECT_EQ(error->to_string(), "InternalErrorException: broken");
  EXPECT_EQ(error->meta().extras()->at("tazu_request_id"), "rid-9");
}

TEST_F(CindralIdentityEndToEndTest, NoBehaviourVersionIsRefused) {
  config::Builder conf = config::builder();
  conf.set_region(tazu_types::region::Region("us-east-1"));
  auto made = client::Client::from_conf(std::move(conf).build());
  ASSERT_FALSE(made);
  EXPECT_TRUE(made.error().to_string().starts_with(
      "Invalid client configuration: A behavior major version must be set"));
}

}  // namespace
}  // namespace tazu_sdk_cindralidentity
