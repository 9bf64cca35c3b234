/*
 * Finds the text of each setting in an environment variable or else in the selected profile,
 * validates it, and hands the result to the caller as a coroutine. The plain settings share one
 * path: wait for the profile files, look up and validate, then turn a rejected text into a logged
 * warning and an empty value. The endpoint URL, the app name and the retry settings walk the same
 * steps themselves, because they also need an origin, a second key or the error itself. Retry
 * errors keep their cause, so that a log line can show the whole chain. The connect timeout is a
 * fixed default and reads no configuration.
 */
#include "tazu_config/default_provider/settings.hpp"

#include <base_error/result.hpp>
#include <limits>

#include "log.hpp"
#include "tazu_config/environment.hpp"

namespace tazu_config::default_provider {

namespace {

using tazu_runtime::env_config::EnvConfigValue;
using tazu_runtime::env_config::section::EnvConfigSections;

// Builds the description of where to look. A null variable name leaves the variable out
// altogether, so that the lookup can only match the profile; the older app name key depends on
// this.
EnvConfigValue key(const char* env_var, const char* profile_key) {
  EnvConfigValue v;
  if (env_var) v.with_env_var_name(env_var);
  v.with_profile_property(profile_key);
  return v;
}

// One setting the loader reads: its variable (or none), its profile key, and where and
// with what message a rejected text is reported.
struct Setting {
  const char* env_var;
  const char* profile_key;
  const char* target;
  const char* message;
};

// The validated value of one setting; a rejected text is logged and gives none.
template <class Validator>
auto checked(const ProviderConfig& conf, const EnvConfigSections* profiles, const Setting& s,
             Validator validator) {
  // The variable is tried first and its text is final: with the variable set to "1" and the
  // profile to "true", a boolean is rejected here and the profile is not consulted.
  auto found = key(s.env_var, s.profile_key).validate(conf.env(), profiles, validator);
  using T = typename decltype(found)::value_type;
  // An unset setting is not an error. It passes this test as a successful result holding an empty
  // optional, and so gives no warning.
  if (!found) {
    detail::warn(s.target, s.message, {{"err", detail::error_context(found.error())}});
    // T is itself an optional, so this is the empty value. Callers see a rejected text and an
    // unset one alike; the warning is the only difference.
    return T();
  }
  // The explicit move is needed because `*found` refers into a local and would otherwise be
  // copied. Both returns must deduce the same type T, or the function does not compile.
  return std::move(*found);
}

// The same after the profile files are loaded (the only wait of a setting).
template <class Validator>
auto lookup(const ProviderConfig& conf, const Setting& s, Validator validator)
    -> Awaitable<decltype(checked(conf, nullptr, s, validator))> {
  // `conf` and `s` are references held across this wait, so the caller has to keep both alive
  // until the awaitable has finished. The table entries below have static storage; `conf` is the
  // caller's duty.
  const EnvConfigSections* profiles = co_await conf.profile();
  co_return checked(conf, profiles, s, validator);
}

// The tests compare the target and the message of these entries word for word, so a change of
// wording here needs the same change there.
constexpr Setting kUseFips{"TAZU_USE_FIPS_ENDPOINT", "use_fips_endpoint",
                           "tazu_config::default_provider::use_fips",
                           "invalid value for FIPS setting"};
constexpr Setting kUseDualStack{"TAZU_USE_DUALSTACK_ENDPOINT", "use_dualstack_endpoint",
                                "tazu_config::default_provider::use_dual_stack",
                                "invalid value for dual-stack setting"};
constexpr Setting kDisableCompression{"TAZU_DISABLE_REQUEST_COMPRESSION",
                                      "disable_request_compression",
                                      "tazu_config::default_provider::disable_request_compression",
                                      "invalid value for `disable request compression` setting"};
constexpr Setting kIgnoreEndpointUrls{
    "TAZU_IGNORE_CONFIGURED_ENDPOINT_URLS", "ignore_configured_endpoint_urls",
    "tazu_config::default_provider::ignore_configured_endpoint_urls",
    "invalid value for 'ignore configured endpoint URLs' setting"};
// Read field by field in its own provider and not passed to `lookup`, which has no way to return
// the origin.
constexpr Setting kEndpointUrl{"TAZU_ENDPOINT_URL", "endpoint_url",
                               "tazu_config::default_provider::endpoint_url",
                               "invalid value for endpoint URL setting"};
// Must stay above the older key's entry, which takes its target and message from this one; a
// warning therefore reads the same whichever key held the bad text.
constexpr Setting kAppName{"TAZU_SDK_UA_APP_ID", "sdk_ua_app_id",
                           "tazu_config::default_provider::app_name",
                           "invalid value for App Name setting"};
// The older key of the app name, in the profile only.
constexpr Setting kAppNameOlderKey{nullptr, "sdk-ua-app-id", kAppName.target, kAppName.message};
constexpr Setting kMinCompressionSize{
    "TAZU_REQUEST_MIN_COMPRESSION_SIZE_BYTES", "request_min_compression_size_bytes",
    "tazu_config::default_provider::request_min_compression_size_bytes",
    "invalid value for `request minimum compression size bytes` setting"};
// Shares its log target with the response setting below, so only the message tells the two apart.
constexpr Setting kRequestChecksum{"TAZU_REQUEST_CHECKSUM_CALCULATION",
                                   "request_checksum_calculation",
                                   "tazu_config::default_provider::checksums",
                                   "invalid value for request_checksum_calculation setting"};
constexpr Setting kResponseChecksum{"TAZU_RESPONSE_CHECKSUM_VALIDATION",
                                    "response_checksum_validation",
                                    "tazu_config::default_provider::checksums",
                                    "invalid value for response_checksum_validation setting"};
constexpr Setting kAccountIdMode{"TAZU_ACCOUNT_ID_ENDPOINT_MODE", "account_id_endpoint_mode",
                                 "tazu_config::default_provider::account_id_endpoint_mode",
                                 "invalid value for `AccountIdEndpointMode`"};

}  // namespace

namespace use_fips {
// Not a coroutine itself: it hands on the awaitable of `lookup`, which still refers to `conf`. An
// empty result means unset or rejected, and the caller picks the default.
Awaitable<std::optional<bool>> use_fips_provider(const ProviderConfig& conf) {
  return lookup(conf, kUseFips, environment::parse_bool);
}
}  // namespace use_fips

namespace use_dual_stack {
Awaitable<std::optional<bool>> use_dual_stack_provider(const ProviderConfig& conf) {
  return lookup(conf, kUseDualStack, environment::parse_bool);
}
}  // namespace use_dual_stack

namespace disable_request_compression {
Awaitable<std::optional<bool>> disable_request_compression_provider(const ProviderConfig& conf) {
  return lookup(conf, kDisableCompression, environment::parse_bool);
}
}  // namespace disable_request_compression

namespace ignore_configured_endpoint_urls {
// Looked up on its own: the endpoint URL provider below does not consult this value.
Awaitable<std::optional<bool>> ignore_configured_endpoint_urls_provider(
    const ProviderConfig& conf) {
  return lookup(conf, kIgnoreEndpointUrls, environment::parse_bool);
}
}  // namespace ignore_configured_endpoint_urls

namespace endpoint_url {
// The origin tells a caller whether the URL came from the variable or from the profile. A setting
// found in neither gives no URL and an unknown origin.
Awaitable<std::pair<std::optional<std::string>, tazu_types::origin::Origin>>
endpoint_url_provider_with_origin(const ProviderConfig& conf) {
  using Result = std::pair<std::optional<std::string>, tazu_types::origin::Origin>;
  const EnvConfigSections* profiles = co_await conf.profile();
  auto found = key(kEndpointUrl.env_var, kEndpointUrl.profile_key)
                   .validate_and_return_origin(conf.env(), profiles, environment::parse_url);
  if (!found) {
    detail::warn(kEndpointUrl.target, kEndpointUrl.message,
                 {{"err", detail::error_context(found.error())}});
    co_return Result(std::nullopt, tazu_types::origin::Origin::Unknown);
  }
  co_return std::move(*found);
}
}  // namespace endpoint_url

namespace app_name {
// Callable on a temporary or a moved builder only. The configuration is copied in, so the caller's
// object need not outlive the builder.
Builder Builder::configure(const ProviderConfig& conf) && {
  conf_ = conf;
  return std::move(*this);
}

Awaitable<std::optional<tazu_types::app_name::AppName>> Builder::app_name() const {
  // A builder that was never configured works with a default ProviderConfig. The copy lives in the
  // coroutine frame, so the steps after the wait do not go back to `conf_`.
  const ProviderConfig conf = conf_.value_or(ProviderConfig());
  // One wait serves both lookups below, which is why the second one calls `checked` and not
  // `lookup`.
  const EnvConfigSections* profiles = co_await conf.profile();
  auto validate = [](std::string_view text) {
    return tazu_types::app_name::AppName::create(std::string(text));
  };
  // A rejected text of the first lookup ends it: the older key is read only when neither
  // the variable nor the newer key is set.
  auto first = key(kAppName.env_var, kAppName.profile_key).validate(conf.env(), profiles, validate);
  // With "two words" in the variable and a valid older key in the profile, the result is no name
  // and one warning.
  if (!first) {
    detail::warn(kAppName.target, kAppName.message,
                 {{"err", detail::error_context(first.error())}});
    co_return std::nullopt;
  }
  // Two layers are tested in turn: the result held no error, and now the optional inside it holds
  // a name. An empty optional means that neither newer source was set.
  if (*first) co_return std::move(*first);
  co_return checked(conf, profiles, kAppNameOlderKey, validate);
}
}  // namespace app_name

namespace request_min_compression_size_bytes {
// Zero is a valid size and differs from the empty result. 4294967295 is the largest accepted
// value; 4294967296 is logged and gives none.
Awaitable<std::optional<std::uint32_t>> request_min_compression_size_bytes_provider(
    const ProviderConfig& conf) {
  return lookup(conf, kMinCompressionSize, environment::parse_uint);
}
}  // namespace request_min_compression_size_bytes

namespace checksums {
namespace cc = tazu_vorlin_types::checksum_config;
// Never empty, unlike the optional settings: unset and rejected texts both end as WhenSupported.
// The lookup has to be awaited here so that the default can be applied to its result.
Awaitable<cc::RequestChecksumCalculation> request_checksum_calculation_provider(
    const ProviderConfig& conf) {
  const auto mode = co_await lookup(conf, kRequestChecksum, cc::parse_request_checksum_calculation);
  co_return mode.value_or(cc::RequestChecksumCalculation::WhenSupported);
}
Awaitable<cc::ResponseChecksumValidation> response_checksum_validation_provider(
    const ProviderConfig& conf) {
  const auto mode =
      co_await lookup(conf, kResponseChecksum, cc::parse_response_checksum_validation);
  co_return mode.value_or(cc::ResponseChecksumValidation::WhenSupported);
}
}  // namespace checksums

namespace account_id_endpoint_mode {
Awaitable<std::optional<tazu_types::endpoint_config::AccountIdEndpointMode>>
account_id_endpoint_mode_provider(const ProviderConfig& conf) {
  return lookup(conf, kAccountIdMode, tazu_types::endpoint_config::parse_account_id_endpoint_mode);
}
}  // namespace account_id_endpoint_mode

namespace timeout_config {
// Sets the connect timeout alone, to 3.1 seconds. The other timeouts stay unset, so merging this
// base into a caller's configuration cannot impose them.
tazu_vorlin_types::timeout::TimeoutConfig default_provider() {
  tazu_vorlin_types::timeout::TimeoutConfig base;
  base.connect_timeout =
      tazu_vorlin_types::timeout::CanDisable<tazu_vorlin_types::timeout::Duration>::set(
          std::chrono::milliseconds(3100));
  return base;
}
}  // namespace timeout_config

}  // namespace tazu_config::default_provider

namespace tazu_config::retry::error {

// The switch has no default label, so a compiler can point out a Kind added later. The overflow
// text stands after it to give every path a return value.
bool ParseIntError::fmt_display(debug_render::Formatter& f) const {
  switch (kind_) {
    case Kind::Empty:
      return f.write("cannot parse integer from empty string");
    case Kind::InvalidDigit:
      return f.write("invalid digit found in string");
    case Kind::PosOverflow:
      break;
  }
  return f.write("number too large to fit in target type");
}

bool ParseIntError::fmt_debug(debug_render::Formatter& f) const {
  const char* name = kind_ == Kind::Empty          ? "Empty"
                     : kind_ == Kind::InvalidDigit ? "InvalidDigit"
                                                   : "PosOverflow";
  return f.debug_struct("ParseIntError").field("kind", debug_render::Verbatim{name}).finish();
}

// Accepts decimal digits with at most one leading plus; leading zeros are allowed, so "+7" and
// "007" both give 7. Spaces, a minus or a separator count as invalid digits.
base_error::Result<std::uint32_t, ParseIntError> parse_u32(std::string_view text) {
  if (text.empty()) return std::unexpected(ParseIntError(ParseIntError::Kind::Empty));
  std::string_view digits = text;
  // A lone "+" keeps its sign and then fails the digit test, so it is reported as an invalid digit
  // and not as empty.
  if (digits.size() > 1 && digits.front() == '+') digits.remove_prefix(1);
  std::uint64_t value = 0;
  // All characters are checked before any arithmetic, so a text that is both too long and
  // malformed, such as "99999999999x", is an invalid digit and not an overflow.
  for (char c : digits) {
    if (c < '0' || c > '9')
      return std::unexpected(ParseIntError(ParseIntError::Kind::InvalidDigit));
  }
  for (char c : digits) {
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Testing after each digit keeps the 64-bit sum from wrapping, however long the text is. For
    // "4294967296" nine digits give 429496729; the tenth makes 4294967296, one above the limit,
    // and ends the loop.
    if (value > std::numeric_limits<std::uint32_t>::max()) {
      return std::unexpected(ParseIntError(ParseIntError::Kind::PosOverflow));
    }
  }
  return static_cast<std::uint32_t>(value);
}

// The cause is left out of the text. Code that prints the whole chain reaches it through `source`,
// and would show it twice if it were added here.
bool RetryConfigError::fmt_display(debug_render::Formatter& f) const {
  if (std::holds_alternative<InvalidRetryMode>(kind_))
    return f.write("invalid retry configuration");
  if (std::holds_alternative<MaxAttemptsMustNotBeZero>(kind_)) {
    return f.write(
        "invalid configuration: It is invalid to set max attempts to 0. Unset it or set it to an "
        "integer greater than "
        "or equal to one.");
  }
  return f.write("failed to parse max attempts");
}

// The inner lambda captures `this` and is used up within this call. The zero case has no cause, so
// it is written as a bare name without fields.
bool RetryConfigError::fmt_debug(debug_render::Formatter& f) const {
  auto kind = debug_render::With{[this](debug_render::Formatter& g) {
    if (const auto* m = std::get_if<InvalidRetryMode>(&kind_)) {
      return g.debug_struct("InvalidRetryMode")
          .field("source", static_cast<const ErrorObject&>(m->source))
          .finish();
    }
    if (const auto* p = std::get_if<FailedToParseMaxAttempts>(&kind_)) {
      return g.debug_struct("FailedToParseMaxAttempts")
          .field("source", static_cast<const ErrorObject&>(p->source))
          .finish();
    }
    return g.write("MaxAttemptsMustNotBeZero");
  }};
  return f.debug_struct("RetryConfigError").field("kind", kind).finish();
}

// The pointer refers into `kind_` and is valid only while this error lives unchanged. Null means
// that there is no deeper cause, as for a count of zero.
const tazu_vorlin_types::error::ErrorObject* RetryConfigError::source() const {
  if (const auto* m = std::get_if<InvalidRetryMode>(&kind_)) return &m->source;
  if (const auto* p = std::get_if<FailedToParseMaxAttempts>(&kind_)) return &p->source;
  return nullptr;
}

}  // namespace tazu_config::retry::error

namespace tazu_config::default_provider::retry_config {

using retry::error::RetryConfigError;
using tazu_vorlin_types::retry::RetryConfig;
using tazu_vorlin_types::retry::RetryMode;

// Each member has three states: an error, an empty optional for unset, or a value. Keeping both
// results lets one caller stop at an error and the other log it and carry on.
struct Builder::Parsed {
  base_error::Result<std::optional<std::uint32_t>, RetryError> max_attempts;
  base_error::Result<std::optional<RetryMode>, RetryError> mode;
};

Builder Builder::configure(const ProviderConfig& conf) && {
  conf_ = conf;
  return std::move(*this);
}

// The step common to both public readers. It logs nothing through `detail::warn`, so how a
// rejected text is treated stays with the caller.
Awaitable<Builder::Parsed> Builder::parse() const {
  const ProviderConfig conf = conf_.value_or(ProviderConfig());
  const EnvConfigSections* profiles = co_await conf.profile();
  auto count = [](std::string_view text) -> base_error::Result<std::uint32_t, RetryConfigError> {
    auto n = retry::error::parse_u32(text);
    if (!n)
      return std::unexpected(
          RetryConfigError(RetryConfigError::FailedToParseMaxAttempts{n.error()}));
    // The number is tested, not the text, so "0", "+0" and "00" are all rejected here.
    if (*n == 0)
      return std::unexpected(RetryConfigError(RetryConfigError::MaxAttemptsMustNotBeZero{}));
    return *n;
  };
  auto mode = [](std::string_view text) -> base_error::Result<RetryMode, RetryConfigError> {
    auto m = tazu_vorlin_types::retry::parse_retry_mode(text);
    if (!m)
      return std::unexpected(
          RetryConfigError(RetryConfigError::InvalidRetryMode{std::move(m.error())}));
    return *m;
  };
  // Both settings are validated even when the first one fails, which is what allows two warnings
  // from one read.
  co_return Parsed{key("TAZU_MAX_ATTEMPTS", "max_attempts").validate(conf.env(), profiles, count),
                   key("TAZU_RETRY_MODE", "retry_mode").validate(conf.env(), profiles, mode)};
}

// The strict reader: any rejected text makes the whole call fail, and nothing falls back to a
// default. When both are bad, only the error of the attempts is returned.
Awaitable<base_error::Result<RetryConfig, RetryError>> Builder::try_retry_config() const {
  Parsed parsed = co_await parse();
  if (!parsed.max_attempts) co_return std::unexpected(std::move(parsed.max_attempts.error()));
  if (!parsed.mode) co_return std::unexpected(std::move(parsed.mode.error()));
  RetryConfig config = RetryConfig::standard();
  // The first star opens the result, which is known to hold no error by now; the second opens the
  // optional tested in this condition.
  if (*parsed.max_attempts) config.max_attempts = **parsed.max_attempts;
  if (*parsed.mode) config.mode = **parsed.mode;
  co_return config;
}

// The lenient reader: each setting falls back alone. With attempts "abc" and mode "adaptive" the
// result keeps the standard 3 attempts, takes the adaptive mode and logs one warning.
Awaitable<RetryConfig> Builder::retry_config() const {
  Parsed parsed = co_await parse();
  constexpr const char* kTarget = "tazu_config::default_provider::retry_config";
  RetryConfig config = RetryConfig::standard();
  // Attempts are handled before the mode, and the tests rely on the warnings coming in that order.
  if (!parsed.max_attempts) {
    detail::warn(kTarget, "invalid value for max attempts setting",
                 {{"err", detail::error_context(parsed.max_attempts.error())}});
  } else if (*parsed.max_attempts) {
    config.max_attempts = **parsed.max_attempts;
  }
  if (!parsed.mode) {
    detail::warn(kTarget, "invalid value for retry mode setting",
                 {{"err", detail::error_context(parsed.mode.error())}});
  } else if (*parsed.mode) {
    config.mode = **parsed.mode;
  }
  co_return config;
}

}  // namespace tazu_config::default_provider::retry_config
