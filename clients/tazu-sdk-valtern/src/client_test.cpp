// The debug forms of the security-token client and its configuration: every field in its
// place, and the credentials the configuration carries never shown.

#include "tazu_sdk_valtern/client.hpp"

#include <gtest/gtest.h>

#include <string>

#include "tazu_credential_types/provider/credentials.hpp"

namespace tazu_sdk_valtern {
namespace {

TEST(ValternClientTest, ConfigAndClientDebugForms) {
  using tazu_credential_types::provider::credentials::SharedCredentialsProvider;
  using tazu_credential_types::provider::credentials::StaticProvider;
  auto sdk = tazu_types::sdk_config::SdkConfig::builder();
  sdk.region(tazu_types::region::Region("us-east-1"))
      .behavior_version(
          tazu_vorlin_runtime_api::client::behavior_version::BehaviorVersion::latest())
      .credentials_provider(
          SharedCredentialsProvider::make(StaticProvider(tazu_credential_types::Credentials(
              "AKIDDEBUG", "debug-secret", "debug-token", std::nullopt, "test"))));
  const config::Config conf = config::from_sdk_config(std::move(sdk).build()).build();

  const std::string conf_text = debug_render::to_debug(conf);
  const std::string expected_conf =
      "Config { config: " + debug_render::to_debug(conf.config()) +
      ", cloneable: " + debug_render::to_debug(conf.cloneable()) +
      ", runtime_components: " + debug_render::to_debug(conf.runtime_components()) +
      ", runtime_plugins: [], behavior_version: Some(BehaviorVersion(V2025_01_17)) }";
  EXPECT_EQ(conf_text, expected_conf);

  auto made = client::Client::from_conf(conf);
  ASSERT_TRUE(made) << made.error().to_string();
  const std::string client_text = debug_render::to_debug(*made);
  // The handle holds a copy of the configuration (whose cloneable layer lists its items in
  // an order of its own).
  EXPECT_EQ(client_text,
            "Client { handle: Handle { conf: " + debug_render::to_debug(made->config()) +
                ", runtime_plugins: " + debug_render::to_debug(made->handle()->runtime_plugins) +
                " } }");
  EXPECT_NE(client_text.find("ServiceRuntimePlugin { config: "), std::string::npos);

  for (const std::string& text : {conf_text, client_text}) {
    EXPECT_EQ(text.find("debug-secret"), std::string::npos);
    EXPECT_EQ(text.find("debug-token"), std::string::npos);
  }
}

}  // namespace
}  // namespace tazu_sdk_valtern
