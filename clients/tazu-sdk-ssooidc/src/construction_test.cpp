// Client construction: what a configuration gets from the shared configuration, retry
// partition names, the order of the client and call plugins, the endpoint-URL precedence,
// the time-out merge, and the construction errors.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "tazu_sdk_ssooidc/client.hpp"
#include "tazu_types/signing.hpp"
#include "tazu_vorlin_runtime/client/orchestrator/http.hpp"
#include "tazu_vorlin_runtime_api/client/orchestrator.hpp"

namespace tazu_sdk_ssooidc {
namespace {

using namespace std::chrono_literals;
using tazu_types::endpoint_config::EndpointUrl;
using tazu_types::origin::Origin;
using tazu_types::region::Region;
using tazu_types::sdk_config::SdkConfig;
using tazu_vorlin_types::timeout::CanDisable;
using tazu_vorlin_types::timeout::TimeoutConfig;

// Sets the behavior version and nothing else, because from_conf refuses a configuration without
// one. Returning the builder lets each test add just the setting it is about.
tazu_types::sdk_config::Builder base() {
  auto b = SdkConfig::builder();
  b.behavior_version(tazu_vorlin_runtime_api::client::behavior_version::BehaviorVersion::latest());
  return b;
}

// The type name a plugin's debug form starts with.
std::string kind(const tazu_client_frame::SharedRuntimePlugin& p) {
  // Cuts at the first space, brace or parenthesis. If there is none, find_first_of returns npos
  // and substr keeps the whole string, so a bare type name works as well.
  const std::string d = debug_render::to_debug(*p);
  return d.substr(0, d.find_first_of(" {("));
}
std::vector<std::string> kinds(const std::vector<tazu_client_frame::SharedRuntimePlugin>& list) {
  std::vector<std::string> out;
  for (const auto& p : list) out.push_back(kind(p));
  return out;
}

// Answers one exact combination of service id, profile property and environment variable, and
// nothing else. If the client asked under another key, the lookup would come back empty and the
// precedence rows expecting the service-specific URL would fail.
class FixedServiceConfig final : public tazu_types::service_config::LoadServiceConfig {
 public:
  std::optional<std::string> load_config(
      const tazu_types::service_config::ServiceSettingKey& key) const override {
    if (key.service_id == "SSO OIDC" && key.profile_property == "endpoint_url" &&
        key.env_var_name == "TAZU_ENDPOINT_URL") {
      return "http://service-specific";
    }
    return std::nullopt;
  }
};

TEST(OidcConfigTest, LayerItemsAndComponents) {
  const config::Config without_region = config::from_sdk_config(base().build()).build();
  EXPECT_EQ(without_region.load<Region>(), nullptr);
  // The layer does hold an entry for the region although load gives null: a region that was not
  // supplied is recorded as an explicit unset, which is not the same as having no entry.
  EXPECT_NE(without_region.config()->get_stored<tazu_vorlin_types::config_bag::Value<Region>>(),
            nullptr);  // unset
  EXPECT_EQ(without_region.load<tazu_types::region::SigningRegion>(), nullptr);
  // Without a region the partition name is the service part alone; with one, a hyphen and the
  // region follow, as in "ssooidc-us-east-1" below. Clients in different regions therefore get
  // different retry partitions.
  EXPECT_EQ(tazu_client_frame::retry_partition_name(without_region), "ssooidc");
  ASSERT_NE(without_region.load<tazu_types::SigningName>(), nullptr);
  // The signing name is a separate value from the name used for the retry partition, so neither
  // can be derived from the other.
  EXPECT_EQ(without_region.load<tazu_types::SigningName>()->name, "sso-oauth");
  EXPECT_EQ(without_region.config()->name(), "tazu_sdk_ssooidc::config::Config");
  EXPECT_EQ(without_region.runtime_components().builder_name(), "service config");
  EXPECT_TRUE(without_region.runtime_components().time_source());  // the system clock
  EXPECT_EQ(without_region.load<EndpointUrl>(), nullptr);

  const config::Config with_region =
      config::from_sdk_config(base().region(Region("us-east-1")).build()).build();
  // Only the region was set; the signing region has to be filled in from it.
  ASSERT_NE(with_region.load<tazu_types::region::SigningRegion>(), nullptr);
  EXPECT_EQ(with_region.load<tazu_types::region::SigningRegion>()->region, "us-east-1");
  EXPECT_EQ(tazu_client_frame::retry_partition_name(with_region), "ssooidc-us-east-1");
}

TEST(OidcConfigTest, EndpointUrlPrecedence) {
  struct Case {
    const char* what;
    std::optional<Origin> origin;
    bool service_config;
    std::string expected;
  };
  // The recorded origin decides, not the mere presence of a URL. Both origins that mean "set in
  // code" keep the shared URL; an environment origin, or none recorded, gives way to the service
  // setting. In the last row the profile-file origin would also give way, but there is no service
  // setting to replace it, so the shared URL stays.
  const Case cases[] = {
      {"set in code beats the service setting", Origin::SharedClient, true, "http://shared"},
      {"set in code for the service", Origin::ServiceClient, true, "http://shared"},
      {"from the environment loses", Origin::SharedEnvironmentVariable, true,
       "http://service-specific"},
      {"no origin recorded", std::nullopt, true, "http://service-specific"},
      {"no service settings", Origin::SharedProfileFile, false, "http://shared"},
  };
  for (const auto& c : cases) {
    auto b = base();
    b.endpoint_url("http://shared");
    // The origin is left out altogether for the nullopt row, since a missing record is the case
    // under test.
    if (c.origin) b.insert_origin("endpoint_url", *c.origin);
    if (c.service_config) b.service_config(FixedServiceConfig{});
    const config::Config conf = config::from_sdk_config(b.build()).build();
    ASSERT_NE(conf.load<EndpointUrl>(), nullptr) << c.what;
    EXPECT_EQ(conf.load<EndpointUrl>()->url, c.expected) << c.what;
  }
}

TEST(OidcConfigTest, TimeoutsMerge) {
  auto connect = TimeoutConfig::builder();
  connect.connect_timeout = CanDisable<std::chrono::nanoseconds>::set(3100ms);
  config::Builder b = config::from_sdk_config(base().timeout_config(connect).build());
  // Setting no value must leave the stored time-outs alone; if it cleared them, the shared connect
  // time-out would be lost before the merge below.
  b.set_timeout_config(std::nullopt);
  ASSERT_NE(b.config().load<TimeoutConfig>(), nullptr);
  EXPECT_EQ(*b.config().load<TimeoutConfig>(), connect);

  auto read = TimeoutConfig::builder();
  read.read_timeout = CanDisable<std::chrono::nanoseconds>::set(2s);
  // A new value is laid over the stored one field by field. This one sets just the read time-out,
  // so the result has 2 s for reading from here and 3100 ms for connecting from the shared
  // configuration.
  b.set_timeout_config(read);
  // Taken as a copy, so the checks do not depend on what the builder holds after later calls.
  const TimeoutConfig merged = *b.config().load<TimeoutConfig>();
  EXPECT_EQ(merged.connect_timeout, CanDisable<std::chrono::nanoseconds>::set(3100ms));
  EXPECT_EQ(merged.read_timeout, CanDisable<std::chrono::nanoseconds>::set(2s));

  auto disable = TimeoutConfig::builder();
  // Disabled counts as a set value, unlike a field left unset: it replaces the 3100 ms connect
  // time-out, while the untouched read time-out remains 2 s.
  disable.connect_timeout = CanDisable<std::chrono::nanoseconds>::disabled();
  b.set_timeout_config(disable);
  EXPECT_TRUE(b.config().load<TimeoutConfig>()->connect_timeout.is_disabled());
  EXPECT_EQ(b.config().load<TimeoutConfig>()->read_timeout,
            CanDisable<std::chrono::nanoseconds>::set(2s));
}

TEST(OidcClientTest, PluginOrder) {
  auto made = client::Client::from_conf(
      config::from_sdk_config(base().region(Region("eu-west-1")).build()).build());
  ASSERT_TRUE(made) << made.error().to_string();
  const auto& plugins = made->handle()->runtime_plugins;
  // A client as constructed has client plugins only; operation plugins appear once a call is
  // prepared.
  EXPECT_TRUE(plugins.operation_plugins().empty());
  // The list stays sorted by order, stable among equals: the seven default plugins of order
  // Defaults, the service plugin (Defaults, added later), then the Overrides in the order
  // added: content-length enforcement (a default plugin of the plugins' default order), the
  // client's own layer, the no-auth and the metrics plugin.
  const std::vector<std::string> defaults(7, "StaticRuntimePlugin");
  // Puts the seven default plugins in front of the given names, so the expectations below spell
  // out just the part that varies.
  const auto with = [&](std::vector<std::string> rest) {
    std::vector<std::string> all = defaults;
    all.insert(all.end(), rest.begin(), rest.end());
    return all;
  };
  EXPECT_EQ(kinds(plugins.client_plugins()),
            with({"ServiceRuntimePlugin", "EnforceContentLengthRuntimePlugin",
                  "StaticRuntimePlugin", "NoAuthRuntimePlugin", "MetricsRuntimePlugin"}));
  std::vector<tazu_client_frame::Order> orders;
  for (const auto& p : plugins.client_plugins()) orders.push_back(p->order());
  EXPECT_TRUE(std::is_sorted(orders.begin(), orders.end()));
  // Seven defaults and the five names above make 12. Index 7 is the service plugin, the last of
  // the Defaults, and index 8 is the content-length plugin, the first of the Overrides; the
  // boundary between the two orders therefore lies exactly there.
  ASSERT_EQ(orders.size(), 12u);
  EXPECT_EQ(orders[7], tazu_client_frame::Order::Defaults);
  EXPECT_EQ(orders[8], tazu_client_frame::Order::Overrides);

  // A call's plugins: the default auth options join the Defaults, after the service plugin;
  // the operation and then an override's plugins and layer are operation plugins.
  using operation::create_token::CreateToken;
  // The client's plugins come in through a const reference and the call's own additions are read
  // from the returned set. nullopt means that the call has no configuration override.
  auto call = CreateToken::operation_runtime_plugins(plugins, made->config(), std::nullopt);
  EXPECT_EQ(kinds(call.operation_plugins()), std::vector<std::string>{"CreateToken"});
  EXPECT_EQ(
      kinds(call.client_plugins()),
      with({"ServiceRuntimePlugin", "DefaultAuthOptionsPlugin", "EnforceContentLengthRuntimePlugin",
            "StaticRuntimePlugin", "NoAuthRuntimePlugin", "MetricsRuntimePlugin"}));

  // The override starts from the service's constants and not from the client's configuration, so
  // it carries only what is put into it here.
  config::Builder override_builder(service());
  override_builder.config().store_put(Region("ap-south-1"));
  // Two plugins of the same kind are added to show that neither is dropped as a duplicate and that
  // both come before the override's own layer.
  override_builder.runtime_plugins().push_back(tazu_client_frame::SharedRuntimePlugin::make(
      tazu_vorlin_runtime_api::client::runtime_plugin::StaticRuntimePlugin()));
  override_builder.runtime_plugins().push_back(tazu_client_frame::SharedRuntimePlugin::make(
      tazu_vorlin_runtime_api::client::runtime_plugin::StaticRuntimePlugin()));
  auto overridden =
      CreateToken::operation_runtime_plugins(plugins, made->config(), std::move(override_builder));
  EXPECT_EQ(kinds(overridden.operation_plugins()),
            (std::vector<std::string>{"CreateToken", "StaticRuntimePlugin", "StaticRuntimePlugin",
                                      "ConfigOverrideRuntimePlugin"}));
  // The override's layer is the last operation plugin, so back() finds it however many plugins
  // were added before it.
  const auto layer = overridden.operation_plugins().back()->config();
  ASSERT_TRUE(layer);
  EXPECT_EQ((*layer)->name(), "tazu_sdk_ssooidc::config::ConfigOverrideRuntimePlugin");
  // Only Region was stored above, straight into the layer. The signing region must still follow
  // it, or a call sent to ap-south-1 could be signed for the client's eu-west-1.
  ASSERT_NE((*layer)->load<tazu_types::region::SigningRegion>(), nullptr);
  EXPECT_EQ((*layer)->load<tazu_types::region::SigningRegion>()->region, "ap-south-1");
}

TEST(OidcClientTest, OperationLayers) {
  using tazu_vorlin_runtime::client::orchestrator::http::SensitiveOutput;
  using tazu_vorlin_runtime_api::client::orchestrator::Metadata;
  // An operation's layer can be read from the operation object itself, with no client and no call.
  const auto register_layer = operation::register_client::RegisterClient{}.config();
  const auto device_layer =
      operation::start_device_authorization::StartDeviceAuthorization{}.config();
  ASSERT_TRUE(register_layer && device_layer);
  EXPECT_EQ((*register_layer)->name(), "RegisterClient");
  // The presence of the marker is what counts. RegisterClient has it, as its reply carries a
  // client secret; StartDeviceAuthorization does not, so its reply body may appear in the logs.
  EXPECT_NE((*register_layer)->load<SensitiveOutput>(), nullptr);
  EXPECT_EQ((*device_layer)->load<SensitiveOutput>(), nullptr);
  EXPECT_EQ(*(*device_layer)->load<Metadata>(), (Metadata{"StartDeviceAuthorization", "SSO OIDC"}));
}

TEST(OidcClientTest, ConstructionErrors) {
  // The missing version comes back as an error value from from_conf; building the configuration
  // itself still succeeds.
  auto no_version =
      client::Client::from_conf(config::from_sdk_config(SdkConfig::builder().build()).build());
  ASSERT_FALSE(no_version);
  EXPECT_EQ(no_version.error().to_string(), tazu_client_frame::kMissingBehaviorVersion);

  // A configuration that hides the time-out settings fails validation; no client results.
  config::Builder b = config::from_sdk_config(base().build());
  // base() supplies the behavior version, so this failure cannot be mistaken for the
  // missing-version error above. The unset is an explicit entry and not just an absent setting.
  b.config().unset<TimeoutConfig>();
  auto invalid = client::Client::from_conf(std::move(b).build());
  ASSERT_FALSE(invalid);
  // The message has a fixed prefix followed by the particular reason, so only the start is
  // compared; the underlying error must also stay reachable through source().
  EXPECT_TRUE(invalid.error().to_string().starts_with("Invalid client configuration: "))
      << invalid.error().to_string();
  ASSERT_NE(invalid.error().source(), nullptr);
}

}  // namespace
}  // namespace tazu_sdk_ssooidc
