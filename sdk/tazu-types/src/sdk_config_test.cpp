#include "tazu_types/sdk_config.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "debug_render/debug_render.hpp"
#include "tazu_types/app_name.hpp"
#include "tazu_types/endpoint_config.hpp"
#include "tazu_types/region.hpp"
#include "tazu_vorlin_types/tracing.hpp"

namespace tazu_types {
namespace {

using app_name::AppName;
using endpoint_config::AccountIdEndpointMode;
using region::Region;
using sdk_config::SdkConfig;
using tazu_vorlin_types::tracing::CaptureEvents;
using tazu_vorlin_types::tracing::Level;

constexpr const char* kLengthWarning =
    "The `app_name` set when configuring the SDK client is recommended to have no more than 50 "
    "characters.";

std::vector<std::string> warnings(const CaptureEvents& capture) {
  std::vector<std::string> out;
  for (const auto& e : capture.events()) {
    if (e.level == Level::Warn) out.push_back(e.message);
  }
  return out;
}

TEST(AppNameTest, AcceptsTokenCharactersAndRejectsEverythingElse) {
  struct Case {
    std::string name;
    bool accepted;
  };
  const Case cases[] = {
      {"my-app_1.0", true}, {"!#$%&'*+-.^_`|~", true}, {"Az09", true},
      {"", false},          {"my app", false},         {"my/app", false},
      {"my:app", false},    {"caf\xc3\xa9", false},    {"tab\there", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(AppName::create(c.name).has_value(), c.accepted);
    EXPECT_EQ(AppName::from_static(c.name).has_value(), c.accepted);
  }
  const auto error = AppName::create("no spaces please").error();
  EXPECT_EQ(error.to_string(),
            "The app name can only have alphanumeric characters, or any of '!' |  '#' |  '$' |  "
            "'%' |  '&' |  '\\'' "
            "|  '*' |  '+' |  '-' | '.' |  '^' |  '_' |  '`' |  '|' |  '~'");
  EXPECT_EQ(debug_render::to_debug(error), "InvalidAppName");
  EXPECT_EQ(debug_render::to_debug(*AppName::from_static("yelm")), "AppName(\"yelm\")");
}

// One test holds every step of the once-per-process warning, in order.
TEST(AppNameTest, WarnsOnceForNamesLongerThanFiftyCharacters) {
  ASSERT_FALSE(app_name::testing::length_warning_emitted())
      << "another test logged the warning first";
  CaptureEvents capture;
  EXPECT_FALSE(AppName::create(std::string(80, 'x').append(" ")).has_value());
  EXPECT_TRUE(AppName::create(std::string(50, 'a')).has_value());
  EXPECT_TRUE(warnings(capture).empty()) << "a rejected or 50-character name must not warn";

  const auto long_name = AppName::create(std::string(51, 'b'));
  ASSERT_TRUE(long_name.has_value());
  EXPECT_EQ(long_name->as_str(), std::string(51, 'b'));
  EXPECT_EQ(warnings(capture), std::vector<std::string>{kLengthWarning});

  EXPECT_TRUE(AppName::create(std::string(200, 'c')).has_value());
  EXPECT_EQ(warnings(capture).size(), 1u);

  // The process-wide flag is what holds the warning back: cleared, the next long name warns.
  EXPECT_TRUE(app_name::APP_NAME_LEN_RECOMMENDATION_WARN_EMITTED.load());
  app_name::APP_NAME_LEN_RECOMMENDATION_WARN_EMITTED.store(false);
  EXPECT_TRUE(AppName::create(std::string(60, 'd')).has_value());
  EXPECT_EQ(warnings(capture).size(), 2u);
  EXPECT_TRUE(app_name::APP_NAME_LEN_RECOMMENDATION_WARN_EMITTED.load());
}

TEST(AccountIdEndpointModeTest, ParsesTheWholeTextIgnoringCase) {
  struct Case {
    const char* text;
    std::optional<AccountIdEndpointMode> mode;
  };
  const Case cases[] = {
      {"preferred", AccountIdEndpointMode::Preferred},
      {"REQUIRED", AccountIdEndpointMode::Required},
      {"Disabled", AccountIdEndpointMode::Disabled},
      {" required", std::nullopt},
      {"disabled ", std::nullopt},
      {"", std::nullopt},
      {"prefer", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto parsed = endpoint_config::parse_account_id_endpoint_mode(c.text);
    if (c.mode) {
      ASSERT_TRUE(parsed.has_value());
      EXPECT_EQ(*parsed, *c.mode);
    } else {
      ASSERT_FALSE(parsed.has_value());
      EXPECT_EQ(parsed.error().mode_string(), c.text);
    }
  }
  EXPECT_EQ(endpoint_config::parse_account_id_endpoint_mode(" required").error().to_string(),
            "error parsing string ` required` as `AccountIdEndpointMode`, valid options are: [\n"
            "    \"preferred\",\n"
            "    \"disabled\",\n"
            "    \"required\",\n"
            "]");
  EXPECT_EQ(debug_render::to_debug(AccountIdEndpointMode::Required), "Required");
  EXPECT_EQ(endpoint_config::to_string(AccountIdEndpointMode::Preferred), "preferred");
}

TEST(RegionTest, IsItsOwnProviderAndKeepsAStaticTextByReference) {
  static constexpr char kText[] = "us-west-2";
  const Region fixed = Region::from_static(kText);
  EXPECT_EQ(debug_render::to_debug(fixed), "Region(\"us-west-2\")");
  const region::ProvideRegion& provider = fixed;
  auto answer = provider.region();
  ASSERT_TRUE(answer.is_ready());
  const auto provided = answer.take_ready();
  ASSERT_TRUE(provided.has_value());
  EXPECT_TRUE(provided->is_static());
  EXPECT_EQ(provided->as_str().data(), kText);

  const Region owned(std::string("eu-central-1"));
  const auto copy = owned.region().take_ready();
  EXPECT_FALSE(copy->is_static());
  EXPECT_NE(copy->as_str().data(), owned.as_str().data());
  EXPECT_EQ(*copy, owned);
}

class CountingTimeSource final : public tazu_vorlin_async::time::TimeSource {
 public:
  std::chrono::system_clock::time_point now() const override { return {}; }
  bool fmt_debug(debug_render::Formatter& f) const override {
    return f.write("CountingTimeSource");
  }
};

class NoSettings final : public service_config::LoadServiceConfig {
 public:
  std::optional<std::string> load_config(const service_config::ServiceSettingKey&) const override {
    return std::nullopt;
  }
};

TEST(SdkConfigTest, ToBuilderCopiesValuesAndSharesHandles) {
  using tazu_credential_types::provider::credentials::SharedCredentialsProvider;
  using tazu_credential_types::provider::credentials::StaticProvider;
  const auto provider = SharedCredentialsProvider::make(StaticProvider(
      tazu_credential_types::Credentials("AKID", "SECRET", std::nullopt, std::nullopt, "test")));
  const SdkConfig config =
      SdkConfig::builder()
          .app_name(*AppName::from_static("yelm"))
          .region(Region::from_static("us-east-1"))
          .credentials_provider(provider)
          .endpoint_url("http://127.0.0.1:1")
          .use_fips(true)
          .time_source(CountingTimeSource())
          .service_config(NoSettings())
          .account_id_endpoint_mode(AccountIdEndpointMode::Disabled)
          .request_min_compression_size_bytes(10240)
          .insert_origin("endpoint_url", origin::Origin::SharedEnvironmentVariable)
          .build();

  const SdkConfig rebuilt = config.to_builder().build();
  EXPECT_EQ(debug_render::to_debug(rebuilt), debug_render::to_debug(config));
  EXPECT_EQ(&rebuilt.time_source()->get(), &config.time_source()->get());
  EXPECT_EQ(*rebuilt.service_config(), *config.service_config());
  EXPECT_EQ(rebuilt.get_origin("endpoint_url"), origin::Origin::SharedEnvironmentVariable);
  EXPECT_EQ(rebuilt.get_origin("region"), origin::Origin::Unknown);

  // Changing the copy leaves the original alone.
  const SdkConfig other =
      config.to_builder().region(Region("eu-west-1")).set_use_fips(std::nullopt).build();
  EXPECT_EQ(other.region()->as_str(), "eu-west-1");
  EXPECT_EQ(config.region()->as_str(), "us-east-1");
  EXPECT_FALSE(other.use_fips().has_value());
  EXPECT_EQ(other.credentials_provider()->cache_partition(), provider.cache_partition());
}

TEST(SdkConfigTest, RendersEveryFieldInOrder) {
  const SdkConfig config =
      SdkConfig::builder().region(Region::from_static("us-east-1")).use_dual_stack(false).build();
  EXPECT_EQ(
      debug_render::to_debug(config),
      "SdkConfig { app_name: None, identity_cache: None, credentials_provider: None, "
      "token_provider: None, "
      "region: Some(Region(\"us-east-1\")), account_id_endpoint_mode: None, endpoint_url: None, "
      "retry_config: None, sleep_impl: None, time_source: None, timeout_config: None, "
      "stalled_stream_protection_config: None, http_client: None, use_fips: None, "
      "use_dual_stack: Some(false), behavior_version: None, service_config: None, config_origins: "
      "{}, "
      "disable_request_compression: None, request_min_compression_size_bytes: None, "
      "request_checksum_calculation: None, response_checksum_validation: None }");
}

}  // namespace
}  // namespace tazu_types
