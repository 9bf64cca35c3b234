/*
 * Ties the PostMetrics operation to the shared client frame: the service constants, the endpoint
 * parameters, the conversion of body and answer, and the configuration setters. A call starts in
 * `send`, which hands the built input to the frame; the interceptor then puts the endpoint
 * parameters into the config bag, and `DowncastParams` passes them on to the client's own
 * resolver. The setters all write into one inner builder, some to its runtime components and some
 * to its config. `from_conf` turns the finished configuration into the handle that the request
 * builders use.
 */
#include "olvex_toolkit_telemetry_client/client.hpp"

#include <base_error/result.hpp>

#include "olvex_toolkit_telemetry_client/serialize.hpp"
#include "tazu_client_frame/json_errors.hpp"
#include "tazu_vorlin_types/fatal.hpp"

namespace olvex_toolkit_telemetry_client {

const tazu_client_frame::ServiceConstants& service() {
  // Built on the first call and kept until the program ends, so the returned reference stays valid
  // and the config builder and `PostMetrics` read the same object.
  static const tazu_client_frame::ServiceConstants constants{
      .service_id = "toolkittelemetry",
      .api_service_id = "toolkittelemetry",
      .api_version = "1.0.0",
      .signing_name = "execute-api",
      .package = "olvex-toolkit-telemetry-client",
      .service_layer_name = "ToolkitTelemetryService",
      .auth_scheme = "sigv4",
      .regional_retry_partition = false,
      .call_metrics = false,
      .service_layer = false,
  };
  return constants;
}

namespace config::endpoint {

EndpointFuture DowncastParams::resolve_endpoint(
    const tazu_vorlin_runtime_api::client::endpoint::EndpointResolverParams& params) const {
  const Params* typed = params.get<Params>();
  // Null means the type-erased parameters hold something other than `Params`. The failure travels
  // inside a ready future, and the client's resolver is not asked.
  if (typed == nullptr) {
    return EndpointFuture::ready(std::unexpected(
        tazu_vorlin_types::error::box_message("params of expected type was not present")));
  }
  return inner_->resolve_endpoint(*typed);
}

bool DowncastParams::fmt_debug(debug_render::Formatter& f) const {
  return f.debug_tuple("DowncastParams")
      .field(
          debug_render::With{[this](debug_render::Formatter& g) { return inner_->fmt_debug(g); }})
      .finish();
}

}  // namespace config::endpoint

namespace operation::post_metrics {

tazu_vorlin_runtime_api::client::interceptors::HookResult
PostMetricsEndpointParamsInterceptor::read_before_execution(
    const tazu_vorlin_runtime_api::client::interceptors::BeforeSerializationInterceptorContextRef&
        context,
    tazu_vorlin_types::config_bag::ConfigBag& bag) const {
  // A missing input goes to the fatal assertion, while an input of another type, checked below,
  // comes back as an ordinary error of the hook.
  if (context.inner().input() == nullptr) {
    tazu_vorlin_types::fatal_assertion(
        "`input` wasn't set in the underlying interceptor context. This is a bug.");
  }
  if (context.inner().input()->view_as<PostMetricsInput>() == nullptr) {
    return std::unexpected(
        tazu_vorlin_types::error::box_message("failed to downcast to PostMetricsInput"));
  }
  // `Params` has no fields but must still be stored: `DowncastParams::resolve_endpoint` looks for
  // this exact type and fails without it.
  bag.interceptor_state().store_put(
      tazu_vorlin_runtime_api::client::endpoint::EndpointResolverParams::make(
          config::endpoint::Params{}));
  return {};
}

tazu_vorlin_types::body::SdkBody PostMetrics::serialize_body(const Input& input) {
  std::string body;
  protocol::ser_post_metrics_input(input, body);
  return tazu_vorlin_types::body::SdkBody::from_text(std::move(body));
}

base_error::Result<PostMetricsOutput, PostMetricsError> PostMetrics::read_success(
    std::uint16_t, const tazu_vorlin_runtime_api::http::headers::Headers& headers,
    std::string_view) {
  PostMetricsOutput output;
  // An answer without a request id is still a success; the field just stays empty.
  if (auto id = tazu_client_frame::json_errors::request_id(headers))
    output._request_id = std::string(*id);
  return output;
}

boost::asio::awaitable<base_error::Result<PostMetricsOutput, SdkError>>
builders::PostMetricsFluentBuilder::send() && {
  // There is no `co_await` here, so this is a plain function: the input is built when `send` is
  // called, not when the result is awaited. The builder is spent afterwards.
  return tazu_client_frame::send<PostMetrics>(std::move(handle_), std::move(inner_).build(),
                                              std::move(config_override_));
}

}  // namespace operation::post_metrics

namespace config {

Builder Builder::http_client(tazu_vorlin_runtime_api::client::http::SharedHttpClient client) && {
  inner_.runtime_components().set_http_client(std::move(client));
  return std::move(*this);
}

Builder Builder::endpoint_resolver(std::shared_ptr<const endpoint::ResolveEndpoint> resolver) && {
  // The wrapper is needed because the client's resolver does not derive from the runtime's
  // interface.
  inner_.runtime_components().set_endpoint_resolver(
      tazu_vorlin_runtime_api::client::endpoint::SharedEndpointResolver::make(
          endpoint::DowncastParams(std::move(resolver))));
  return std::move(*this);
}

Builder Builder::credentials_provider(
    tazu_credential_types::provider::credentials::SharedCredentialsProvider provider) && {
  inner_.runtime_components().set_identity_resolver(
      tazu_vorlin_runtime_api::client::auth::SIGV4_SCHEME_ID, provider.identity_resolver());
  return std::move(*this);
}

Builder Builder::behavior_version(BehaviorVersion version) && {
  inner_.behavior_version() = version;
  return std::move(*this);
}

Builder Builder::app_name(tazu_types::app_name::AppName name) && {
  inner_.config().store_put(std::move(name));
  return std::move(*this);
}

Builder Builder::region(tazu_types::region::Region region) && {
  inner_.config().store_put(std::move(region));
  return std::move(*this);
}

}  // namespace config

namespace client {

base_error::Result<Client, tazu_client_frame::ConstructionError> Client::from_conf(
    config::Config conf) {
  auto handle = tazu_client_frame::client_from_conf(std::move(conf));
  // The constructor is private, so a new `Client` is made only from a handle the frame has
  // accepted.
  if (!handle) return std::unexpected(std::move(handle.error()));
  return Client(std::move(*handle));
}

}  // namespace client

}  // namespace olvex_toolkit_telemetry_client
