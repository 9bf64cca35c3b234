/*
 * Builds the two user-agent header values of a request and adds them before it is signed. The work
 * is split over two hooks: read_after_serialization puts one TazuUserAgent into the config bag,
 * and modify_before_signing copies it, adds features and connector metadata, and writes the
 * headers, so the first hook must run before the second. Features reach the header as short ids:
 * metric_of turns a feature into a metric, and metric_id looks up its id in a table generated once
 * from the metrics' order. Connector text passes validate_metadata, and both finished values pass
 * make_header_value.
 */
#include "tazu_runtime/user_agent.hpp"

#include <array>
#include <base_error/result.hpp>
#include <mutex>

#include "tazu_vorlin_runtime_api/client/connector_metadata.hpp"
#include "tazu_vorlin_runtime_api/client/http.hpp"
#include "tazu_vorlin_runtime_api/client/runtime_components.hpp"
#include "tazu_vorlin_runtime_api/http/headers.hpp"

#ifndef TAZU_RUNTIME_OS_FAMILY
#error "the build names the target's operating-system family"
#endif
#ifndef TAZU_RUNTIME_TOOLCHAIN_VERSION
#error "the build names the compiler's version"
#endif

namespace tazu_runtime::user_agent {
namespace {

using tazu_vorlin_types::CowStr;
using tazu_vorlin_types::error::box_error;

constexpr std::string_view kLanguage = "cpp";
constexpr std::string_view kSdkVersion = "1.3.7";
constexpr std::string_view kUaVersion = "2.1";
constexpr std::string_view kOsFamily = TAZU_RUNTIME_OS_FAMILY;
constexpr std::string_view kToolchainVersion = TAZU_RUNTIME_TOOLCHAIN_VERSION;
// Limits the comma-joined ids without the "m/" prefix, so the whole item can reach 1026
// characters.
constexpr std::size_t kMaxMetricsLength = 1024;

// Indexed by the numeric value of BusinessMetric, so the order here must follow the enum's. One
// name too many does not compile, but one too few leaves an empty text at the end.
constexpr std::array<std::string_view, kBusinessMetricCount> kMetricNames{
    "ResourceModel",
    "Waiter",
    "Paginator",
    "RetryModeLegacy",
    "RetryModeStandard",
    "RetryModeAdaptive",
    "BrinnockTransfer",
    "BrinnockCryptoV1n",
    "BrinnockCryptoV2",
    "BrinnockExpressBucket",
    "BrinnockAccessGrants",
    "GzipRequestCompression",
    "ProtocolRpcV2Cbor",
    "EndpointOverride",
    "AccountIdEndpoint",
    "AccountIdModePreferred",
    "AccountIdModeDisabled",
    "AccountIdModeRequired",
    "Sigv4aSigning",
    "ResolvedAccountId",
    "FlexibleChecksumsReqCrc32",
    "FlexibleChecksumsReqCrc32c",
    "FlexibleChecksumsReqCrc64",
    "FlexibleChecksumsReqSha1",
    "FlexibleChecksumsReqSha256",
    "FlexibleChecksumsReqWhenSupported",
    "FlexibleChecksumsReqWhenRequired",
    "FlexibleChecksumsResWhenSupported",
    "FlexibleChecksumsResWhenRequired",
};

// Ids in a base-64 alphabet, least significant digit first in the counter and written
// from the last digit to the first: "A", "B", ..., "-", "AA", "AB", ...
class MetricIdGenerator {
 public:
  // Returns the id for the current count and only then steps the counter, so the first call gives
  // "A" from the initial digit 0.
  std::string next() {
    static constexpr std::string_view kAlphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+-";
    std::string id;
    for (auto it = digits_.rbegin(); it != digits_.rend(); ++it) id.push_back(kAlphabet[*it]);
    // Adds one with carry. After "-" the digits are {63}: the step makes 64, which wraps to 0, the
    // loop runs past the last digit and appends a 0, and {0, 0} reads "AA". Appending a 1 instead
    // would skip ahead to "BA".
    for (std::size_t i = 0;; ++i) {
      if (i == digits_.size()) {
        digits_.push_back(0);
        break;
      }
      if (++digits_[i] < kAlphabet.size()) break;
      digits_[i] = 0;
    }
    return id;
  }

 private:
  std::vector<std::size_t> digits_{0};
};

}  // namespace

const std::array<std::string, kBusinessMetricCount>& FeatureIdToMetricValue::get() const {
  // Built on the first call and shared afterwards; C++ initialises a local static once even when
  // threads race. An id depends only on position: 1 gets "B", 26 gets "a". A metric inserted in
  // the middle would therefore change the ids of those after it.
  static const std::array<std::string, kBusinessMetricCount> table = [] {
    std::array<std::string, kBusinessMetricCount> out;
    MetricIdGenerator generator;
    for (auto& id : out) id = generator.next();
    return out;
  }();
  return table;
}

bool debug_fmt(debug_render::Formatter& f, BusinessMetric metric) {
  return f.write(kMetricNames[static_cast<std::size_t>(metric)]);
}

std::string_view metric_id(BusinessMetric metric) { return FEATURE_ID_TO_METRIC_VALUE[metric]; }

// Maps by name and not by number, so the two enums may order their members differently. Some
// metrics, such as ResourceModel and RetryModeLegacy, are not reached from any feature here.
BusinessMetric metric_of(tazu_vorlin_runtime::client::sdk_feature::VorlinSdkFeature feature) {
  using tazu_vorlin_runtime::client::sdk_feature::VorlinSdkFeature;
  switch (feature) {
    case VorlinSdkFeature::Waiter:
      return BusinessMetric::Waiter;
    case VorlinSdkFeature::Paginator:
      return BusinessMetric::Paginator;
    case VorlinSdkFeature::GzipRequestCompression:
      return BusinessMetric::GzipRequestCompression;
    case VorlinSdkFeature::ProtocolRpcV2Cbor:
      return BusinessMetric::ProtocolRpcV2Cbor;
    case VorlinSdkFeature::RetryModeStandard:
      return BusinessMetric::RetryModeStandard;
    case VorlinSdkFeature::RetryModeAdaptive:
      return BusinessMetric::RetryModeAdaptive;
    case VorlinSdkFeature::FlexibleChecksumsReqCrc32:
      return BusinessMetric::FlexibleChecksumsReqCrc32;
    case VorlinSdkFeature::FlexibleChecksumsReqCrc32c:
      return BusinessMetric::FlexibleChecksumsReqCrc32c;
    case VorlinSdkFeature::FlexibleChecksumsReqCrc64:
      return BusinessMetric::FlexibleChecksumsReqCrc64;
    case VorlinSdkFeature::FlexibleChecksumsReqSha1:
      return BusinessMetric::FlexibleChecksumsReqSha1;
    case VorlinSdkFeature::FlexibleChecksumsReqSha256:
      return BusinessMetric::FlexibleChecksumsReqSha256;
    case VorlinSdkFeature::FlexibleChecksumsReqWhenSupported:
      return BusinessMetric::FlexibleChecksumsReqWhenSupported;
    case VorlinSdkFeature::FlexibleChecksumsReqWhenRequired:
      return BusinessMetric::FlexibleChecksumsReqWhenRequired;
    case VorlinSdkFeature::FlexibleChecksumsResWhenSupported:
      return BusinessMetric::FlexibleChecksumsResWhenSupported;
    case VorlinSdkFeature::FlexibleChecksumsResWhenRequired:
      // Leaves the switch for the shared return below, which gives the function a value on every
      // path. A feature added without its own case would be reported under this metric too.
      break;
  }
  return BusinessMetric::FlexibleChecksumsResWhenRequired;
}

std::string BusinessMetrics::to_string() const {
  std::string joined;
  for (const auto metric : metrics) {
    if (!joined.empty()) joined.push_back(',');
    joined += metric_id(metric);
  }
  // An overlong list is cut at the last comma within the first 1024 characters, so no id is split.
  // With one-letter ids the commas sit at odd indexes, the last one found is 1023, and 512 ids
  // remain.
  if (joined.size() > kMaxMetricsLength) {
    const auto comma = std::string_view(joined).substr(0, kMaxMetricsLength).rfind(',');
    joined.resize(comma == std::string_view::npos ? kMaxMetricsLength : comma);
  }
  return "m/" + joined;
}

bool InvalidMetadataValue::fmt_display(debug_render::Formatter& f) const {
  return f.write(
      "User agent metadata can only have alphanumeric characters, or any of '!' |  '#' |  '$' |  "
      "'%' |  '&' |  "
      "'\\'' |  '*' |  '+' |  '-' | '.' |  '^' |  '_' |  '`' |  '|' |  '~'");
}

// Hands the same text back on success: nothing is escaped or dropped, so a caller gets either its
// exact input or an error.
base_error::Result<CowStr, InvalidMetadataValue> validate_metadata(CowStr value) {
  if (!tazu_types::app_name::is_token_text(value.view()))
    return std::unexpected(InvalidMetadataValue());
  return value;
}

base_error::Result<AdditionalMetadata, InvalidMetadataValue> AdditionalMetadata::create(
    CowStr value) {
  auto valid = validate_metadata(std::move(value));
  if (!valid) return std::unexpected(valid.error());
  return AdditionalMetadata{std::move(*valid)};
}

std::string SdkMetadata::to_string() const {
  return "tazu-sdk-" + std::string(name) + "/" + std::string(version);
}
std::string UaMetadata::to_string() const { return "ua/" + std::string(version); }
std::string OsMetadata::to_string() const { return "os/" + std::string(os_family); }
std::string LanguageMetadata::to_string() const {
  return "lang/" + std::string(lang) + "/" + std::string(version);
}
std::string ExecEnvMetadata::to_string() const { return "exec-env/" + name; }

TazuUserAgent TazuUserAgent::new_from_environment(const tazu_types::os_shim_internal::Env& env,
                                                  ApiMetadata api_metadata) {
  TazuUserAgent ua;
  // The language name serves twice, here as the SDK's name and below as the language, which gives
  // "tazu-sdk-cpp/1.3.7" and "lang/cpp/" followed by the toolchain version.
  ua.sdk_metadata_ = SdkMetadata{kLanguage, kSdkVersion};
  ua.ua_metadata_ = UaMetadata{kUaVersion};
  ua.api_metadata_ = std::move(api_metadata);
  ua.os_metadata_ = OsMetadata{kOsFamily, std::nullopt};
  ua.language_metadata_ = LanguageMetadata{kLanguage, kToolchainVersion};
  // Without the variable the optional stays empty, and tazu_ua_header writes no "exec-env/" item.
  if (auto exec_env = env.get("TAZU_EXECUTION_ENV"))
    ua.exec_env_metadata_ = ExecEnvMetadata{std::move(*exec_env)};
  return ua;
}

// Writes the items in a fixed order. For a service "foo" with version "1.0" the text starts
// "tazu-sdk-cpp/1.3.7 ua/2.1 api/foo/1.0", then come the os and lang items and after them the
// optional ones.
std::string TazuUserAgent::tazu_ua_header() const {
  std::string out;
  // Ends an item with a space. The "api/" and "md/" items are put together in pieces and use this
  // only for their last piece, so that no separator falls inside them.
  auto item = [&out](std::string_view text) {
    out += text;
    out.push_back(' ');
  };
  item(sdk_metadata_.to_string());
  item(ua_metadata_.to_string());
  out += "api/";
  out += api_metadata_.service_id.view();
  out.push_back('/');
  item(api_metadata_.version);
  item(os_metadata_.to_string());
  item(language_metadata_.to_string());
  if (exec_env_metadata_) item(exec_env_metadata_->to_string());
  // An empty list would still print as a bare "m/", so the item is left out.
  if (!business_metrics_.metrics.empty()) item(business_metrics_.to_string());
  for (const auto& md : additional_metadata_) {
    out += "md/";
    item(md.value.view());
  }
  if (app_name_) {
    out += "app/";
    out += app_name_->as_str();
  }
  // The app name comes last and adds no space; without it, the item before has left one to remove.
  if (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// The short form for "user-agent". The service, metrics and app name appear only in the full
// value.
std::string TazuUserAgent::ua_header() const {
  return sdk_metadata_.to_string() + " " + os_metadata_.to_string() + " " +
         language_metadata_.to_string();
}

// The sdk, ua, os and language items are not printed; new_from_environment fills them from
// constants.
bool debug_fmt(debug_render::Formatter& f, const TazuUserAgent& ua) {
  return f.debug_struct("TazuUserAgent")
      .field("api_metadata", ua.api_metadata_)
      .field("exec_env_metadata", ua.exec_env_metadata_)
      .field("business_metrics", ua.business_metrics_)
      .field("additional_metadata", ua.additional_metadata_)
      .field("app_name", ua.app_name_)
      .finish_non_exhaustive();
}

namespace interceptor {

bool UserAgentInterceptorError::fmt_display(debug_render::Formatter& f) const {
  switch (kind_) {
    case Kind::MissingApiMetadata:
      return f.write(
          "The UserAgentInterceptor requires ApiMetadata to be set before the request is made. "
          "This is a bug. Please "
          "file an issue.");
    case Kind::InvalidHeaderValue:
      return f.write(
          "TazuUserAgent generated an invalid HTTP header value. This is a bug. Please file an "
          "issue.");
    case Kind::InvalidMetadataValue:
      break;
  }
  return f.write(
      "TazuUserAgent generated an invalid metadata value. This is a bug. Please file an issue.");
}

// The two kinds that wrap a cause dereference source_, so it must not be null for them.
// MissingApiMetadata prints without touching it.
bool UserAgentInterceptorError::fmt_debug(debug_render::Formatter& f) const {
  switch (kind_) {
    case Kind::MissingApiMetadata:
      return f.write("MissingApiMetadata");
    case Kind::InvalidHeaderValue:
      return f.debug_tuple("InvalidHeaderValue").field(*source_).finish();
    case Kind::InvalidMetadataValue:
      break;
  }
  return f.debug_tuple("InvalidMetadataValue").field(*source_).finish();
}

hooks::HookResult UserAgentInterceptor::read_after_serialization(
    const hooks::BeforeTransmitInterceptorContextRef&, const hooks::RuntimeComponents&,
    hooks::ConfigBag& cfg) const {
  // An agent already in the bag is kept as it is, and in that case neither the environment nor the
  // API metadata is read.
  if (cfg.load<TazuUserAgent>() != nullptr) return {};
  const auto* api = cfg.load<ApiMetadata>();
  if (api == nullptr)
    return std::unexpected(box_error(UserAgentInterceptorError::missing_api_metadata()));
  auto ua = TazuUserAgent::new_from_environment(env_, *api);
  if (const auto* app_name = cfg.load<tazu_types::app_name::AppName>()) ua.with_app_name(*app_name);
  // Stored once here, then loaded by modify_before_signing through the same bag.
  cfg.interceptor_state().store_put(std::move(ua));
  return {};
}

hooks::HookResult UserAgentInterceptor::modify_before_signing(
    hooks::BeforeTransmitInterceptorContextMut& context, const hooks::RuntimeComponents& components,
    hooks::ConfigBag& cfg) const {
  using tazu_vorlin_runtime::client::sdk_feature::VorlinSdkFeature;
  const auto* stored = cfg.load<TazuUserAgent>();
  if (stored == nullptr) {
    tazu_vorlin_types::fatal_assertion("the user agent is stored before any attempt is signed");
  }
  // The bag's agent stays unchanged. If metrics and metadata were added to it directly, a second
  // run of this hook would add them again on top of the first.
  TazuUserAgent ua = *stored;
  auto features = cfg.load<VorlinSdkFeature>();
  while (const VorlinSdkFeature* feature = features.next())
    ua.add_business_metric(metric_of(*feature));

  // The client and its metadata are both optional, and without either no "md/" item is added. A
  // text that fails validation ends the hook with an error before any header is written.
  if (const auto client = components.http_client()) {
    if (const auto metadata = (*client)->connector_metadata()) {
      auto item = AdditionalMetadata::create(CowStr::owned(metadata->to_user_agent_item()));
      if (!item) return std::unexpected(box_error(item.error()));
      ua.add_additional_metadata(std::move(*item));
    }
  }

  using tazu_vorlin_runtime_api::http::headers::make_header_value;
  // Both values are made before the request is touched, so a failure in either leaves its headers
  // as they were.
  auto short_value = make_header_value(ua.ua_header());
  if (!short_value) {
    return std::unexpected(box_error(UserAgentInterceptorError::invalid_header_value(
        box_error(std::move(short_value.error())))));
  }
  auto full_value = make_header_value(ua.tazu_ua_header());
  if (!full_value) {
    return std::unexpected(box_error(
        UserAgentInterceptorError::invalid_header_value(box_error(std::move(full_value.error())))));
  }
  // The default SigningSettings exclude "user-agent" from the signature but not
  // "x-zorv-user-agent", so with them the full value must be final before signing.
  auto& headers = context.request_mut().headers_mut();
  // Both values are valid, so neither append can fail.
  (void)headers.append("user-agent", std::move(*short_value));
  (void)headers.append("x-zorv-user-agent", std::move(*full_value));
  return {};
}

}  // namespace interceptor

}  // namespace tazu_runtime::user_agent
