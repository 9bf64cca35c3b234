// The settings the loader reads: environment first, then the selected profile, validated;
// a rejected text is one warning naming where it came from, and then counts as unset.
#include "tazu_config/default_provider/settings.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "tazu_config/environment.hpp"
#include "tazu_vorlin_types/tracing.hpp"
#include "tazu_vorlin_types_testing/capture.hpp"
#include "test_support.hpp"

namespace {

namespace dp = tazu_config::default_provider;
using tazu_config::provider_config::ProviderConfig;
using tazu_config_test::machine;
using tazu_config_test::Pairs;
using tazu_config_test::run;
using tazu_types::origin::Origin;
using tazu_vorlin_types::retry::RetryConfig;
using tazu_vorlin_types::retry::RetryMode;
using tazu_vorlin_types::tracing::CaptureEvents;
using tazu_vorlin_types::tracing::Event;
using tazu_vorlin_types::tracing::Level;

// The selected profile is "dev"; `profile` holds its lines.
ProviderConfig conf(Pairs vars, const std::string& profile = "") {
  // Has to name the section written below; with another name the lookups would not see the lines
  // of `profile`.
  vars.emplace_back("TAZU_PROFILE", "dev");
  // The lines are appended as they are, so each case ends its own lines with a newline.
  auto m = machine(std::move(vars), "[profile dev]\n" + profile);
  return ProviderConfig().with_fs(m.fs).with_env(m.env);
}

// Keeps warnings only, so events of other levels do not disturb the counts that the tests compare.
std::vector<Event> warning_events(const CaptureEvents& capture) {
  std::vector<Event> out;
  for (const auto& e : capture.events()) {
    if (e.level == Level::Warn) out.push_back(e);
  }
  return out;
}

// The expected names and texts are spelled out again here, because the loader's own table is
// private to its source file. A change on one side only makes a test fail.
struct BoolSetting {
  const char* env_var;
  const char* profile_key;
  const char* target;
  const char* message;
  // Holds the provider as a callable, so one loop can drive all the boolean settings.
  std::function<boost::asio::awaitable<std::optional<bool>>(const ProviderConfig&)> provider;
};

const BoolSetting kBoolSettings[] = {
    {"TAZU_USE_FIPS_ENDPOINT", "use_fips_endpoint", "tazu_config::default_provider::use_fips",
     "invalid value for FIPS setting", dp::use_fips::use_fips_provider},
    {"TAZU_USE_DUALSTACK_ENDPOINT", "use_dualstack_endpoint",
     "tazu_config::default_provider::use_dual_stack", "invalid value for dual-stack setting",
     dp::use_dual_stack::use_dual_stack_provider},
    {"TAZU_DISABLE_REQUEST_COMPRESSION", "disable_request_compression",
     "tazu_config::default_provider::disable_request_compression",
     "invalid value for `disable request compression` setting",
     dp::disable_request_compression::disable_request_compression_provider},
    {"TAZU_IGNORE_CONFIGURED_ENDPOINT_URLS", "ignore_configured_endpoint_urls",
     "tazu_config::default_provider::ignore_configured_endpoint_urls",
     "invalid value for 'ignore configured endpoint URLs' setting",
     dp::ignore_configured_endpoint_urls::ignore_configured_endpoint_urls_provider},
};

// Runs the same 16 cases for each of the four settings, then one more lookup with a bad profile
// value. A new boolean setting needs only a row in the table above.
TEST(BooleanSettings, ValuesSourcesAndWarnings) {
  for (const auto& s : kBoolSettings) {
    SCOPED_TRACE(s.env_var);
    const std::string env(s.env_var);
    // The profile says true, so the case with "false" in the variable can pass only if the
    // variable wins.
    const std::string in_profile = std::string(s.profile_key) + " = true\n";
    // An absent `env_value` leaves the variable out, while an empty string sets it to nothing. The
    // two differ: the first falls through to the profile, the second is rejected with a warning.
    struct Case {
      std::optional<std::string> env_value;
      std::string profile;
      std::optional<bool> expected;
      bool warns;
    };
    // Letter case is ignored, but nothing else is forgiven: digits, words such as "yes" and a
    // space on either side are all rejected.
    const Case cases[] = {
        {"true", "", true, false},
        {"TRUE", "", true, false},
        {"True", "", true, false},
        {"tRuE", "", true, false},
        {"FALSE", "", false, false},
        {"false", in_profile, false, false},
        {std::nullopt, in_profile, true, false},  // the profile when the variable is absent
        {std::nullopt, "", std::nullopt, false},
        {"1", in_profile, std::nullopt,
         true},  // no fallback from a rejected variable to the profile
        {"0", "", std::nullopt, true},
        {"yes", "", std::nullopt, true},
        {"on", "", std::nullopt, true},
        {" true", "", std::nullopt, true},
        {"true ", "", std::nullopt, true},
        {"t", "", std::nullopt, true},
        {"", in_profile, std::nullopt, true},
    };
    for (const auto& c : cases) {
      Pairs vars;
      if (c.env_value) vars.emplace_back(env, *c.env_value);
      // Opened before the lookup and new for each case, so the count below covers this one lookup.
      CaptureEvents capture;
      // The configuration is a temporary that lives to the end of this expression. The provider
      // keeps a reference to it, so the awaitable has to be run here and not stored for later.
      EXPECT_EQ(run(s.provider(conf(vars, c.profile))), c.expected)
          << c.env_value.value_or("(absent)");
      const auto warned = warning_events(capture);
      // An ASSERT and not an EXPECT, because the code below indexes the first warning and must not
      // run when there is none.
      ASSERT_EQ(warned.size(), c.warns ? 1u : 0u) << c.env_value.value_or("(absent)");
      if (c.warns) {
        EXPECT_EQ(warned[0].target, s.target);
        EXPECT_EQ(warned[0].message, s.message);
        // The field holds the readable chain first and the debug form in brackets after it. Each
        // case that warns has a variable set, so `env_value` can be dereferenced here. For the
        // empty text the message starts with a space.
        EXPECT_EQ(*warned[0].field("err"),
                  *c.env_value +
                      " is not a valid boolean. source: global environment variable key: `" + env +
                      "` (EnvConfigError { property_source: \"global environment variable key: `" +
                      env + "`\", err: InvalidBooleanValue { value: \"" + *c.env_value + "\" } })");
      }
    }
    // A rejected profile value names the selected profile; a service-specific variable is
    // never read.
    CaptureEvents capture;
    // The suffixed variable holds a valid "true", so reading it by mistake would give a value in
    // place of none.
    EXPECT_EQ(run(s.provider(
                  conf({{env + "_SSO_OIDC", "true"}}, std::string(s.profile_key) + " = maybe\n"))),
              std::nullopt);
    const auto warned = warning_events(capture);
    ASSERT_EQ(warned.size(), 1u);
    // Cut before the debug form, so only the readable part is compared; the case loop above
    // already checks the full text for variables.
    EXPECT_EQ(warned[0].field("err")->substr(0, warned[0].field("err")->find(" (EnvConfigError")),
              std::string("maybe is not a valid boolean. source: global profile (`dev`) key: `") +
                  s.profile_key + "`");
  }
}

// A selected profile that does not exist is no error and does not fall back to the default one:
// the dual-stack value under `[default]` stays unseen, while the variable for FIPS still counts.
TEST(BooleanSettings, MissingProfileOrFilesMeanEnvironmentOnly) {
  auto m = machine({{"TAZU_PROFILE", "nope"}, {"TAZU_USE_FIPS_ENDPOINT", "true"}},
                   "[default]\nuse_dualstack_endpoint = true\n");
  const auto c = ProviderConfig().with_fs(m.fs).with_env(m.env);
  EXPECT_EQ(run(dp::use_fips::use_fips_provider(c)), true);
  EXPECT_EQ(run(dp::use_dual_stack::use_dual_stack_provider(c)), std::nullopt);
  // No file text at all and no variables, so the setting is simply unset.
  auto none = machine({}, std::nullopt);
  EXPECT_EQ(
      run(dp::use_fips::use_fips_provider(ProviderConfig().with_fs(none.fs).with_env(none.env))),
      std::nullopt);
}

// Calls the parsers directly, without configuration, to fix their limits and the form of their
// errors.
TEST(ValueParsers, EdgeValues) {
  using tazu_config::environment::parse_bool;
  using tazu_config::environment::parse_uint;
  using tazu_config::environment::parse_url;
  // A leading plus and leading zeros are accepted, even in front of the largest 32-bit value.
  const std::pair<const char*, std::uint32_t> good[] = {
      {"0", 0}, {"+7", 7}, {"007", 7}, {"+4294967295", 4294967295u}};
  for (const auto& [text, value] : good) EXPECT_EQ(parse_uint(text), value) << text;
  // The first text is one above the 32-bit limit and the last exceeds 64 bits as well, so a sum
  // that wrapped around would be noticed. "-0" is rejected for its sign although its value would
  // fit.
  for (const char* bad :
       {"4294967296", "-1", "-0", "+", "-", "", " 5", "5 ", "1_000", "99999999999999999999"}) {
    auto r = parse_uint(bad);
    ASSERT_FALSE(r.has_value()) << bad;
    // The error carries the rejected text unchanged, spaces included, so that a log can quote it
    // exactly.
    EXPECT_EQ(r.error().value(), bad);
  }
  EXPECT_EQ(parse_uint("").error().to_string(), " is not a valid u32");
  // The text is x followed by a quotation mark. In the debug form the mark must come out escaped,
  // or the quoted value would seem to end early.
  EXPECT_EQ(debug_render::to_debug(static_cast<const tazu_vorlin_types::error::ErrorObject&>(
                parse_uint("x\"").error())),
            "InvalidUintValue { value: \"x\\\"\" }");
  EXPECT_EQ(parse_bool("maybe").error().to_string(), "maybe is not a valid boolean");
  // The text itself comes back: no slash added, letter case kept.
  EXPECT_EQ(parse_url("HTTP://Example.COM:8080"), "HTTP://Example.COM:8080");
  // A missing scheme, a bare path, an empty text and a space inside the host.
  for (const char* bad : {"example.com", "/path", "", "http://exa mple.com"}) {
    EXPECT_FALSE(parse_url(bad).has_value()) << bad;
  }
  EXPECT_EQ(parse_url("example.com").error().to_string(), "example.com is not a valid URL");
}

// One input and what both readers make of it: `attempts`, `mode` and `warnings` belong to the
// lenient one, `first_error` to the strict one. An empty `first_error` means that the strict
// reader succeeds with the same values.
struct RetryCase {
  Pairs vars;
  std::string profile;
  std::uint32_t attempts;
  RetryMode mode;
  std::vector<std::string> warnings;  // the messages, in order
  std::string first_error;            // what try_retry_config reports, up to the debug form
};

TEST(RetrySettings, CountsModesAndWarnings) {
  const std::string count_msg = "invalid value for max attempts setting";
  const std::string mode_msg = "invalid value for retry mode setting";
  // The place where the text was found stands between the message and its cause, so this piece is
  // joined into the middle of the expected errors.
  const std::string src = ". source: global environment variable key: `TAZU_MAX_ATTEMPTS`";
  const std::string zero =
      "invalid configuration: It is invalid to set max attempts to 0. Unset it or set it to an "
      "integer greater than or "
      "equal to one." +
      src;
  const std::string digit =
      "failed to parse max attempts" + src + ": invalid digit found in string";
  // An empty variable is a rejected value and not an absent one: with 6 in the profile the result
  // is still the default 3. Spaces around a mode are accepted, but spaces around a count are not.
  const RetryCase cases[] = {
      {{}, "", 3, RetryMode::Standard, {}, ""},
      {{{"TAZU_MAX_ATTEMPTS", "5"}}, "", 5, RetryMode::Standard, {}, ""},
      {{{"TAZU_MAX_ATTEMPTS", "+7"}}, "", 7, RetryMode::Standard, {}, ""},
      {{{"TAZU_MAX_ATTEMPTS", "007"}}, "", 7, RetryMode::Standard, {}, ""},
      {{{"TAZU_MAX_ATTEMPTS", "4294967295"}}, "", 4294967295u, RetryMode::Standard, {}, ""},
      {{{"TAZU_MAX_ATTEMPTS", "0"}}, "", 3, RetryMode::Standard, {count_msg}, zero},
      {{{"TAZU_MAX_ATTEMPTS", "+0"}}, "", 3, RetryMode::Standard, {count_msg}, zero},
      {{{"TAZU_MAX_ATTEMPTS", "00"}}, "", 3, RetryMode::Standard, {count_msg}, zero},
      {{{"TAZU_MAX_ATTEMPTS", " 5"}}, "", 3, RetryMode::Standard, {count_msg}, digit},
      {{{"TAZU_MAX_ATTEMPTS", "5 "}}, "", 3, RetryMode::Standard, {count_msg}, digit},
      {{{"TAZU_MAX_ATTEMPTS", "-1"}}, "", 3, RetryMode::Standard, {count_msg}, digit},
      {{{"TAZU_MAX_ATTEMPTS", "+"}}, "", 3, RetryMode::Standard, {count_msg}, digit},
      {{{"TAZU_MAX_ATTEMPTS", "3.0"}}, "", 3, RetryMode::Standard, {count_msg}, digit},
      {{{"TAZU_MAX_ATTEMPTS", "4294967296"}},
       "",
       3,
       RetryMode::Standard,
       {count_msg},
       "failed to parse max attempts" + src + ": number too large to fit in target type"},
      {{{"TAZU_MAX_ATTEMPTS", ""}},
       "max_attempts = 6\n",
       3,
       RetryMode::Standard,
       {count_msg},
       "failed to parse max attempts" + src + ": cannot parse integer from empty string"},
      {{{"TAZU_RETRY_MODE", "adaptive"}}, "", 3, RetryMode::Adaptive, {}, ""},
      {{{"TAZU_RETRY_MODE", " \tADAPTIVE \n"}}, "", 3, RetryMode::Adaptive, {}, ""},
      {{{"TAZU_RETRY_MODE", "STANDARD"}},
       "retry_mode = adaptive\n",
       3,
       RetryMode::Standard,
       {},
       ""},
      {{{"TAZU_RETRY_MODE", "legacy"}},
       "",
       3,
       RetryMode::Standard,
       {mode_msg},
       "invalid retry configuration. source: global environment variable key: `TAZU_RETRY_MODE`: "
       "error parsing string "
       "'legacy' as RetryMode, valid options are: [\n    Standard,\n]"},
      {{{"TAZU_MAX_ATTEMPTS", "abc"}, {"TAZU_RETRY_MODE", "adaptive"}},
       "",
       3,
       RetryMode::Adaptive,
       {count_msg},
       digit},
      {{{"TAZU_MAX_ATTEMPTS", "0"}, {"TAZU_RETRY_MODE", "fast"}},
       "",
       3,
       RetryMode::Standard,
       {count_msg, mode_msg},
       zero},
      {{{"TAZU_MAX_ATTEMPTS", "4"}}, "max_attempts = 6\n", 4, RetryMode::Standard, {}, ""},
      {{{"TAZU_MAX_ATTEMPTS", "x"}},
       "max_attempts = 6\n",
       3,
       RetryMode::Standard,
       {count_msg},
       "failed to parse max attempts" + src + ": invalid digit found in string"},
      {{}, "retry_mode = adaptive\nmax_attempts = 6\n", 6, RetryMode::Adaptive, {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(debug_render::to_debug(c.vars) + " / " + c.profile);
    const auto config = conf(c.vars, c.profile);
    // Kept const and used twice below, so both readers work from the same configuration.
    const auto builder = dp::retry_config::Builder().configure(config);
    CaptureEvents capture;
    const RetryConfig got = run(builder.retry_config());
    // Starts from the standard configuration and changes two fields, so the comparison also covers
    // the fields that no setting here should touch.
    RetryConfig expected = RetryConfig::standard();
    expected.max_attempts = c.attempts;
    expected.mode = c.mode;
    EXPECT_EQ(got, expected);
    std::vector<std::string> messages;
    for (const auto& w : warning_events(capture)) {
      messages.push_back(w.message);
      EXPECT_EQ(w.target, "tazu_config::default_provider::retry_config");
    }
    // Comparing the whole list checks number, text and order at once. With attempts "0" and mode
    // "fast" the count message has to come first.
    EXPECT_EQ(messages, c.warnings);
    // Called after the warnings have been read, so nothing it might log can enter the list above.
    auto tried = run(builder.try_retry_config());
    if (c.first_error.empty()) {
      ASSERT_TRUE(tried.has_value());
      EXPECT_EQ(*tried, expected);
    } else {
      // Stops the test if there is a value, because `error()` may be called only on a failed
      // result.
      ASSERT_FALSE(tried.has_value());
      const std::string context =
          tazu_vorlin_types::error::DisplayErrorContext(tried.error()).to_string();
      // Compares the chain up to the debug form. When both settings are bad, only the error of the
      // count is expected here.
      EXPECT_EQ(context.substr(0, context.find(" (EnvConfigError")), c.first_error);
    }
  }
}

// Checks the fixed default and how it merges into a configuration that is already partly filled.
TEST(TimeoutSettings, MergeWithTheBase) {
  using tazu_vorlin_types::timeout::CanDisable;
  using tazu_vorlin_types::timeout::Duration;
  using tazu_vorlin_types::timeout::TimeoutConfig;
  const auto base = dp::timeout_config::default_provider();
  EXPECT_EQ(base.connect_timeout, CanDisable<Duration>::set(std::chrono::milliseconds(3100)));
  EXPECT_TRUE(base.read_timeout.is_unset() && base.operation_timeout.is_unset() &&
              base.operation_attempt_timeout.is_unset());
  TimeoutConfig only_read;
  only_read.read_timeout = CanDisable<Duration>::set(std::chrono::seconds(5));
  // Takes from the base only what is unset here: the connect timeout of 3.1 seconds comes in, and
  // the read timeout of 5 seconds stays.
  only_read.take_unset_from(base);
  EXPECT_EQ(only_read.connect_timeout, base.connect_timeout);
  EXPECT_EQ(only_read.read_timeout, CanDisable<Duration>::set(std::chrono::seconds(5)));
  EXPECT_TRUE(only_read.operation_timeout.is_unset() &&
              only_read.operation_attempt_timeout.is_unset());
  // Disabled is a choice and not the same as unset, so the base must not replace it, just as it
  // must not replace an explicit 10 seconds.
  for (const auto kept :
       {CanDisable<Duration>::disabled(), CanDisable<Duration>::set(std::chrono::seconds(10))}) {
    TimeoutConfig t;
    t.connect_timeout = kept;
    t.take_unset_from(base);
    EXPECT_EQ(t.connect_timeout, kept);
  }
}

// Checks the URL together with its origin. A rejected text reports an unknown origin, although the
// warning still names the variable it came from.
TEST(EndpointUrlSetting, OriginsAndRejectedTexts) {
  struct Case {
    Pairs vars;
    std::string profile;
    std::optional<std::string> url;
    Origin origin;
    bool warns;
  };
  // The last case has a usable URL in the profile and still expects none, since a rejected
  // variable ends the lookup.
  const Case cases[] = {
      {{{"TAZU_ENDPOINT_URL", "http://localhost:4566"}},
       "endpoint_url = http://p\n",
       "http://localhost:4566",
       Origin::SharedEnvironmentVariable,
       false},
      {{}, "endpoint_url = http://p:1\n", "http://p:1", Origin::SharedProfileFile, false},
      {{}, "", std::nullopt, Origin::Unknown, false},
      {{{"TAZU_ENDPOINT_URL", "localhost-no-scheme"}},
       "endpoint_url = http://p\n",
       std::nullopt,
       Origin::Unknown,
       true},
  };
  for (const auto& c : cases) {
    CaptureEvents capture;
    auto [url, origin] =
        run(dp::endpoint_url::endpoint_url_provider_with_origin(conf(c.vars, c.profile)));
    EXPECT_EQ(url, c.url);
    EXPECT_EQ(origin, c.origin);
    const auto warned = warning_events(capture);
    ASSERT_EQ(warned.size(), c.warns ? 1u : 0u);
    if (c.warns) {
      EXPECT_EQ(warned[0].target, "tazu_config::default_provider::endpoint_url");
      EXPECT_EQ(warned[0].message, "invalid value for endpoint URL setting");
      // The expected text is fixed because a single case warns. Another warning case would need
      // its own text in the table.
      EXPECT_EQ(warned[0].field("err")->substr(0, warned[0].field("err")->find(" (EnvConfigError")),
                "localhost-no-scheme is not a valid URL. source: global environment variable key: "
                "`TAZU_ENDPOINT_URL`");
    }
  }
}

// Covers three sources in order: the variable, the newer profile key and the older one. They are
// read as a chain that stops at the first text found, valid or not.
TEST(AppNameSetting, KeysAndPrecedence) {
  struct Case {
    Pairs vars;
    std::string profile;
    std::optional<std::string> name;
    bool warns;
  };
  // The fourth case is the important one: "two words" in the variable is rejected, and the valid
  // older key must not step in. The sixth shows that a bad older key gives the same warning.
  const Case cases[] = {
      {{{"TAZU_SDK_UA_APP_ID", "my-app_2.x"}}, "sdk_ua_app_id = other\n", "my-app_2.x", false},
      {{}, "sdk_ua_app_id = newer\nsdk-ua-app-id = older\n", "newer", false},
      {{}, "sdk-ua-app-id = older\n", "older", false},
      {{{"TAZU_SDK_UA_APP_ID", "two words"}}, "sdk-ua-app-id = older\n", std::nullopt, true},
      {{{"TAZU_SDK_UA_APP_ID", ""}}, "", std::nullopt, true},
      {{}, "sdk-ua-app-id = bad name\n", std::nullopt, true},
      {{}, "", std::nullopt, false},
  };
  for (const auto& c : cases) {
    CaptureEvents capture;
    const auto builder = dp::app_name::Builder().configure(conf(c.vars, c.profile));
    const auto got = run(builder.app_name());
    // Compared as strings, so that an unset name and a name can be checked in one line.
    EXPECT_EQ(got ? std::optional<std::string>(got->as_str()) : std::nullopt, c.name);
    const auto warned = warning_events(capture);
    ASSERT_EQ(warned.size(), c.warns ? 1u : 0u) << c.profile;
    if (c.warns) {
      EXPECT_EQ(warned[0].target, "tazu_config::default_provider::app_name");
      EXPECT_EQ(warned[0].message, "invalid value for App Name setting");
    }
  }
}

// Valid and unset values come first and must stay silent; the rejected ones follow, each with
// exactly one warning and its fallback.
TEST(CompressionChecksumAndAccountIdSettings, ValidAndRejected) {
  namespace cc = tazu_vorlin_types::checksum_config;
  using tazu_types::endpoint_config::AccountIdEndpointMode;
  // These four helpers set variables only. The profile is selected but has no lines, so a result
  // can come only from the variable or the default.
  auto size = [](Pairs v) {
    return run(dp::request_min_compression_size_bytes::request_min_compression_size_bytes_provider(
        conf(v)));
  };
  auto request = [](Pairs v) {
    return run(dp::checksums::request_checksum_calculation_provider(conf(v)));
  };
  auto response = [](Pairs v) {
    return run(dp::checksums::response_checksum_validation_provider(conf(v)));
  };
  auto account = [](Pairs v) {
    return run(dp::account_id_endpoint_mode::account_id_endpoint_mode_provider(conf(v)));
  };
  const char* kSize = "TAZU_REQUEST_MIN_COMPRESSION_SIZE_BYTES";
  const char* kReq = "TAZU_REQUEST_CHECKSUM_CALCULATION";
  const char* kResp = "TAZU_RESPONSE_CHECKSUM_VALIDATION";
  const char* kAcct = "TAZU_ACCOUNT_ID_ENDPOINT_MODE";
  {
    // One capture spans all the lookups of this block, and the check at its end shows that none of
    // them warned.
    CaptureEvents capture;
    // Zero has to come back as a value; treating it as unset would give the empty result expected
    // two lines below.
    EXPECT_EQ(size({{kSize, "0"}}), 0u);
    EXPECT_EQ(size({{kSize, "4294967295"}}), 4294967295u);
    EXPECT_EQ(size({}), std::nullopt);
    EXPECT_EQ(request({{kReq, "WHEN_REQUIRED"}}), cc::RequestChecksumCalculation::WhenRequired);
    EXPECT_EQ(request({}), cc::RequestChecksumCalculation::WhenSupported);
    // The two checksum variables hold opposite values, so reading the wrong one would show. The
    // mixed letter case is accepted.
    EXPECT_EQ(response({{kResp, "When_Required"}, {kReq, "when_supported"}}),
              cc::ResponseChecksumValidation::WhenRequired);
    EXPECT_EQ(account({{kAcct, "Disabled"}}), AccountIdEndpointMode::Disabled);
    EXPECT_EQ(account({}), std::nullopt);
    EXPECT_TRUE(warning_events(capture).empty());
  }
  // The settings have different result types and defaults, so each row does its own comparison and
  // gives back a plain bool.
  struct Rejected {
    std::function<bool()> falls_back;
    const char* target;
    const char* message;
  };
  // The lambdas only describe the lookups. They run in the loop below, where each has a capture of
  // its own, and they refer to the helpers above, which live as long as this table.
  const Rejected rejected[] = {
      {[&] {
         // One above the largest 32-bit value, so the size is rejected and not wrapped around to
         // 0.
         return size({{kSize, "4294967296"}}) == std::nullopt;
       },
       "tazu_config::default_provider::request_min_compression_size_bytes",
       "invalid value for `request minimum compression size bytes` setting"},
      {[&] {
         return size({{kSize, "-5"}}) == std::nullopt;
       },
       "tazu_config::default_provider::request_min_compression_size_bytes",
       "invalid value for `request minimum compression size bytes` setting"},
      {[&] {
         return size({{kSize, "10kb"}}) == std::nullopt;
       },
       "tazu_config::default_provider::request_min_compression_size_bytes",
       "invalid value for `request minimum compression size bytes` setting"},
      {[&] {
         // A hyphen in place of the underscore is enough to be rejected.
         return request({{kReq, "when-required"}}) == cc::RequestChecksumCalculation::WhenSupported;
       },
       "tazu_config::default_provider::checksums",
       "invalid value for request_checksum_calculation setting"},
      {[&] {
         // The space is not trimmed here, unlike for the retry mode.
         return request({{kReq, " when_required"}}) ==
                cc::RequestChecksumCalculation::WhenSupported;
       },
       "tazu_config::default_provider::checksums",
       "invalid value for request_checksum_calculation setting"},
      {[&] {
         // Set but empty is rejected with a warning, while an absent variable gives the same
         // default silently.
         return response({{kResp, ""}}) == cc::ResponseChecksumValidation::WhenSupported;
       },
       "tazu_config::default_provider::checksums",
       "invalid value for response_checksum_validation setting"},
      {[&] {
         return account({{kAcct, "sometimes"}}) == std::nullopt;
       },
       "tazu_config::default_provider::account_id_endpoint_mode",
       "invalid value for `AccountIdEndpointMode`"},
  };
  for (const auto& r : rejected) {
    CaptureEvents capture;
    // Runs the lookup and tests its fallback in one step, so it has to come before the warnings
    // are read.
    EXPECT_TRUE(r.falls_back()) << r.message;
    const auto warned = warning_events(capture);
    ASSERT_EQ(warned.size(), 1u) << r.message;
    EXPECT_EQ(warned[0].target, r.target);
    EXPECT_EQ(warned[0].message, r.message);
  }
}

}  // namespace
