#include "tazu_config/http_credential_provider.hpp"

#include <base_error/result.hpp>
#include <variant>

#include "tazu_config/json_credentials.hpp"
#include "tazu_vorlin_runtime/client/http/connection_poisoning.hpp"
#include "tazu_vorlin_runtime/client/metrics.hpp"
#include "tazu_vorlin_runtime/client/orchestrator/http.hpp"
#include "tazu_vorlin_runtime/client/orchestrator/operation.hpp"
#include "tazu_vorlin_runtime/client/retries/classifiers.hpp"
#include "tazu_vorlin_types/body.hpp"
#include "tazu_vorlin_types/timeout.hpp"
#include "text.hpp"

namespace tazu_config::http_credential_provider {

namespace {

namespace api = tazu_vorlin_runtime_api;
namespace op = tazu_vorlin_runtime::client::orchestrator::operation;
using api::client::orchestrator::OrchestratorError;
using api::client::retries::RetryAction;
using api::http::request::Request;
using api::http::response::Response;
using tazu_vorlin_types::error::box_message;
using tazu_vorlin_types::error::BoxError;

base_error::Result<Credentials, OrchestratorError<CredentialsError>> parse_response(
    std::string_view provider_name, const Response& response) {
  using Out = base_error::Result<Credentials, OrchestratorError<CredentialsError>>;
  auto fail = [](CredentialsError e) -> Out {
    return std::unexpected(OrchestratorError<CredentialsError>::operation(std::move(e)));
  };
  if (!response.status().is_success()) {
    return fail(
        CredentialsError::provider_error("Non-success status from HTTP credential provider: " +
                                         debug_render::to_debug(response.status())));
  }
  const std::string_view body = response.body().bytes().value_or("");
  if (auto bad = detail::text::utf8_error(body)) return fail(CredentialsError::unhandled(*bad));
  auto document = json_credentials::parse_json_credentials(body);
  if (!document) return fail(CredentialsError::unhandled(std::move(document.error())));
  if (auto* error = std::get_if<json_credentials::ServiceError>(&*document)) {
    return fail(CredentialsError::provider_error("failed to load credentials [" +
                                                 std::string(error->code.view()) +
                                                 "]: " + std::string(error->message.view())));
  }
  auto& issued = std::get<json_credentials::IssuedCredentials>(*document);
  tazu_credential_types::CredentialsBuilder b;
  b.access_key_id(issued.access_key_id.view())
      .secret_access_key(issued.secret_access_key.view())
      .session_token(issued.session_token.view())
      .expiry(issued.expiration)
      .provider_name(provider_name);
  if (issued.account_id)
    b.account_id(tazu_credential_types::attributes::AccountId(issued.account_id->view()));
  return b.build();
}

}  // namespace

struct HttpCredentialProvider::Operation {
  op::Operation<HttpProviderAuth, Credentials, CredentialsError> operation;
};

bool debug_fmt(debug_render::Formatter& f, const HttpProviderAuth& a) {
  return f.debug_struct("HttpProviderAuth")
      .field("auth", a.auth ? std::optional<std::string_view>("** redacted **") : std::nullopt)
      .finish();
}

bool debug_fmt(debug_render::Formatter& f, const HttpCredentialProvider& p) {
  return f.debug_struct("HttpCredentialProvider")
      .field("operation", p.operation_->operation)
      .finish();
}

RetryAction HttpCredentialRetryClassifier::classify_retry(
    const api::client::interceptors::context::InterceptorContext& ctx) const {
  const auto* error =
      tazu_vorlin_runtime::client::retries::classifiers::detail::operation_error(ctx);
  if (error == nullptr) return RetryAction::no_action_indicated();
  const auto* typed = error->template downcast_ref<CredentialsError>();
  const auto* response = ctx.response();
  if (typed != nullptr && typed->kind() == CredentialsError::Kind::Unhandled &&
      response != nullptr && response->status().is_success()) {
    return RetryAction::server_error();
  }
  return RetryAction::no_action_indicated();
}

HttpCredentialProvider Builder::build(std::string_view provider_name, std::string_view endpoint,
                                      std::string path) && {
  const provider_config::ProviderConfig conf =
      std::move(provider_config_).value_or(provider_config::ProviderConfig());
  auto b = op::OperationBuilder()
               .service_name("HttpCredentialProvider")
               .operation_name("LoadCredentials")
               .interceptor(tazu_vorlin_runtime::client::http::connection_poisoning::
                                ConnectionPoisoningInterceptor{})
               .endpoint_url(endpoint)
               .no_auth();
  tazu_vorlin_types::timeout::TimeoutConfig timeouts =
      tazu_vorlin_types::timeout::TimeoutConfig::builder();
  using Limit = tazu_vorlin_types::timeout::CanDisable<tazu_vorlin_types::timeout::Duration>;
  timeouts.connect_timeout = Limit::set(std::chrono::seconds(2));
  timeouts.read_timeout = Limit::set(std::chrono::seconds(5));
  b.config_mut().store_put(timeouts);

  tazu_vorlin_types::config_bag::Layer sensitive("SensitiveOutput");
  sensitive.store_put(tazu_vorlin_runtime::client::orchestrator::http::SensitiveOutput{});
  b = std::move(b).runtime_plugin(api::client::runtime_plugin::StaticRuntimePlugin().with_config(
      std::move(sensitive).freeze()));
  b = std::move(b).runtime_plugin(tazu_vorlin_runtime::client::metrics::MetricsRuntimePlugin(
      "tazu_config::http_credential_provider", conf.time_source(),
      api::client::orchestrator::Metadata{path, std::string(provider_name)}));
  if (conf.http_client()) b.runtime_components_mut().set_http_client(*conf.http_client());
  if (conf.sleep_impl()) {
    tazu_vorlin_types::retry::RetryConfig retry = tazu_vorlin_types::retry::RetryConfig::standard();
    retry.max_attempts = 3;
    b = std::move(b).standard_retry(retry);
    auto& rc = b.runtime_components_mut();
    rc.push_retry_classifier(HttpCredentialRetryClassifier{});
    rc.push_retry_classifier(
        tazu_vorlin_runtime::client::retries::classifiers::TransientErrorClassifier<
            CredentialsError>{});
    rc.push_retry_classifier(
        tazu_vorlin_runtime::client::retries::classifiers::HttpStatusCodeClassifier(
            {500, 502, 503, 504}));
    rc.set_sleep_impl(*conf.sleep_impl());
  } else {
    b = std::move(b).no_retry();
  }
  b.runtime_components_mut().set_time_source(conf.time_source());

  auto built =
      std::move(b)
          .serializer<HttpProviderAuth>([path](HttpProviderAuth input)
                                            -> base_error::Result<Request, BoxError> {
            Request request(tazu_vorlin_types::body::SdkBody::empty());
            request.set_method(api::http::request::Method::get());
            if (auto set = request.set_uri(path); !set)
              return std::unexpected(box_message("invalid request path"));
            if (auto h = request.headers_mut().insert("accept", std::string("application/json"));
                !h) {
              return std::unexpected(box_message("invalid accept header"));
            }
            if (input.auth) {
              if (detail::text::utf8_error(*input.auth)) {
                return std::unexpected(box_message("the authorization value is not valid UTF-8"));
              }
              if (auto h = request.headers_mut().insert("authorization", std::move(*input.auth));
                  !h) {
                return std::unexpected(box_message("invalid authorization header value"));
              }
            }
            return request;
          })
          .deserializer([provider_name](const Response& response) {
            return parse_response(provider_name, response);
          })
          .build();
  return HttpCredentialProvider(std::make_shared<const HttpCredentialProvider::Operation>(
      HttpCredentialProvider::Operation{std::move(built)}));
}

boost::asio::awaitable<base_error::Result<Credentials, CredentialsError>>
HttpCredentialProvider::credentials(std::optional<std::string> auth) const {
  auto keep = operation_;
  auto call = keep->operation.invoke(HttpProviderAuth{std::move(auth)});
  auto result = co_await std::move(call);
  if (result) co_return std::move(*result);
  auto& variant = result.error().variant_mut();
  if (auto* service =
          std::get_if<api::client::result::ServiceError<CredentialsError, Response>>(&variant)) {
    co_return std::unexpected(std::move(service->source));
  }
  co_return std::unexpected(CredentialsError::unhandled(std::move(result.error())));
}

}  // namespace tazu_config::http_credential_provider
