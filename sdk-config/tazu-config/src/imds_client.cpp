#include <base_error/result.hpp>
#include <charconv>
#include <variant>

#include "log.hpp"
#include "tazu_config/imds/client.hpp"
#include "tazu_config/service_addresses.hpp"
#include "tazu_runtime/user_agent.hpp"
#include "tazu_vorlin_runtime/client/http/connection_poisoning.hpp"
#include "tazu_vorlin_runtime/client/identity/cache.hpp"
#include "tazu_vorlin_runtime/client/metrics.hpp"
#include "tazu_vorlin_runtime/client/orchestrator/http.hpp"
#include "tazu_vorlin_runtime/client/orchestrator/operation.hpp"
#include "tazu_vorlin_runtime/client/retries/strategy.hpp"
#include "tazu_vorlin_runtime/expiring_cache.hpp"
#include "tazu_vorlin_types/body.hpp"
#include "tazu_vorlin_types/date_time.hpp"
#include "tazu_vorlin_types/endpoint.hpp"
#include "tazu_vorlin_types/timeout.hpp"
#include "text.hpp"

namespace tazu_config::imds::client {

namespace {

namespace api = tazu_vorlin_runtime_api;
namespace op = tazu_vorlin_runtime::client::orchestrator::operation;
using api::client::auth::AuthSchemeId;
using api::client::orchestrator::OrchestratorError;
using api::client::retries::RetryAction;
using api::http::request::Request;
using api::http::request::Uri;
using api::http::response::Response;
using tazu_vorlin_types::error::box_message;
using tazu_vorlin_types::error::BoxError;
using SystemTime = std::chrono::system_clock::time_point;

constexpr const char* kClientTarget = "tazu_config::imds::client";
constexpr const char* kTokenTarget = "tazu_config::imds::client::token";
constexpr std::string_view kTokenHeader = "x-tazu-bramm-metadata-token";
constexpr std::string_view kTtlHeader = "x-tazu-bramm-metadata-token-ttl-seconds";
constexpr std::chrono::seconds kTokenBuffer{120};
// A stated lifetime beyond this is refused: its expiry would not fit the clock.
constexpr std::uint64_t kLongestTtlSeconds = 100ull * 365 * 24 * 3600;

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::string time_text(SystemTime t) {
  return tazu_vorlin_types::date_time::DateTime::from_system_time(t).to_string();
}

// The session token as identity data.
struct Token {
  std::string value;
  SystemTime expiry;
  friend bool debug_fmt(debug_render::Formatter& f, const Token& t) {
    return f.debug_struct("Token")
        .field("value", debug_render::Quoted{"** redacted **"})
        .field("expiry", debug_render::Verbatim{time_text(t.expiry)})
        .finish();
  }
};

struct TtlToken {
  std::string value;
  std::chrono::seconds ttl;
  friend bool debug_fmt(debug_render::Formatter& f, const TtlToken& t) {
    return f.debug_struct("TtlToken")
        .field("value", debug_render::Verbatim{"Sensitive"})
        .field("ttl", t.ttl)
        .finish();
  }
};

struct Unit {
  friend bool debug_fmt(debug_render::Formatter& f, const Unit&) { return f.write("()"); }
};

enum class InnerImdsError { BadStatus, InvalidUtf8 };

// The data request's operation error.
class InnerError final : public ErrorObject {
 public:
  explicit InnerError(InnerImdsError kind) : kind_(kind) {}
  InnerImdsError kind() const { return kind_; }
  bool fmt_display(debug_render::Formatter& f) const override {
    return f.write(kind_ == InnerImdsError::BadStatus ? "failing status code returned from IMDS"
                                                      : "IMDS did not return valid UTF-8");
  }
  bool fmt_debug(debug_render::Formatter& f) const override {
    return f.write(kind_ == InnerImdsError::BadStatus ? "BadStatus" : "InvalidUtf8");
  }

 private:
  InnerImdsError kind_;
};

base_error::Result<TtlToken, error::TokenError> parse_token_response(const Response& response) {
  using K = error::TokenError::Kind;
  const auto status = response.status().as_u16();
  if (status == 400) return std::unexpected(error::TokenError(K::InvalidParameters));
  if (status == 403) return std::unexpected(error::TokenError(K::Forbidden));
  std::string value(response.body().bytes().value_or(""));
  // A token must go on later requests as a header, which holds UTF-8 text only.
  if (!detail::text::is_header_value(value) || detail::text::utf8_error(value)) {
    return std::unexpected(error::TokenError(K::InvalidToken));
  }
  auto ttl_text = response.headers().get(kTtlHeader);
  if (!ttl_text) return std::unexpected(error::TokenError(K::NoTtl));
  std::string_view digits = *ttl_text;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  std::uint64_t ttl = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), ttl);
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() ||
      ttl > kLongestTtlSeconds) {
    return std::unexpected(error::TokenError(K::InvalidTtl));
  }
  return TtlToken{std::move(value), std::chrono::seconds(ttl)};
}

using TokenOperation = op::Operation<Unit, TtlToken, error::TokenError>;
using TokenCache = tazu_vorlin_runtime::expiring_cache::ExpiringCache<Token, ImdsError>;

ImdsError token_failure(api::client::result::SdkError<error::TokenError, Response> e) {
  const bool dispatch = std::holds_alternative<api::client::result::DispatchFailure>(e.variant());
  return ImdsError::failed_to_load_token(
      std::make_shared<const api::client::result::SdkError<error::TokenError, Response>>(
          std::move(e)),
      dispatch);
}

struct TokenResolverInner {
  TokenCache cache{kTokenBuffer};
  TokenOperation refresh;
};

class TokenResolver final : public api::client::identity::ResolveIdentity {
 public:
  explicit TokenResolver(std::shared_ptr<const TokenResolverInner> inner)
      : inner_(std::move(inner)) {}

  api::client::identity::IdentityFuture resolve_identity(
      const api::client::runtime_components::RuntimeComponents& components,
      const tazu_vorlin_types::config_bag::ConfigBag&) const override {
    auto time_source = components.time_source();
    if (!time_source)
      tazu_vorlin_types::fatal_assertion("time source required for IMDS token caching");
    return api::client::identity::IdentityFuture::later(resolve(inner_, *time_source));
  }
  bool fmt_debug(debug_render::Formatter& f) const override {
    return f.debug_struct("TokenResolver")
        .field("inner", debug_render::With([this](debug_render::Formatter& g) {
                 return g.debug_struct("TokenResolverInner")
                     .field("cache", inner_->cache)
                     .field("refresh", inner_->refresh)
                     .finish();
               }))
        .finish();
  }

 private:
  static boost::asio::awaitable<base_error::Result<TokenCache::Loaded, ImdsError>> get_token(
      std::shared_ptr<const TokenResolverInner> inner,
      tazu_vorlin_async::time::SharedTimeSource time_source) {
    auto call = inner->refresh.invoke(Unit{});
    auto answered = co_await std::move(call);
    if (!answered) co_return std::unexpected(token_failure(std::move(answered.error())));
    const SystemTime expiry = time_source.now() + answered->ttl;
    co_return TokenCache::Loaded{Token{std::move(answered->value), expiry}, expiry};
  }

  static boost::asio::awaitable<base_error::Result<api::client::identity::Identity, BoxError>>
  resolve(std::shared_ptr<const TokenResolverInner> inner,
          tazu_vorlin_async::time::SharedTimeSource time_source) {
    const SystemTime now = time_source.now();
    std::optional<Token> token = inner->cache.yield_or_clear_if_expired(now);
    if (token) {
      detail::log(detail::Level::Trace, kTokenTarget, "loaded IMDS token from cache",
                  {{"buffer_time", "120s"},
                   {"expiration", time_text(token->expiry)},
                   {"now", time_text(now)}});
    } else {
      detail::log(detail::Level::Debug, kTokenTarget, "IMDS token cache miss");
      auto loading =
          inner->cache.get_or_load([inner, time_source] { return get_token(inner, time_source); });
      auto loaded = co_await std::move(loading);
      if (!loaded)
        co_return std::unexpected(tazu_vorlin_types::error::box_error(std::move(loaded.error())));
      token = std::move(*loaded);
    }
    const SystemTime expiry = token->expiry;
    co_return api::client::identity::Identity::make(std::move(*token), expiry);
  }

  std::shared_ptr<const TokenResolverInner> inner_;
};

class TokenSigner final : public api::client::auth::Sign {
 public:
  base_error::Result<void, BoxError> sign_http_request(
      Request& request, const api::client::identity::Identity& identity,
      api::client::auth::AuthSchemeEndpointConfig,
      const api::client::runtime_components::RuntimeComponents&,
      const tazu_vorlin_types::config_bag::ConfigBag&) const override {
    const Token* token = identity.data<Token>();
    if (token == nullptr)
      return std::unexpected(box_message("the IMDS token signer was given another identity"));
    auto value = api::http::headers::HeaderValue::from_bytes(token->value);
    if (!value) return std::unexpected(box_message("the IMDS session token is not a header value"));
    value->set_sensitive(true);
    if (auto appended = request.headers_mut().append(kTokenHeader, std::move(*value)); !appended) {
      return std::unexpected(box_message("the IMDS session token header could not be set"));
    }
    return {};
  }
  bool fmt_debug(debug_render::Formatter& f) const override { return f.write("TokenSigner"); }
};

class TokenAuthScheme final : public api::client::auth::AuthScheme {
 public:
  AuthSchemeId scheme_id() const override { return AuthSchemeId(kTokenHeader); }
  std::optional<api::client::identity::SharedIdentityResolver> identity_resolver(
      const api::client::runtime_components::GetIdentityResolver& components) const override {
    return components.identity_resolver(scheme_id());
  }
  const api::client::auth::Sign& signer() const override { return signer_; }
  bool fmt_debug(debug_render::Formatter& f) const override {
    return f.debug_struct("TokenAuthScheme").field("signer", signer_).finish();
  }

 private:
  TokenSigner signer_;
};

// Where the endpoint comes from: the builder's URI, or the configuration at every
// resolution.
using EndpointSource = std::variant<Uri, provider_config::ProviderConfig>;

class ImdsEndpointResolver final : public api::client::endpoint::ResolveEndpoint {
 public:
  ImdsEndpointResolver(std::shared_ptr<const EndpointSource> source,
                       std::optional<EndpointMode> mode_override)
      : source_(std::move(source)), mode_override_(mode_override) {}

  api::client::endpoint::EndpointFuture resolve_endpoint(
      const api::client::endpoint::EndpointResolverParams&) const override {
    if (const auto* uri = std::get_if<Uri>(&*source_)) {
      if (mode_override_) {
        detail::warn(kClientTarget,
                     "Endpoint mode override was set in combination with an explicit endpoint. The "
                     "mode override will be "
                     "ignored.",
                     {{"endpoint", debug_render::to_debug(*uri)},
                      {"mode", debug_render::to_debug(*mode_override_)}});
      }
      return api::client::endpoint::EndpointFuture::ready(
          tazu_vorlin_types::endpoint::Endpoint::builder().url(uri->as_string()).build());
    }
    return api::client::endpoint::EndpointFuture::later(from_config(source_, mode_override_));
  }
  bool fmt_debug(debug_render::Formatter& f) const override {
    auto source = debug_render::With([this](debug_render::Formatter& g) {
      if (const auto* uri = std::get_if<Uri>(&*source_))
        return g.debug_tuple("ExplicitUri").field(*uri).finish();
      return g.debug_tuple("FromConfig")
          .field(std::get<provider_config::ProviderConfig>(*source_))
          .finish();
    });
    return f.debug_struct("ImdsEndpointResolver")
        .field("endpoint_source", source)
        .field("mode_override", mode_override_)
        .finish();
  }

 private:
  static boost::asio::awaitable<base_error::Result<tazu_vorlin_types::endpoint::Endpoint, BoxError>>
  from_config(std::shared_ptr<const EndpointSource> source,
              std::optional<EndpointMode> mode_override) {
    const auto& conf = std::get<provider_config::ProviderConfig>(*source);
    auto loading = conf.profile();
    const provider_config::EnvConfigSections* profile = co_await std::move(loading);
    auto profile_key = [&](std::string_view key) -> std::optional<std::string> {
      if (profile == nullptr) return std::nullopt;
      auto v = profile->get(key);
      return v ? std::optional<std::string>(std::string(*v)) : std::nullopt;
    };
    std::optional<std::string> endpoint;
    if (auto env = conf.env().get("TAZU_BRAMM_METADATA_SERVICE_ENDPOINT")) {
      endpoint = std::move(*env);
    } else {
      endpoint = profile_key("bramm_metadata_service_endpoint");
    }
    std::string url;
    if (endpoint) {
      auto uri = Uri::parse(*endpoint);
      if (!uri)
        co_return std::unexpected(tazu_vorlin_types::error::box_error(
            BuildError::invalid_endpoint_uri(std::move(uri.error()))));
      url = uri->as_string();
    } else {
      EndpointMode mode = EndpointMode::IpV4;
      std::optional<std::string> text;
      if (!mode_override) {
        if (auto env = conf.env().get("TAZU_BRAMM_METADATA_SERVICE_ENDPOINT_MODE")) {
          text = std::move(*env);
        } else {
          text = profile_key("bramm_metadata_service_endpoint_mode");
        }
      }
      if (mode_override) {
        mode = *mode_override;
      } else if (text) {
        auto parsed = endpoint_mode_from_str(*text);
        if (!parsed)
          co_return std::unexpected(tazu_vorlin_types::error::box_error(
              BuildError::invalid_endpoint_mode(std::move(parsed.error()))));
        mode = *parsed;
      }
      url = std::string(mode == EndpointMode::IpV4 ? service_addresses::kImdsIpv4Endpoint
                                                   : service_addresses::kImdsIpv6Endpoint);
    }
    co_return tazu_vorlin_types::endpoint::Endpoint::builder().url(std::move(url)).build();
  }

  std::shared_ptr<const EndpointSource> source_;
  std::optional<EndpointMode> mode_override_;
};

class ImdsResponseRetryClassifier final : public api::client::retries::ClassifyRetry {
 public:
  explicit ImdsResponseRetryClassifier(bool retry_connect_timeouts)
      : retry_connect_timeouts_(retry_connect_timeouts) {}
  RetryAction classify_retry(
      const api::client::interceptors::context::InterceptorContext& ctx) const override {
    const Response* response = ctx.response();
    if (response == nullptr)
      return retry_connect_timeouts_ ? RetryAction::server_error()
                                     : RetryAction::no_action_indicated();
    const auto status = response->status().as_u16();
    if ((status >= 500 && status <= 599) || status == 401) return RetryAction::server_error();
    return RetryAction::no_action_indicated();
  }
  std::string_view name() const override { return "ImdsResponseRetryClassifier"; }
  bool fmt_debug(debug_render::Formatter& f) const override {
    return f.debug_struct("ImdsResponseRetryClassifier")
        .field("retry_connect_timeouts", retry_connect_timeouts_)
        .finish();
  }

 private:
  bool retry_connect_timeouts_;
};

// The first ImdsError in an error's chain of causes.
const ImdsError* find_imds_error(const ErrorObject* e) {
  for (; e != nullptr; e = e->source()) {
    if (const auto* found = dynamic_cast<const ImdsError*>(e)) return found;
  }
  return nullptr;
}

}  // namespace

bool debug_fmt(debug_render::Formatter& f, EndpointMode m) {
  return f.write(m == EndpointMode::IpV4 ? "IpV4" : "IpV6");
}

bool InvalidEndpointMode::fmt_display(debug_render::Formatter& f) const {
  return f.write("`") && f.write(mode_) &&
         f.write("` is not a valid endpoint mode. Valid values are [`IPv4`, `IPv6`]");
}
bool InvalidEndpointMode::fmt_debug(debug_render::Formatter& f) const {
  return f.debug_struct("InvalidEndpointMode").field("mode", mode_).finish();
}

base_error::Result<EndpointMode, InvalidEndpointMode> endpoint_mode_from_str(
    std::string_view text) {
  if (equals_ignoring_case(text, "IPv4")) return EndpointMode::IpV4;
  if (equals_ignoring_case(text, "IPv6")) return EndpointMode::IpV6;
  return std::unexpected(InvalidEndpointMode(std::string(text)));
}

BuildError BuildError::invalid_endpoint_mode(InvalidEndpointMode e) {
  return BuildError(Kind::InvalidEndpointMode,
                    std::make_shared<const InvalidEndpointMode>(std::move(e)));
}
BuildError BuildError::invalid_endpoint_uri(api::http::request::InvalidUri e) {
  return BuildError(Kind::InvalidEndpointUri,
                    std::make_shared<const api::http::request::InvalidUri>(std::move(e)));
}
bool BuildError::fmt_display(debug_render::Formatter& f) const {
  return f.write("failed to build IMDS client: ") &&
         f.write(kind_ == Kind::InvalidEndpointMode ? "invalid endpoint mode" : "invalid URI");
}
bool BuildError::fmt_debug(debug_render::Formatter& f) const {
  auto kind = debug_render::With([this](debug_render::Formatter& g) {
    return g
        .debug_tuple(kind_ == Kind::InvalidEndpointMode ? "InvalidEndpointMode"
                                                        : "InvalidEndpointUri")
        .field(*source_)
        .finish();
  });
  return f.debug_struct("BuildError").field("kind", kind).finish();
}

bool debug_fmt(debug_render::Formatter& f, const SensitiveString&) {
  return f.debug_tuple("SensitiveString").field(debug_render::Quoted{"** redacted **"}).finish();
}

namespace error {
bool TokenError::fmt_display(debug_render::Formatter& f) const {
  switch (kind_) {
    case Kind::InvalidToken:
      return f.write("invalid token");
    case Kind::NoTtl:
      return f.write("token response did not contain a TTL header");
    case Kind::InvalidTtl:
      return f.write("the returned TTL was invalid");
    case Kind::InvalidParameters:
      return f.write("invalid request parameters. This indicates an SDK bug.");
    case Kind::Forbidden:
      return f.write(
          "request forbidden: IMDS is disabled or the caller has insufficient permissions.");
  }
  return true;
}
bool TokenError::fmt_debug(debug_render::Formatter& f) const {
  static constexpr const char* kNames[] = {"InvalidToken", "NoTtl", "InvalidTtl",
                                           "InvalidParameters", "Forbidden"};
  return f.debug_struct("TokenError")
      .field("kind", debug_render::Verbatim{kNames[static_cast<int>(kind_)]})
      .finish();
}
}  // namespace error

ImdsError ImdsError::failed_to_load_token(std::shared_ptr<const ErrorObject> source,
                                          bool dispatch_failure) {
  ImdsError e(Kind::FailedToLoadToken);
  e.source_ = std::move(source);
  e.dispatch_failure_ = dispatch_failure;
  return e;
}
ImdsError ImdsError::error_response(Response raw) {
  ImdsError e(Kind::ErrorResponse);
  e.raw_ = std::make_shared<const Response>(std::move(raw));
  return e;
}
ImdsError ImdsError::io_error(std::shared_ptr<const ErrorObject> source) {
  ImdsError e(Kind::IoError);
  e.source_ = std::move(source);
  return e;
}
ImdsError ImdsError::unexpected(std::shared_ptr<const ErrorObject> source) {
  ImdsError e(Kind::Unexpected);
  e.source_ = std::move(source);
  return e;
}

bool ImdsError::fmt_display(debug_render::Formatter& f) const {
  switch (kind_) {
    case Kind::FailedToLoadToken:
      return f.write("failed to load IMDS session token");
    case Kind::ErrorResponse:
      return f.write("error response from IMDS (code: ") &&
             f.write(std::to_string(raw_->status().as_u16())) && f.write("). ") && f.debug(*raw_);
    case Kind::IoError:
      return f.write("an IO error occurred communicating with IMDS");
    case Kind::Unexpected:
      return f.write("an unexpected error occurred communicating with IMDS");
  }
  return true;
}
bool ImdsError::fmt_debug(debug_render::Formatter& f) const {
  switch (kind_) {
    case Kind::FailedToLoadToken:
      return f.debug_tuple("FailedToLoadToken")
          .field(debug_render::With([this](debug_render::Formatter& g) {
            return g.debug_struct("FailedToLoadToken").field("source", *source_).finish();
          }))
          .finish();
    case Kind::ErrorResponse:
      return f.debug_tuple("ErrorResponse")
          .field(debug_render::With([this](debug_render::Formatter& g) {
            return g.debug_struct("ErrorResponse").field("raw", *raw_).finish();
          }))
          .finish();
    case Kind::IoError:
      return f.debug_tuple("IoError")
          .field(debug_render::With([this](debug_render::Formatter& g) {
            return g.debug_struct("IoError").field("source", *source_).finish();
          }))
          .finish();
    case Kind::Unexpected:
      return f.debug_tuple("Unexpected")
          .field(debug_render::With([this](debug_render::Formatter& g) {
            return g.debug_struct("Unexpected").field("source", *source_).finish();
          }))
          .finish();
  }
  return true;
}

struct Client::Inner {
  op::Operation<std::string, SensitiveString, InnerError> operation;
};

bool debug_fmt(debug_render::Formatter& f, const Client& c) {
  return f.debug_struct("Client").field("operation", c.inner_->operation).finish();
}

boost::asio::awaitable<base_error::Result<SensitiveString, ImdsError>> Client::get(
    std::string path) const {
  auto inner = inner_;
  auto call = inner->operation.invoke(std::move(path));
  auto result = co_await std::move(call);
  if (result) co_return std::move(*result);
  using namespace api::client::result;
  auto& v = result.error().variant_mut();
  auto whole = [&] {
    return std::make_shared<const SdkError<InnerError, Response>>(std::move(result.error()));
  };
  if (auto* c = std::get_if<ConstructionFailure>(&v)) {
    if (const ImdsError* found = find_imds_error(c->source.get()))
      co_return std::unexpected(*found);
    if (c->source)
      co_return std::unexpected(
          ImdsError::unexpected(std::shared_ptr<const ErrorObject>(std::move(c->source))));
    co_return std::unexpected(ImdsError::unexpected(whole()));
  }
  if (auto* d = std::get_if<DispatchFailure>(&v)) {
    if (const ImdsError* found = find_imds_error(d->source.source()))
      co_return std::unexpected(*found);
    if (d->source.source() != nullptr) {
      auto source = std::move(d->source).into_source();
      co_return std::unexpected(
          ImdsError::unexpected(std::shared_ptr<const ErrorObject>(std::move(source))));
    }
    co_return std::unexpected(ImdsError::unexpected(whole()));
  }
  if (std::holds_alternative<TimeoutError>(v) ||
      std::holds_alternative<ResponseError<Response>>(v)) {
    co_return std::unexpected(ImdsError::io_error(whole()));
  }
  auto& service = std::get<ServiceError<InnerError, Response>>(v);
  if (service.source.kind() == InnerImdsError::BadStatus)
    co_return std::unexpected(ImdsError::error_response(std::move(service.raw)));
  co_return std::unexpected(ImdsError::unexpected(
      std::shared_ptr<const ErrorObject>(box_message("IMDS returned invalid UTF-8"))));
}

Client Builder::build() && {
  const provider_config::ProviderConfig conf =
      std::move(provider_config_).value_or(provider_config::ProviderConfig());
  const std::uint32_t max_attempts = max_attempts_.value_or(4);
  const auto token_ttl = token_ttl_.value_or(std::chrono::seconds(21600));
  using Limit = tazu_vorlin_types::timeout::CanDisable<tazu_vorlin_types::timeout::Duration>;
  tazu_vorlin_types::timeout::TimeoutConfig timeouts =
      tazu_vorlin_types::timeout::TimeoutConfig::builder();
  timeouts.connect_timeout = Limit::set(connect_timeout_.value_or(std::chrono::seconds(1)));
  timeouts.read_timeout = Limit::set(read_timeout_.value_or(std::chrono::seconds(1)));
  timeouts.operation_timeout = Limit::set(operation_timeout_.value_or(std::chrono::seconds(30)));
  timeouts.operation_attempt_timeout =
      Limit::set(operation_attempt_timeout_.value_or(std::chrono::seconds(10)));

  auto source = std::make_shared<const EndpointSource>(
      endpoint_ ? EndpointSource(std::move(*endpoint_)) : EndpointSource(conf));
  ImdsEndpointResolver resolver(std::move(source), endpoint_mode_);

  // The settings both operations share.
  tazu_vorlin_types::config_bag::Layer layer("ImdsCommonRuntimePlugin");
  layer.store_put(api::client::auth::AuthSchemeOptionResolverParams::make(op::UnitParams{}));
  layer.store_put(api::client::endpoint::EndpointResolverParams::make(op::UnitParams{}));
  layer.store_put(tazu_vorlin_runtime::client::orchestrator::http::SensitiveOutput{});
  tazu_vorlin_types::retry::RetryConfig retry = tazu_vorlin_types::retry::RetryConfig::standard();
  retry.max_attempts = max_attempts;
  layer.store_put(retry);
  layer.store_put(timeouts);
  layer.store_put(tazu_runtime::user_agent::TazuUserAgent::new_from_environment(
      tazu_types::os_shim_internal::Env::real(),
      tazu_runtime::user_agent::ApiMetadata{tazu_vorlin_types::CowStr::borrowed("imds"), "1.8.0"}));
  api::client::runtime_components::RuntimeComponentsBuilder components("ImdsCommonRuntimePlugin");
  if (conf.http_client()) components.set_http_client(*conf.http_client());
  components.set_endpoint_resolver(
      api::client::endpoint::SharedEndpointResolver::make(std::move(resolver)));
  components.push_interceptor(tazu_runtime::user_agent::interceptor::UserAgentInterceptor{});
  components.push_retry_classifier(ImdsResponseRetryClassifier(false));
  components.set_retry_strategy(api::client::retries::SharedRetryStrategy::make(
      tazu_vorlin_runtime::client::retries::strategy::StandardRetryStrategy{}));
  components.set_time_source(conf.time_source());
  if (conf.sleep_impl()) components.set_sleep_impl(*conf.sleep_impl());
  const api::client::runtime_plugin::SharedRuntimePlugin common =
      api::client::runtime_plugin::SharedRuntimePlugin::make(
          api::client::runtime_plugin::StaticRuntimePlugin()
              .with_config(std::move(layer).freeze())
              .with_runtime_components(std::move(components)));

  // The session token: its request, its cache and resolver, the scheme and signer.
  const auto whole_seconds = std::chrono::duration_cast<std::chrono::seconds>(token_ttl).count();
  auto token_operation =
      op::OperationBuilder()
          .service_name("imds")
          .operation_name("get-token")
          .runtime_plugin(common)
          .no_auth()
          .interceptor(tazu_vorlin_runtime::client::http::connection_poisoning::
                           ConnectionPoisoningInterceptor{})
          .serializer<Unit>([whole_seconds](Unit) -> base_error::Result<Request, BoxError> {
            Request request(tazu_vorlin_types::body::SdkBody::empty());
            request.set_method(api::http::request::Method::put());
            if (auto set = request.set_uri("/latest/api/token"); !set)
              return std::unexpected(box_message("token path"));
            if (auto h = request.headers_mut().insert(kTtlHeader, std::to_string(whole_seconds));
                !h) {
              return std::unexpected(box_message("token lifetime header"));
            }
            return request;
          })
          .deserializer([](const Response& response)
                            -> base_error::Result<TtlToken, OrchestratorError<error::TokenError>> {
            auto parsed = parse_token_response(response);
            if (!parsed)
              return std::unexpected(
                  OrchestratorError<error::TokenError>::operation(std::move(parsed.error())));
            return std::move(*parsed);
          })
          .build();
  auto resolver_inner = std::make_shared<const TokenResolverInner>(
      TokenResolverInner{TokenCache(kTokenBuffer), std::move(token_operation)});
  api::client::runtime_components::RuntimeComponentsBuilder token_components("TokenRuntimePlugin");
  token_components.push_auth_scheme(TokenAuthScheme{});
  token_components.set_auth_scheme_option_resolver(
      api::client::auth::SharedAuthSchemeOptionResolver::make(
          api::client::auth::static_resolver::StaticAuthSchemeOptionResolver(
              {AuthSchemeId(kTokenHeader)})));
  token_components.set_identity_cache(
      tazu_vorlin_runtime::client::identity::cache::IdentityCache::no_cache());
  token_components.set_identity_resolver(AuthSchemeId(kTokenHeader),
                                         TokenResolver(std::move(resolver_inner)));

  auto operation =
      op::OperationBuilder()
          .service_name("imds")
          .operation_name("get")
          .runtime_plugin(common)
          .runtime_plugin(
              api::client::runtime_plugin::StaticRuntimePlugin().with_runtime_components(
                  std::move(token_components)))
          .runtime_plugin(tazu_vorlin_runtime::client::metrics::MetricsRuntimePlugin(
              "tazu_config::imds_credentials", conf.time_source(),
              api::client::orchestrator::Metadata{"get_credentials", "imds"}))
          .interceptor(tazu_vorlin_runtime::client::http::connection_poisoning::
                           ConnectionPoisoningInterceptor{})
          .serializer<std::string>([](std::string path) -> base_error::Result<Request, BoxError> {
            Request request(tazu_vorlin_types::body::SdkBody::empty());
            request.set_method(api::http::request::Method::get());
            if (auto set = request.set_uri(path); !set)
              return std::unexpected(box_message("invalid IMDS request path: " + path));
            return request;
          })
          .deserializer([](const Response& response)
                            -> base_error::Result<SensitiveString, OrchestratorError<InnerError>> {
            if (!response.status().is_success()) {
              return std::unexpected(
                  OrchestratorError<InnerError>::operation(InnerError(InnerImdsError::BadStatus)));
            }
            std::string body(response.body().bytes().value_or(""));
            if (detail::text::utf8_error(body)) {
              return std::unexpected(OrchestratorError<InnerError>::operation(
                  InnerError(InnerImdsError::InvalidUtf8)));
            }
            return SensitiveString(std::move(body));
          })
          .build();
  return Client(std::make_shared<const Client::Inner>(Client::Inner{std::move(operation)}));
}

}  // namespace tazu_config::imds::client
