#pragma once

// The user-agent record of a request and the interceptor that writes it. The record
// renders two headers: the short "user-agent" (SDK, OS and language items) and the full
// "x-zorv-user-agent" (SDK, header format, API, OS, language, then the optional
// execution-environment, business-metrics, "md/" and "app/" items).
//
// Business metrics name the SDK features an operation used; each renders as a short id
// ("A", "B", ..., "a", ...), joined with commas and cut to at most 1024 bytes at a comma.

#include <array>
#include <base_error/result.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "debug_render/debug_render.hpp"
#include "tazu_runtime/service_interceptors.hpp"
#include "tazu_types/app_name.hpp"
#include "tazu_types/os_shim_internal.hpp"
#include "tazu_vorlin_runtime/client/sdk_feature.hpp"
#include "tazu_vorlin_types/config_bag.hpp"
#include "tazu_vorlin_types/cow_str.hpp"
#include "tazu_vorlin_types/error/error_object.hpp"

namespace tazu_runtime::user_agent {

enum class BusinessMetric : std::uint8_t {
  ResourceModel,
  Waiter,
  Paginator,
  RetryModeLegacy,
  RetryModeStandard,
  RetryModeAdaptive,
  BrinnockTransfer,
  BrinnockCryptoV1n,
  BrinnockCryptoV2,
  BrinnockExpressBucket,
  BrinnockAccessGrants,
  GzipRequestCompression,
  ProtocolRpcV2Cbor,
  EndpointOverride,
  AccountIdEndpoint,
  AccountIdModePreferred,
  AccountIdModeDisabled,
  AccountIdModeRequired,
  Sigv4aSigning,
  ResolvedAccountId,
  FlexibleChecksumsReqCrc32,
  FlexibleChecksumsReqCrc32c,
  FlexibleChecksumsReqCrc64,
  FlexibleChecksumsReqSha1,
  FlexibleChecksumsReqSha256,
  FlexibleChecksumsReqWhenSupported,
  FlexibleChecksumsReqWhenRequired,
  FlexibleChecksumsResWhenSupported,
  FlexibleChecksumsResWhenRequired,
};
inline constexpr std::size_t kBusinessMetricCount = 29;

bool debug_fmt(debug_render::Formatter& f, BusinessMetric metric);

// The process-wide ids of the business metrics, in member order, built once on first use
// (under a once-guard) and read without a lock afterwards.
struct FeatureIdToMetricValue {
  const std::array<std::string, kBusinessMetricCount>& get() const;
  std::string_view operator[](BusinessMetric metric) const {
    return get()[static_cast<std::size_t>(metric)];
  }
};
inline constexpr FeatureIdToMetricValue FEATURE_ID_TO_METRIC_VALUE{};

// The metric's id ("A" for the first member, ...).
std::string_view metric_id(BusinessMetric metric);
// The metric an SDK feature marker reports.
BusinessMetric metric_of(tazu_vorlin_runtime::client::sdk_feature::VorlinSdkFeature feature);

struct BusinessMetrics {
  std::vector<BusinessMetric> metrics;
  // "m/" and the ids, cut to at most 1024 bytes.
  std::string to_string() const;
  friend bool debug_fmt(debug_render::Formatter& f, const BusinessMetrics& m) {
    return f.debug_tuple("BusinessMetrics").field(m.metrics).finish();
  }
};

class InvalidMetadataValue final : public tazu_vorlin_types::error::ErrorObject {
 public:
  bool fmt_display(debug_render::Formatter& f) const override;
  bool fmt_debug(debug_render::Formatter& f) const override {
    return f.write("InvalidMetadataValue");
  }
};

// The text unchanged when every character is a token character of HTTP header fields
// (the empty text included).
[[nodiscard]] base_error::Result<tazu_vorlin_types::CowStr, InvalidMetadataValue> validate_metadata(
    tazu_vorlin_types::CowStr value);

struct AdditionalMetadata {
  tazu_vorlin_types::CowStr value;
  [[nodiscard]] static base_error::Result<AdditionalMetadata, InvalidMetadataValue> create(
      tazu_vorlin_types::CowStr value);
  friend bool debug_fmt(debug_render::Formatter& f, const AdditionalMetadata& m) {
    return f.debug_struct("AdditionalMetadata").field("value", m.value.view()).finish();
  }
};

// The service a client talks to and the client's version ("api/<service_id>/<version>").
struct ApiMetadata {
  using Storable = tazu_vorlin_types::config_bag::storable::ReplaceMode<ApiMetadata>;
  tazu_vorlin_types::CowStr service_id;
  std::string_view version;
  friend bool debug_fmt(debug_render::Formatter& f, const ApiMetadata& m) {
    return f.debug_struct("ApiMetadata")
        .field("service_id", m.service_id.view())
        .field("version", m.version)
        .finish();
  }
};

// The fixed items of the record; each renders as its text form.
// "tazu-sdk-" name "/" version
struct SdkMetadata {
  std::string_view name;
  std::string_view version;
  std::string to_string() const;
  friend bool debug_fmt(debug_render::Formatter& f, const SdkMetadata& m) {
    return f.debug_struct("SdkMetadata").field("name", m.name).field("version", m.version).finish();
  }
};
// "ua/" version: the version of the header format.
struct UaMetadata {
  std::string_view version;
  std::string to_string() const;
  friend bool debug_fmt(debug_render::Formatter& f, const UaMetadata& m) {
    return f.debug_struct("UaMetadata").field("version", m.version).finish();
  }
};
// "os/" family: the build target's family, "windows", "linux", "macos", "android", "ios" or
// "other"; the version is never set.
struct OsMetadata {
  std::string_view os_family;
  std::optional<std::string> version;
  std::string to_string() const;
  friend bool debug_fmt(debug_render::Formatter& f, const OsMetadata& m) {
    return f.debug_struct("OsMetadata")
        .field("os_family", m.os_family)
        .field("version", m.version)
        .finish();
  }
};
// "lang/" lang "/" version: the language and the version of the toolchain that built it.
struct LanguageMetadata {
  std::string_view lang;
  std::string_view version;
  std::string to_string() const;
  friend bool debug_fmt(debug_render::Formatter& f, const LanguageMetadata& m) {
    return f.debug_struct("LanguageMetadata")
        .field("lang", m.lang)
        .field("version", m.version)
        .finish();
  }
};
// "exec-env/" name: the value of "TAZU_EXECUTION_ENV".
struct ExecEnvMetadata {
  std::string name;
  std::string to_string() const;
  friend bool debug_fmt(debug_render::Formatter& f, const ExecEnvMetadata& m) {
    return f.debug_struct("ExecEnvMetadata").field("name", m.name).finish();
  }
};

class TazuUserAgent {
 public:
  using Storable = tazu_vorlin_types::config_bag::storable::ReplaceMode<TazuUserAgent>;

  // The fixed SDK, format, OS and language items; the execution environment from
  // "TAZU_EXECUTION_ENV" when it is set.
  static TazuUserAgent new_from_environment(const tazu_types::os_shim_internal::Env& env,
                                            ApiMetadata api_metadata);

  TazuUserAgent& with_app_name(tazu_types::app_name::AppName name) {
    app_name_ = std::move(name);
    return *this;
  }
  TazuUserAgent& add_business_metric(BusinessMetric metric) {
    business_metrics_.metrics.push_back(metric);
    return *this;
  }
  TazuUserAgent& add_additional_metadata(AdditionalMetadata metadata) {
    additional_metadata_.push_back(std::move(metadata));
    return *this;
  }

  // The "x-zorv-user-agent" text.
  std::string tazu_ua_header() const;
  // The "user-agent" text.
  std::string ua_header() const;

  const SdkMetadata& sdk_metadata() const { return sdk_metadata_; }
  const UaMetadata& ua_metadata() const { return ua_metadata_; }
  const ApiMetadata& api_metadata() const { return api_metadata_; }
  const OsMetadata& os_metadata() const { return os_metadata_; }
  const LanguageMetadata& language_metadata() const { return language_metadata_; }
  const std::optional<ExecEnvMetadata>& exec_env_metadata() const { return exec_env_metadata_; }
  const BusinessMetrics& business_metrics() const { return business_metrics_; }

  friend bool debug_fmt(debug_render::Formatter& f, const TazuUserAgent& ua);

 private:
  SdkMetadata sdk_metadata_;
  UaMetadata ua_metadata_;
  ApiMetadata api_metadata_;
  OsMetadata os_metadata_;
  LanguageMetadata language_metadata_;
  std::optional<ExecEnvMetadata> exec_env_metadata_;
  BusinessMetrics business_metrics_;
  std::vector<AdditionalMetadata> additional_metadata_;
  std::optional<tazu_types::app_name::AppName> app_name_;
};

namespace interceptor {

class UserAgentInterceptorError final : public tazu_vorlin_types::error::ErrorObject {
 public:
  enum class Kind : std::uint8_t { MissingApiMetadata, InvalidHeaderValue, InvalidMetadataValue };
  static UserAgentInterceptorError missing_api_metadata() {
    return UserAgentInterceptorError(Kind::MissingApiMetadata, nullptr);
  }
  static UserAgentInterceptorError invalid_header_value(tazu_vorlin_types::error::BoxError source) {
    return UserAgentInterceptorError(Kind::InvalidHeaderValue, std::move(source));
  }
  static UserAgentInterceptorError invalid_metadata_value(
      tazu_vorlin_types::error::BoxError source) {
    return UserAgentInterceptorError(Kind::InvalidMetadataValue, std::move(source));
  }
  Kind kind() const { return kind_; }
  bool fmt_display(debug_render::Formatter& f) const override;
  bool fmt_debug(debug_render::Formatter& f) const override;
  const ErrorObject* source() const override { return source_.get(); }

 private:
  UserAgentInterceptorError(Kind kind, tazu_vorlin_types::error::BoxError source)
      : kind_(kind), source_(std::move(source)) {}
  Kind kind_;
  tazu_vorlin_types::error::BoxError source_;
};

class UserAgentInterceptor final : public hooks::Intercept {
 public:
  UserAgentInterceptor() = default;
  // For tests: the environment the record reads instead of the process's own.
  explicit UserAgentInterceptor(tazu_types::os_shim_internal::Env env) : env_(std::move(env)) {}
  bool fmt_debug(debug_render::Formatter& f) const override {
    return f.write("UserAgentInterceptor");
  }
  std::string_view name() const override { return "UserAgentInterceptor"; }
  hooks::HookResult read_after_serialization(
      const hooks::BeforeTransmitInterceptorContextRef& context,
      const hooks::RuntimeComponents& components, hooks::ConfigBag& cfg) const override;
  hooks::HookResult modify_before_signing(hooks::BeforeTransmitInterceptorContextMut& context,
                                          const hooks::RuntimeComponents& components,
                                          hooks::ConfigBag& cfg) const override;

 private:
  tazu_types::os_shim_internal::Env env_;
};

}  // namespace interceptor

}  // namespace tazu_runtime::user_agent
