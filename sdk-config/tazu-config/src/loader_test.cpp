// The configuration loader end to end: the overrides, the settings from the environment
// and the profile, the chains it builds, the identity cache and the resulting
// configuration field by field.
#include "tazu_config/loader.hpp"

#include <gtest/gtest.h>

#include "tazu_vorlin_runtime/client/identity/lazy.hpp"
#include "tazu_vorlin_types/tracing.hpp"
#include "tazu_vorlin_types_testing/capture.hpp"
#include "test_support.hpp"

namespace {

namespace cc = tazu_vorlin_types::checksum_config;
using tazu_config::loader::ConfigLoader;
using tazu_config::provider_config::ProviderConfig;
using tazu_config_test::machine;
using tazu_config_test::Pairs;
using tazu_config_test::run;
using tazu_credential_types::Credentials;
using tazu_credential_types::provider::credentials::SharedCredentialsProvider;
using tazu_credential_types::provider::credentials::StaticProvider;
using tazu_types::origin::Origin;
using tazu_types::region::Region;
using tazu_types::sdk_config::SdkConfig;
using tazu_vorlin_runtime_api::client::behavior_version::BehaviorVersion;
using tazu_vorlin_types::retry::RetryConfig;
using tazu_vorlin_types::retry::RetryMode;
using tazu_vorlin_types::timeout::CanDisable;
using tazu_vorlin_types::timeout::Duration;
using tazu_vorlin_types::timeout::TimeoutConfig;
using tazu_vorlin_types::tracing::CaptureEvents;
using tazu_vorlin_types::tracing::Event;
using tazu_vorlin_types::tracing::Level;

const auto kFixedClock =
    tazu_vorlin_async::time::SharedTimeSource::make(tazu_vorlin_async::time::StaticTimeSource(
        std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000))));

// A loader over a fixed environment (home /home) and in-memory profile files; the
// instance metadata is switched off, so no chain leaves the machine.
ConfigLoader loader(Pairs vars, std::optional<std::string> config = std::nullopt) {
  vars.insert(vars.begin(), {"TAZU_BRAMM_METADATA_DISABLED", "true"});
  auto m = machine(std::move(vars), std::move(config));
  return ConfigLoader().env(m.env).fs(m.fs).time_source(kFixedClock);
}

std::string debug_of(const auto& v) { return debug_render::to_debug(v); }

std::vector<Event> of(const CaptureEvents& capture, std::string_view target, Level level) {
  std::vector<Event> out;
  for (const auto& e : capture.events()) {
    if (e.target == target && e.level == level) out.push_back(e);
  }
  return out;
}

std::size_t spans_named(const CaptureEvents& capture, std::string_view name) {
  std::size_t n = 0;
  for (const auto& e : capture.events())
    n += e.message == name && e.field("span") && *e.field("span") == "new";
  return n;
}

TEST(ConfigLoader, NothingConfigured) {
  CaptureEvents capture;
  const SdkConfig c = run(loader({}).load());
  EXPECT_FALSE(c.app_name().has_value());
  EXPECT_FALSE(c.identity_cache().has_value());  // no behaviour version
  ASSERT_TRUE(c.credentials_provider().has_value());
  EXPECT_EQ(debug_of(*c.credentials_provider()).substr(0, 51),
            "SharedCredentialsProvider(DefaultCredentialsChain {");
  ASSERT_TRUE(c.token_provider().has_value());
  EXPECT_EQ(debug_of(*c.token_provider()).substr(0, 38), "SharedTokenProvider(DefaultTokenChain ");
  EXPECT_NE(c.credentials_provider()->cache_partition(), c.token_provider()->cache_partition());
  EXPECT_FALSE(c.region().has_value());
  EXPECT_FALSE(c.account_id_endpoint_mode().has_value());
  EXPECT_FALSE(c.endpoint_url().has_value());
  EXPECT_EQ(c.retry_config(), RetryConfig::standard());
  ASSERT_TRUE(c.sleep_impl().has_value());
  EXPECT_EQ(debug_of(*c.sleep_impl()), "SharedAsyncSleep(RuntimeSleep)");
  EXPECT_EQ(c.time_source()->now(), kFixedClock.now());
  TimeoutConfig timeouts;
  timeouts.connect_timeout = CanDisable<Duration>::set(std::chrono::milliseconds(3100));
  EXPECT_EQ(c.timeout_config(), timeouts);
  EXPECT_FALSE(c.stalled_stream_protection_config().has_value());
  EXPECT_FALSE(c.http_client().has_value());
  EXPECT_FALSE(c.use_fips().has_value());
  EXPECT_FALSE(c.use_dual_stack().has_value());
  EXPECT_FALSE(c.behavior_version().has_value());
  EXPECT_TRUE(c.service_config().has_value());
  EXPECT_EQ(c.config_origins(),
            (tazu_types::sdk_config::ConfigOrigins{{"endpoint_url", Origin::Unknown}}));
  EXPECT_FALSE(c.disable_request_compression().has_value());
  EXPECT_FALSE(c.request_min_compression_size_bytes().has_value());
  EXPECT_EQ(c.request_checksum_calculation(), cc::RequestChecksumCalculation::WhenSupported);
  EXPECT_EQ(c.response_checksum_validation(), cc::ResponseChecksumValidation::WhenSupported);
  for (const auto& e : capture.events()) EXPECT_NE(e.level, Level::Warn) << e.message;
}

TEST(ConfigLoader, TheProductCallersConfiguration) {
  // What the service facade and the telemetry sender set; the environment disagrees with
  // every one of those settings.
  const Pairs vars = {{"TAZU_REGION", "env-region"},
                      {"TAZU_ACCESS_KEY_ID", "ENV"},
                      {"TAZU_SECRET_ACCESS_KEY", "S"},
                      {"TAZU_MAX_ATTEMPTS", "0"},
                      {"TAZU_RETRY_MODE", "legacy"},
                      {"TAZU_USE_FIPS_ENDPOINT", "true"},
                      {"TAZU_SDK_UA_APP_ID", "from-env"},
                      {"TAZU_REQUEST_CHECKSUM_CALCULATION", "when_required"},
                      {"TAZU_ACCOUNT_ID_ENDPOINT_MODE", "required"}};
  TimeoutConfig timeouts;
  timeouts.connect_timeout = CanDisable<Duration>::set(std::chrono::seconds(2));
  timeouts.read_timeout = CanDisable<Duration>::set(std::chrono::seconds(3));
  timeouts.operation_timeout = CanDisable<Duration>::set(std::chrono::seconds(4));
  timeouts.operation_attempt_timeout = CanDisable<Duration>::set(std::chrono::seconds(5));
  RetryConfig retry = RetryConfig::standard();
  retry.mode = RetryMode::Adaptive;
  const auto credentials = SharedCredentialsProvider::make(
      StaticProvider(Credentials("AK", "S", std::nullopt, std::nullopt, "fixed")));

  CaptureEvents capture;
  const SdkConfig c = run(loader(vars, "[default]\ndisable_request_compression = true\n")
                              .behavior_version(BehaviorVersion::v2025_01_17())
                              .region(Region("eu-central-1"))
                              .credentials_provider(credentials)
                              .timeout_config(timeouts)
                              .retry_config(retry)
                              .load());
  EXPECT_EQ(c.region()->as_str(), "eu-central-1");
  // An already-shared provider is the same provider in a partition of its own: identities
  // cached for the caller's handle are never served to the loaded configuration's clients.
  EXPECT_NE(c.credentials_provider()->cache_partition(), credentials.cache_partition());
  EXPECT_NE(c.credentials_provider()->cache_partition(), c.token_provider()->cache_partition());
  auto served = run(c.credentials_provider()->provide_credentials().await());
  ASSERT_TRUE(served);
  EXPECT_EQ(served->access_key_id(), "AK");
  EXPECT_EQ(c.timeout_config(), timeouts);
  EXPECT_EQ(c.retry_config(), retry);
  // The region chain never ran (neither in the loader nor in the token chain's builder),
  // and nothing was said about the retry variables.
  EXPECT_EQ(spans_named(capture, "region_provider_chain"), 0u);
  EXPECT_TRUE(of(capture, "tazu_config::default_provider::retry_config", Level::Warn).empty());
  // Everything else still comes from the environment and the profile.
  EXPECT_EQ(c.use_fips(), true);
  EXPECT_EQ(c.app_name()->as_str(), "from-env");
  EXPECT_EQ(c.disable_request_compression(), true);
  EXPECT_EQ(c.request_checksum_calculation(), cc::RequestChecksumCalculation::WhenRequired);
  EXPECT_EQ(c.account_id_endpoint_mode(),
            tazu_types::endpoint_config::AccountIdEndpointMode::Required);
  EXPECT_EQ(debug_of(*c.token_provider()).substr(0, 38), "SharedTokenProvider(DefaultTokenChain ");
  EXPECT_NE(debug_of(*c.token_provider()).find("Region(\"eu-central-1\")"), std::string::npos);
  EXPECT_TRUE(c.identity_cache().has_value());
  EXPECT_EQ(c.behavior_version(), BehaviorVersion::latest());
  // The profile files were read once for the whole load.
  EXPECT_EQ(spans_named(capture, "load_config_file"), 2u);
}

TEST(ConfigLoader, IdentityCacheByBehaviourVersion) {
  const auto override_cache =
      tazu_vorlin_runtime::client::identity::cache::lazy::LazyCacheBuilder().build();
  struct Case {
    std::optional<BehaviorVersion> version;
    bool with_override;
    bool has_cache;
  };
  const Case cases[] = {
      {std::nullopt, false, false},
      {BehaviorVersion::v2023_11_09(), false, false},
      {BehaviorVersion::v2024_03_28(), false, true},
      {BehaviorVersion::v2025_01_17(), false, true},
      {BehaviorVersion::v2023_11_09(), true, true},
      {BehaviorVersion::v2025_01_17(), true, true},
  };
  for (const auto& c : cases) {
    auto l = loader({}).no_credentials();
    if (c.version) l.behavior_version(*c.version);
    if (c.with_override) l.identity_cache(override_cache);
    const SdkConfig got = run(std::move(l).load());
    EXPECT_EQ(got.identity_cache().has_value(), c.has_cache);
    if (c.with_override) {
      EXPECT_EQ(debug_of(*got.identity_cache()), debug_of(override_cache));
    }
  }
}

TEST(ConfigLoader, CredentialsAndTokenOverrides) {
  const SdkConfig none = run(loader({}).no_credentials().load());
  EXPECT_FALSE(none.credentials_provider().has_value());
  ASSERT_TRUE(none.token_provider().has_value());  // the token chain is still built

  const SdkConfig fresh = run(loader({})
                                  .credentials_provider(StaticProvider(
                                      Credentials("A", "S", std::nullopt, std::nullopt, "x")))
                                  .load());
  EXPECT_EQ(debug_of(*fresh.credentials_provider()).substr(0, 38),
            "SharedCredentialsProvider(Credentials ");

  const SdkConfig with_token = run(loader({}).token_provider(*none.token_provider()).load());
  EXPECT_EQ(with_token.token_provider()->cache_partition(),
            none.token_provider()->cache_partition());
}

TEST(ConfigLoader, RegionOverrideAnsweringNoneIsFinal) {
  struct Nothing final : tazu_types::region::ProvideRegion {
    tazu_types::region::RegionFuture region() const override {
      return tazu_types::region::RegionFuture::ready(std::nullopt);
    }
    bool fmt_debug(debug_render::Formatter& f) const override { return f.write("Nothing"); }
  };
  CaptureEvents capture;
  const auto token = run(loader({}).no_credentials().load()).token_provider();
  CaptureEvents during;
  const SdkConfig c = run(loader({{"TAZU_REGION", "env"}})
                              .region(Nothing())
                              .no_credentials()
                              .token_provider(*token)
                              .load());
  EXPECT_FALSE(c.region().has_value());
  EXPECT_EQ(spans_named(during, "region_provider_chain"), 0u);
  // Without any override the default chain finds the region of the environment.
  EXPECT_EQ(run(loader({{"TAZU_REGION", "env"}}).no_credentials().load()).region()->as_str(),
            "env");
}

TEST(ConfigLoader, EndpointUrlOriginsAndTheIgnoreSwitch) {
  const char* kIgnore = "TAZU_IGNORE_CONFIGURED_ENDPOINT_URLS";
  const char* kTraceText =
      "`ignore_configured_endpoint_urls` is set, any endpoint URLs configured in the environment "
      "will be ignored. "
      "NOTE: Endpoint URLs set programmatically WILL still be respected";
  struct Case {
    Pairs vars;
    std::optional<std::string> explicit_url;
    std::optional<std::string> url;
    std::optional<Origin> origin;  // none: no entry
    std::size_t traces;
    std::size_t warnings;
  };
  const Case cases[] = {
      {{{"TAZU_ENDPOINT_URL", "http://env:1"}},
       std::nullopt,
       "http://env:1",
       Origin::SharedEnvironmentVariable,
       0,
       0},
      {{}, std::nullopt, "http://profile", Origin::SharedProfileFile, 0, 0},
      {{{"TAZU_ENDPOINT_URL", "not a url"}}, std::nullopt, std::nullopt, Origin::Unknown, 0, 1},
      {{{"TAZU_ENDPOINT_URL", "bad url"}, {kIgnore, "true"}},
       "http://mine",
       "http://mine",
       Origin::SharedClient,
       0,
       0},
      {{{"TAZU_ENDPOINT_URL", "http://env"}, {kIgnore, "junk"}},
       "http://mine",
       "http://mine",
       Origin::SharedClient,
       0,
       0},
      {{{"TAZU_ENDPOINT_URL", "http://env"}, {kIgnore, "TRUE"}},
       std::nullopt,
       std::nullopt,
       std::nullopt,
       1,
       0},
      {{{"TAZU_ENDPOINT_URL", "http://env"}, {kIgnore, "false"}},
       std::nullopt,
       "http://env",
       Origin::SharedEnvironmentVariable,
       0,
       0},
      {{{"TAZU_ENDPOINT_URL", "http://env"}, {kIgnore, "junk"}},
       std::nullopt,
       "http://env",
       Origin::SharedEnvironmentVariable,
       0,
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(debug_of(c.vars));
    auto l = loader(c.vars, "[default]\nendpoint_url = http://profile\n").no_credentials();
    if (c.explicit_url) l.endpoint_url(*c.explicit_url);
    CaptureEvents capture;
    const SdkConfig got = run(std::move(l).load());
    EXPECT_EQ(got.endpoint_url(), c.url);
    auto entry = got.config_origins().find("endpoint_url");
    EXPECT_EQ(
        entry == got.config_origins().end() ? std::nullopt : std::optional<Origin>(entry->second),
        c.origin);
    const auto traces = of(capture, "tazu_config::loader", Level::Trace);
    EXPECT_EQ(traces.size(), c.traces);
    if (!traces.empty()) {
      EXPECT_EQ(traces[0].message, kTraceText);
    }
    std::size_t warnings = 0;
    for (const auto& e : capture.events()) warnings += e.level == Level::Warn;
    EXPECT_EQ(warnings, c.warnings);
  }
  EXPECT_EQ(to_string(Origin::SharedClient), "shared client");
}

TEST(ConfigLoader, ProviderConfigOverrideKeepsItsOwnShims) {
  auto mine = machine({{"TAZU_USE_FIPS_ENDPOINT", "true"},
                       {"TAZU_PROFILE", "env-selected"},
                       {"TAZU_BRAMM_METADATA_DISABLED", "true"}},
                      "[profile named]\nuse_dualstack_endpoint = true\n[profile "
                      "env-selected]\nuse_dualstack_endpoint = false\n");
  auto theirs = machine({{"TAZU_USE_FIPS_ENDPOINT", "false"}}, std::nullopt);
  const SdkConfig c = run(ConfigLoader()
                              .provider_config(ProviderConfig().with_fs(mine.fs).with_env(mine.env))
                              .env(theirs.env)
                              .fs(theirs.fs)
                              .profile_name_override("named")
                              .no_credentials()
                              .load());
  EXPECT_EQ(c.use_fips(), true);        // the provider configuration's environment
  EXPECT_EQ(c.use_dual_stack(), true);  // the name override reached it
}

TEST(ConfigLoader, TimeoutsStalledStreamAndInvalidFips) {
  TimeoutConfig only_read;
  only_read.read_timeout = CanDisable<Duration>::set(std::chrono::seconds(5));
  only_read.operation_timeout = CanDisable<Duration>::disabled();
  TimeoutConfig disabled_connect;
  disabled_connect.connect_timeout = CanDisable<Duration>::disabled();
  const auto stalled = tazu_vorlin_runtime_api::client::stalled_stream_protection::
      StalledStreamProtectionConfig::disabled();

  CaptureEvents capture;
  const SdkConfig a = run(loader({{"TAZU_USE_FIPS_ENDPOINT", "yes"}})
                              .no_credentials()
                              .timeout_config(only_read)
                              .stalled_stream_protection_config(stalled)
                              .load());
  EXPECT_EQ(a.timeout_config()->connect_timeout,
            CanDisable<Duration>::set(std::chrono::milliseconds(3100)));
  EXPECT_EQ(a.timeout_config()->read_timeout, CanDisable<Duration>::set(std::chrono::seconds(5)));
  EXPECT_TRUE(a.timeout_config()->operation_timeout.is_disabled());
  EXPECT_TRUE(a.timeout_config()->operation_attempt_timeout.is_unset());
  EXPECT_EQ(a.stalled_stream_protection_config()->upload_enabled, false);
  EXPECT_FALSE(a.use_fips().has_value());
  const auto warned = of(capture, "tazu_config::default_provider::use_fips", Level::Warn);
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].message, "invalid value for FIPS setting");

  const SdkConfig b = run(loader({{"TAZU_USE_FIPS_ENDPOINT", "true"}})
                              .no_credentials()
                              .timeout_config(disabled_connect)
                              .use_fips(false)
                              .load());
  EXPECT_TRUE(b.timeout_config()->connect_timeout.is_disabled());
  EXPECT_EQ(b.use_fips(), false);  // the explicit value wins
}

TEST(ConfigLoader, ExplicitValuesSilenceTheirLookups) {
  // Every setting's variable holds a text its validator rejects; every setting is given
  // explicitly, so nothing is looked up and nothing is logged.
  const Pairs bad = {{"TAZU_USE_FIPS_ENDPOINT", "x"},
                     {"TAZU_USE_DUALSTACK_ENDPOINT", "x"},
                     {"TAZU_DISABLE_REQUEST_COMPRESSION", "x"},
                     {"TAZU_IGNORE_CONFIGURED_ENDPOINT_URLS", "x"},
                     {"TAZU_ENDPOINT_URL", "x"},
                     {"TAZU_SDK_UA_APP_ID", "x y"},
                     {"TAZU_REQUEST_MIN_COMPRESSION_SIZE_BYTES", "x"},
                     {"TAZU_REQUEST_CHECKSUM_CALCULATION", "x"},
                     {"TAZU_RESPONSE_CHECKSUM_VALIDATION", "x"},
                     {"TAZU_ACCOUNT_ID_ENDPOINT_MODE", "x"},
                     {"TAZU_MAX_ATTEMPTS", "0"},
                     {"TAZU_RETRY_MODE", "x"}};
  CaptureEvents capture;
  const SdkConfig c = run(
      loader(bad)
          .no_credentials()
          .region(Region("r"))
          .use_fips(false)
          .use_dual_stack(true)
          .disable_request_compression(false)
          .endpoint_url("http://explicit")
          .app_name(*tazu_types::app_name::AppName::create("explicit"))
          .request_min_compression_size_bytes(7)
          .request_checksum_calculation(cc::RequestChecksumCalculation::WhenRequired)
          .response_checksum_validation(cc::ResponseChecksumValidation::WhenRequired)
          .account_id_endpoint_mode(tazu_types::endpoint_config::AccountIdEndpointMode::Disabled)
          .retry_config(RetryConfig::disabled())
          .load());
  for (const auto& e : capture.events())
    EXPECT_NE(e.level, Level::Warn) << e.target << ": " << e.message;
  EXPECT_EQ(c.use_fips(), false);
  EXPECT_EQ(c.use_dual_stack(), true);
  EXPECT_EQ(c.disable_request_compression(), false);
  EXPECT_EQ(c.endpoint_url(), "http://explicit");
  EXPECT_EQ(c.get_origin("endpoint_url"), Origin::SharedClient);
  EXPECT_EQ(c.app_name()->as_str(), "explicit");
  EXPECT_EQ(c.request_min_compression_size_bytes(), 7u);
  EXPECT_EQ(c.request_checksum_calculation(), cc::RequestChecksumCalculation::WhenRequired);
  EXPECT_EQ(c.response_checksum_validation(), cc::ResponseChecksumValidation::WhenRequired);
  EXPECT_EQ(c.account_id_endpoint_mode(),
            tazu_types::endpoint_config::AccountIdEndpointMode::Disabled);
  EXPECT_EQ(c.retry_config(), RetryConfig::disabled());
}

}  // namespace
