#pragma once

// The settings the configuration loader reads from the environment and the selected
// profile: each is the environment variable, else the key of the selected profile,
// validated. A rejected text is reported once as a warning (fields "err" with the error,
// its causes and its debug form) and then counts as not configured. None of these fails.
//
// Each provider borrows the provider configuration until it is awaited.

#include <base_error/result.hpp>
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "tazu_config/provider_config.hpp"
#include "tazu_runtime/env_config/value.hpp"
#include "tazu_types/app_name.hpp"
#include "tazu_types/endpoint_config.hpp"
#include "tazu_types/origin.hpp"
#include "tazu_vorlin_types/checksum_config.hpp"
#include "tazu_vorlin_types/retry.hpp"
#include "tazu_vorlin_types/timeout.hpp"

namespace tazu_config::default_provider {

using provider_config::ProviderConfig;
template <class T>
using Awaitable = boost::asio::awaitable<T>;

namespace use_fips {
// TAZU_USE_FIPS_ENDPOINT / use_fips_endpoint.
Awaitable<std::optional<bool>> use_fips_provider(const ProviderConfig& conf);
}  // namespace use_fips

namespace use_dual_stack {
// TAZU_USE_DUALSTACK_ENDPOINT / use_dualstack_endpoint.
Awaitable<std::optional<bool>> use_dual_stack_provider(const ProviderConfig& conf);
}  // namespace use_dual_stack

namespace disable_request_compression {
// TAZU_DISABLE_REQUEST_COMPRESSION / disable_request_compression.
Awaitable<std::optional<bool>> disable_request_compression_provider(const ProviderConfig& conf);
}  // namespace disable_request_compression

namespace ignore_configured_endpoint_urls {
// TAZU_IGNORE_CONFIGURED_ENDPOINT_URLS / ignore_configured_endpoint_urls.
Awaitable<std::optional<bool>> ignore_configured_endpoint_urls_provider(const ProviderConfig& conf);
}  // namespace ignore_configured_endpoint_urls

namespace endpoint_url {
// TAZU_ENDPOINT_URL / endpoint_url: the text as configured, with where it was found
// ("unknown" when nothing was found or the text is not an absolute URL).
Awaitable<std::pair<std::optional<std::string>, tazu_types::origin::Origin>>
endpoint_url_provider_with_origin(const ProviderConfig& conf);
}  // namespace endpoint_url

namespace app_name {
// TAZU_SDK_UA_APP_ID / sdk_ua_app_id; when neither is set, the older profile key
// sdk-ua-app-id.
class Builder {
 public:
  Builder configure(const ProviderConfig& conf) &&;
  Awaitable<std::optional<tazu_types::app_name::AppName>> app_name() const;

 private:
  std::optional<ProviderConfig> conf_;
};
}  // namespace app_name

namespace request_min_compression_size_bytes {
// TAZU_REQUEST_MIN_COMPRESSION_SIZE_BYTES / request_min_compression_size_bytes.
Awaitable<std::optional<std::uint32_t>> request_min_compression_size_bytes_provider(
    const ProviderConfig& conf);
}  // namespace request_min_compression_size_bytes

namespace checksums {
// TAZU_REQUEST_CHECKSUM_CALCULATION / request_checksum_calculation; WhenSupported unless
// a valid text says otherwise.
Awaitable<tazu_vorlin_types::checksum_config::RequestChecksumCalculation>
request_checksum_calculation_provider(const ProviderConfig& conf);
// TAZU_RESPONSE_CHECKSUM_VALIDATION / response_checksum_validation, likewise.
Awaitable<tazu_vorlin_types::checksum_config::ResponseChecksumValidation>
response_checksum_validation_provider(const ProviderConfig& conf);
}  // namespace checksums

namespace account_id_endpoint_mode {
// TAZU_ACCOUNT_ID_ENDPOINT_MODE / account_id_endpoint_mode.
Awaitable<std::optional<tazu_types::endpoint_config::AccountIdEndpointMode>>
account_id_endpoint_mode_provider(const ProviderConfig& conf);
}  // namespace account_id_endpoint_mode

namespace timeout_config {
// The base every loaded time-out configuration is completed from: a connect time-out of
// 3.1 seconds, the other three unset.
tazu_vorlin_types::timeout::TimeoutConfig default_provider();
}  // namespace timeout_config

}  // namespace tazu_config::default_provider

namespace tazu_config::retry::error {

// Why a decimal count could not be read.
class ParseIntError final : public tazu_vorlin_types::error::ErrorObject {
 public:
  enum class Kind { Empty, InvalidDigit, PosOverflow };
  explicit ParseIntError(Kind kind) : kind_(kind) {}
  Kind kind() const { return kind_; }
  // "cannot parse integer from empty string", "invalid digit found in string",
  // "number too large to fit in target type".
  bool fmt_display(debug_render::Formatter& f) const override;
  bool fmt_debug(debug_render::Formatter& f) const override;

 private:
  Kind kind_;
};

// An unsigned 32-bit decimal with one optional leading "+", nothing else.
[[nodiscard]] base_error::Result<std::uint32_t, ParseIntError> parse_u32(std::string_view text);

class RetryConfigError final : public tazu_vorlin_types::error::ErrorObject {
 public:
  struct InvalidRetryMode {
    tazu_vorlin_types::retry::RetryModeParseError source;
  };
  struct MaxAttemptsMustNotBeZero {};
  struct FailedToParseMaxAttempts {
    ParseIntError source;
  };
  using Kind = std::variant<InvalidRetryMode, MaxAttemptsMustNotBeZero, FailedToParseMaxAttempts>;

  explicit RetryConfigError(Kind kind) : kind_(std::move(kind)) {}
  const Kind& kind() const { return kind_; }
  bool fmt_display(debug_render::Formatter& f) const override;
  bool fmt_debug(debug_render::Formatter& f) const override;
  const ErrorObject* source() const override;

 private:
  Kind kind_;
};

}  // namespace tazu_config::retry::error

namespace tazu_config::default_provider::retry_config {

using RetryError = tazu_runtime::env_config::EnvConfigError<retry::error::RetryConfigError>;

// TAZU_MAX_ATTEMPTS / max_attempts and TAZU_RETRY_MODE / retry_mode over the standard retry
// configuration (3 attempts, standard mode, 1 s to 20 s backoff).
class Builder {
 public:
  Builder configure(const ProviderConfig& conf) &&;
  // The configuration, or the first error (the count's before the mode's).
  Awaitable<base_error::Result<tazu_vorlin_types::retry::RetryConfig, RetryError>>
  try_retry_config() const;
  // The configuration; each rejected setting is logged and left at its default.
  Awaitable<tazu_vorlin_types::retry::RetryConfig> retry_config() const;

 private:
  struct Parsed;
  Awaitable<Parsed> parse() const;
  std::optional<ProviderConfig> conf_;
};

}  // namespace tazu_config::default_provider::retry_config
