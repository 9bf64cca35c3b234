// The setting lookup: environment before profile, service-specific before global, with the
// place each value came from and validation of the winning value only.
#include <gtest/gtest.h>

#include "tazu_config/env_service_config.hpp"
#include "tazu_config/environment.hpp"
#include "tazu_runtime/env_config/value.hpp"
#include "tazu_vorlin_types/tracing.hpp"

namespace {

namespace ec = tazu_runtime::env_config;
using ec::EnvConfigValue;
using tazu_config::environment::parse_bool;
using tazu_config::environment::parse_uint;
using tazu_config::environment::parse_url;
using tazu_types::origin::Origin;
using tazu_types::os_shim_internal::Env;
using tazu_vorlin_types::tracing::CaptureEvents;

ec::section::EnvConfigSections sections(std::string config, std::string profile = "default") {
  using ec::file::EnvConfigFileKind;
  ec::source::ProfileSource source{
      {ec::source::File{EnvConfigFileKind::Config, "/c", std::move(config)}}, std::move(profile)};
  return *ec::section::EnvConfigSections::parse(source);
}

const char* kConfig =
    "[profile dev]\n"
    "endpoint_url = http://profile\n"
    "services = dev-services\n"
    "[services dev-services]\n"
    "sso-oidc =\n"
    "  endpoint_url = http://service-profile\n";

EnvConfigValue endpoint(std::optional<std::string_view> service_id = "SSO OIDC") {
  EnvConfigValue v;
  v.with_env_var_name("TAZU_ENDPOINT_URL").with_profile_property("endpoint_url");
  if (service_id) v.with_service_id(*service_id);
  return v;
}

TEST(SettingLookup, PrecedenceOfTheFourPlaces) {
  const auto profiles = sections(kConfig, "dev");
  struct Case {
    std::vector<std::pair<std::string, std::string>> env;
    const char* value;
    const char* source;
    Origin origin;
  };
  const Case cases[] = {
      {{{"TAZU_ENDPOINT_URL_SSO_OIDC", "http://svc-env"}, {"TAZU_ENDPOINT_URL", "http://env"}},
       "http://svc-env",
       "service-specific (`SSO OIDC`) environment variable key: `TAZU_ENDPOINT_URL_SSO_OIDC`",
       Origin::ServiceEnvironmentVariable},
      {{{"TAZU_ENDPOINT_URL", "http://env"}},
       "http://env",
       "global environment variable key: `TAZU_ENDPOINT_URL`",
       Origin::SharedEnvironmentVariable},
      {{},
       "http://service-profile",
       "service-specific (`SSO OIDC`) profile (`dev`) key: `endpoint_url`",
       Origin::ServiceProfileFile},
  };
  for (const auto& c : cases) {
    auto found = endpoint().load(Env::from_pairs(c.env), &profiles);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->first, c.value);
    EXPECT_EQ(found->second.to_string(), c.source);
    auto validated =
        endpoint().validate_and_return_origin(Env::from_pairs(c.env), &profiles, parse_url);
    ASSERT_TRUE(validated.has_value());
    EXPECT_EQ(validated->first, c.value);
    EXPECT_EQ(validated->second, c.origin);
  }
  // Without a service id only the global places count.
  auto global = endpoint(std::nullopt).load(Env(Env::from_pairs({})), &profiles);
  EXPECT_EQ(global->first, "http://profile");
  EXPECT_EQ(global->second.to_string(), "global profile (`dev`) key: `endpoint_url`");
  EXPECT_EQ(EnvConfigValue::origin_of(global->second), Origin::SharedProfileFile);
}

TEST(SettingLookup, LogLinesAndTheEmptyValue) {
  const auto profiles = sections(kConfig, "dev");
  CaptureEvents capture;
  auto found = endpoint().load(Env::from_pairs({{"TAZU_ENDPOINT_URL_SSO_OIDC", ""}}), &profiles);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->first, "");  // the empty text is a value; it does not fall through
  auto events = capture.events();
  ASSERT_EQ(events.size(), 2u);  // the profile phase still runs and logs
  EXPECT_EQ(events[0].message,
            "(service env) TAZU_ENDPOINT_URL = (\"\", EnvConfigSource { key: "
            "\"TAZU_ENDPOINT_URL_SSO_OIDC\", location: "
            "Environment, scope: Service { service_id: \"SSO OIDC\" } })");
  EXPECT_EQ(events[1].message.substr(0, 32), "(service profile) endpoint_url =");
  EXPECT_EQ(events[0].target, "tazu_runtime::env_config");

  CaptureEvents none;
  EXPECT_FALSE(
      EnvConfigValue().with_profile_property("x").load(Env::from_pairs({}), &profiles).has_value());
  EXPECT_FALSE(
      EnvConfigValue().with_env_var_name("X").load(Env::from_pairs({}), nullptr).has_value());
  EXPECT_FALSE(EnvConfigValue().load(Env::from_pairs({}), &profiles).has_value());
  auto lines = none.events();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].message, "(service profile) no value set for x");
  EXPECT_EQ(lines[1].message, "(env) no value set for X");
}

TEST(SettingLookup, ServiceIdConversions) {
  // Hyphens stay; full Unicode case mapping can lengthen the id.
  auto env = Env::from_pairs({{"V_MY-SVC_STRASSE", "1"}});
  auto found =
      EnvConfigValue().with_env_var_name("V").with_service_id("my-svc straße").load(env, nullptr);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->second.key, "V_MY-SVC_STRASSE");
  EXPECT_EQ(ec::to_unicode_lower("SSO OIDC"), "sso oidc");

  // The sub-property name must match exactly; the profile property in any case.
  auto profiles = sections(
      "[default]\nservices = s\nEndpoint_URL = p\n[services s]\nmy-svc-strasse =\n  Endpoint_url = "
      "x\n");
  auto from_profile = EnvConfigValue()
                          .with_profile_property("endpoint_url")
                          .with_service_id("MY-SVC STRASSE")
                          .load(Env::from_pairs({}), &profiles);
  EXPECT_EQ(from_profile->first, "p");
  auto exact = EnvConfigValue()
                   .with_profile_property("Endpoint_url")
                   .with_service_id("MY-SVC STRASSE")
                   .load(Env::from_pairs({}), &profiles);
  EXPECT_EQ(exact->first, "x");
}

TEST(SettingLookup, ValidationNamesTheSourceOfTheRejectedValue) {
  const auto profiles = sections("[default]\nuse_fips_endpoint = true\nmax_attempts = 0\n");
  auto fips = EnvConfigValue()
                  .with_env_var_name("TAZU_USE_FIPS_ENDPOINT")
                  .with_profile_property("use_fips_endpoint");
  auto bad_env =
      fips.validate(Env::from_pairs({{"TAZU_USE_FIPS_ENDPOINT", "yes"}}), &profiles, parse_bool);
  ASSERT_FALSE(bad_env.has_value());
  EXPECT_EQ(bad_env.error().to_string(),
            "yes is not a valid boolean. source: global environment variable key: "
            "`TAZU_USE_FIPS_ENDPOINT`");
  EXPECT_EQ(bad_env.error().source(), nullptr);
  EXPECT_EQ(fips.validate(Env::from_pairs({}), &profiles, parse_bool).value(), true);
  auto empty =
      fips.validate(Env::from_pairs({{"TAZU_USE_FIPS_ENDPOINT", ""}}), &profiles, parse_bool);
  EXPECT_EQ(
      empty.error().to_string(),
      " is not a valid boolean. source: global environment variable key: `TAZU_USE_FIPS_ENDPOINT`");

  auto nothing = EnvConfigValue().with_env_var_name("U").validate_and_return_origin(
      Env::from_pairs({}), nullptr, parse_uint);
  ASSERT_TRUE(nothing.has_value());
  EXPECT_EQ(nothing->first, std::nullopt);
  EXPECT_EQ(nothing->second, Origin::Unknown);
  EXPECT_EQ(to_string(nothing->second), "unknown");
}

TEST(SettingLookup, ValueParsers) {
  EXPECT_EQ(parse_bool("TrUe").value(), true);
  EXPECT_EQ(parse_bool("FALSE").value(), false);
  EXPECT_EQ(parse_bool(" true").error().to_string(), " true is not a valid boolean");
  EXPECT_EQ(parse_uint("+42").value(), 42u);
  EXPECT_EQ(parse_uint("4294967295").value(), 4294967295u);
  EXPECT_EQ(parse_uint("4294967296").error().to_string(), "4294967296 is not a valid u32");
  for (const char* bad : {"", "+", "-1", "1 ", "0x1"})
    EXPECT_FALSE(parse_uint(bad).has_value()) << bad;
  EXPECT_EQ(parse_url("https://example.com/x").value(), "https://example.com/x");
  EXPECT_EQ(parse_url("not a url").error().to_string(), "not a url is not a valid URL");
}

// URLs are taken as browsers take them: the text is the value, unchanged, whenever the
// URL standard's parser accepts it.
TEST(SettingLookup, UrlsParseAsBrowsersParseThem) {
  for (const char* good : {"http:example.com", "file:///x", "https://example.com/a b",
                           "HTTP://Example.COM:8080", "http://[::1]:8080/", "http://0x7f.1/",
                           "mailto:someone@example.com", " https://example.com "})
    EXPECT_EQ(parse_url(good).value_or("<refused>"), good) << good;
  for (const char* bad : {"", "example.com", "//example.com", "http://", "http://exa mple.com",
                          "http://1.2.3.256", "http://example.com:65536", "http://[::1"})
    EXPECT_FALSE(parse_url(bad).has_value()) << bad;
}

TEST(SettingLookup, ServiceConfigLoaderGivesTheRawText) {
  const tazu_config::env_service_config::EnvServiceConfig loader(
      Env::from_pairs({{"TAZU_ENDPOINT_URL", ""}}), sections(kConfig, "dev"));
  EXPECT_EQ(loader.load_config({"SSO OIDC", "endpoint_url", "TAZU_ENDPOINT_URL"}), "");
  EXPECT_EQ(loader.load_config({"SSO OIDC", "endpoint_url", "TAZU_OTHER"}),
            "http://service-profile");
  EXPECT_EQ(loader.load_config({"x", "nothing", "TAZU_NOTHING"}), std::nullopt);
}

}  // namespace
