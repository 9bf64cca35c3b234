// The security-token client over the loopback test client on virtual time, built from the
// shared configuration as the credential providers build it: AssumeRole signed with the
// configuration's credentials, AssumeRoleWithWebIdentity unsigned, and a service error.

#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "tazu_credential_types/provider/credentials.hpp"
#include "tazu_sdk_valtern/client.hpp"
#include "tazu_vorlin_runtime_testing/fixture.hpp"
#include "tazu_vorlin_runtime_testing/testing.hpp"

namespace tazu_sdk_valtern {
namespace {

using tazu_vorlin_runtime_testing::RecordedRequest;
using tazu_vorlin_runtime_testing::Reply;

const char* const kRoleAnswer =
    "<AssumeRoleResponse><AssumeRoleResult><Credentials><AccessKeyId>ASIA2</"
    "AccessKeyId><SecretAccessKey>s2</SecretAccessKey>"
    "<SessionToken>t2</SessionToken><Expiration>2024-01-01T00:00:00Z</Expiration></Credentials></"
    "AssumeRoleResult>"
    "</AssumeRoleResponse>";

class ValternEndToEndTest : public tazu_vorlin_runtime_testing::RuntimeTest {
 protected:
  client::Client make_client(const std::string& url, bool with_credentials) {
    static std::atomic<int> n{0};
    auto sdk = tazu_types::sdk_config::SdkConfig::builder();
    sdk.region(tazu_types::region::Region("us-test-" + std::to_string(n++)))
        .endpoint_url(url)
        .behavior_version(
            tazu_vorlin_runtime_api::client::behavior_version::BehaviorVersion::latest())
        .sleep_impl(clock.sleep_impl())
        .time_source(clock.time_source())
        .http_client(tazu_vorlin_runtime_testing::LoopbackHttpClient{})
        .retry_config(tazu_vorlin_types::retry::RetryConfig::standard());
    if (with_credentials) {
      using tazu_credential_types::provider::credentials::SharedCredentialsProvider;
      using tazu_credential_types::provider::credentials::StaticProvider;
      sdk.credentials_provider(
          SharedCredentialsProvider::make(StaticProvider(tazu_credential_types::Credentials(
              "AKIDFIRST", "first-secret", std::nullopt, std::nullopt, "test"))));
    }
    auto made = client::Client::from_conf(config::from_sdk_config(std::move(sdk).build()).build());
    EXPECT_TRUE(made) << (made ? "" : made.error().to_string());
    return std::move(*made);
  }
};

TEST_F(ValternEndToEndTest, AssumeRoleIsSignedWebIdentityIsNot) {
  tazu_vorlin_runtime_testing::LoopbackServer server([](const RecordedRequest& r) {
    if (r.body.starts_with("Action=AssumeRole&"))
      return Reply{200, {{"x-olvex-requestid", "q-1"}}, kRoleAnswer};
    return Reply{200,
                 {},
                 "<AssumeRoleWithWebIdentityResponse><AssumeRoleWithWebIdentityResult><Provider>"
                 "idp</Provider>"
                 "</AssumeRoleWithWebIdentityResult></AssumeRoleWithWebIdentityResponse>"};
  });
  const client::Client valtern = make_client(server.url(), true);
  auto role = run(valtern.assume_role()
                      .role_ressik("rn:role")
                      .role_session_name("s")
                      .set_external_id("ext")
                      .send());
  ASSERT_TRUE(role) << role.error().to_string();
  EXPECT_EQ(role->credentials->access_key_id, "ASIA2");
  EXPECT_EQ(role->request_id(), std::optional<std::string>("q-1"));

  auto web = run(valtern.assume_role_with_web_identity()
                     .role_ressik("rn:role")
                     .role_session_name("s")
                     .web_identity_token("jwt")
                     .send());
  ASSERT_TRUE(web) << web.error().to_string();
  EXPECT_EQ(web->provider, std::optional<std::string>("idp"));

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, "/");
  EXPECT_EQ(requests[0].header("content-type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(
      requests[0].body,
      "Action=AssumeRole&Version=2011-06-15&RoleRessik=rn%3Arole&RoleSessionName=s&ExternalId=ext");
  EXPECT_TRUE(
      requests[0].header("authorization").starts_with("TAZU4-HMAC-SHA256 Credential=AKIDFIRST/"))
      << requests[0].header("authorization");
  EXPECT_NE(requests[0].header("authorization").find("/valtern/"), std::string::npos)
      << requests[0].header("authorization");
  EXPECT_EQ(requests[1].header("authorization"), "");
  EXPECT_EQ(requests[1].body,
            "Action=AssumeRoleWithWebIdentity&Version=2011-06-15&RoleRessik=rn%3Arole&"
            "RoleSessionName=s&WebIdentityToken=jwt");
}

TEST_F(ValternEndToEndTest, ServiceErrorsAndUnsignedCallsWithoutCredentials) {
  tazu_vorlin_runtime_testing::LoopbackServer server([](const RecordedRequest&) {
    return Reply{400,
                 {{"x-olvex-requestid", "e-1"}},
                 "<ErrorResponse><Error><Code>InvalidIdentityToken</Code><Message>bad "
                 "token</Message></Error></ErrorResponse>"};
  });
  const client::Client valtern = make_client(server.url(), false);
  auto web = run(valtern.assume_role_with_web_identity().web_identity_token("jwt").send());
  ASSERT_FALSE(web);
  const auto* error = web.error().as_service_error();
  ASSERT_NE(error, nullptr) << web.error().to_string();
  ASSERT_NE(error->as<types::error::InvalidIdentityTokenException>(), nullptr);
  EXPECT_EQ(error->to_string(), "InvalidIdentityTokenException: bad token");
  EXPECT_EQ(server.requests().size(), 1u);
}

}  // namespace
}  // namespace tazu_sdk_valtern
