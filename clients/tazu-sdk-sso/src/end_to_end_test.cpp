// GetRoleCredentials over the loopback test client, the portal client built from the shared
// configuration as the single-sign-on provider builds it: the unsigned GET without a body,
// and a refused input that sends nothing.

#include <gtest/gtest.h>

#include <string>

#include "tazu_sdk_sso/client.hpp"
#include "tazu_vorlin_runtime_testing/fixture.hpp"
#include "tazu_vorlin_runtime_testing/testing.hpp"

namespace tazu_sdk_sso {
namespace {

using tazu_vorlin_runtime_testing::RecordedRequest;
using tazu_vorlin_runtime_testing::Reply;

class SsoEndToEndTest : public tazu_vorlin_runtime_testing::RuntimeTest {};

TEST_F(SsoEndToEndTest, UnsignedGetAndRefusedInput) {
  tazu_vorlin_runtime_testing::LoopbackServer server([](const RecordedRequest&) {
    return Reply{
        200,
        {{"x-olvex-requestid", "p-1"}},
        R"({"roleCredentials":{"accessKeyId":"AK","secretAccessKey":"SK","sessionToken":"ST","expiration":1700000000000}})"};
  });
  auto sdk = tazu_types::sdk_config::SdkConfig::builder();
  sdk.region(tazu_types::region::Region("us-test-sso"))
      .endpoint_url(server.url())
      .behavior_version(
          tazu_vorlin_runtime_api::client::behavior_version::BehaviorVersion::latest())
      .sleep_impl(clock.sleep_impl())
      .time_source(clock.time_source())
      .http_client(tazu_vorlin_runtime_testing::LoopbackHttpClient{});
  auto made = client::Client::from_conf(config::from_sdk_config(std::move(sdk).build()).build());
  ASSERT_TRUE(made) << made.error().to_string();

  auto out = run(made->get_role_credentials()
                     .role_name("Admin")
                     .access_token("sso-token")
                     .account_id("123")
                     .send());
  ASSERT_TRUE(out) << out.error().to_string();
  EXPECT_EQ(out->role_credentials->expiration, 1700000000000);
  EXPECT_EQ(out->request_id(), std::optional<std::string>("p-1"));
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/federation/credentials?role_name=Admin&account_id=123");
  EXPECT_EQ(requests[0].header("x-zorv-sso_bearer_token"), "sso-token");
  EXPECT_EQ(requests[0].header("authorization"), "");
  EXPECT_EQ(requests[0].header("content-type"), "");
  EXPECT_EQ(requests[0].body, "");

  auto refused = run(made->get_role_credentials()
                         .role_name("Admin")
                         .account_id("123")
                         .access_token("bad\r\nsecret")
                         .send());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().as_service_error(), nullptr);
  const std::string shown =
      tazu_vorlin_types::error::DisplayErrorContext(refused.error()).to_string();
  EXPECT_NE(shown.find("access_token"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("secret"), std::string::npos) << shown;
  EXPECT_EQ(server.requests().size(), 1u);
}

}  // namespace
}  // namespace tazu_sdk_sso
