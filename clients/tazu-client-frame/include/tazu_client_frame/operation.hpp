#pragma once

// The runtime side of a generated operation, one template for every operation of every
// REST-JSON client. `Op` is the generated operation type; it names its texts and types and
// its body writer and readers:
//
//   struct RegisterClient final : OperationPlugin<RegisterClient> {
//     static constexpr std::string_view kName = "RegisterClient";        // also layer names
//     static constexpr std::string_view kModule = "tazu_sdk_ssooidc::operation::register_client";
//     static constexpr std::string_view kPath = "/client/register";
//     static constexpr bool kSensitiveOutput = true;
//     static const ServiceConstants& service();
//     using Input = ...; using Output = ...; using Error = ...;
//     using EndpointParamsInterceptor = ...;
//     static SdkBody serialize_body(const Input&);
//     static base_error::Result<Output, Error> read_success(std::uint16_t, const Headers&,
//     std::string_view); static Error read_error(std::uint16_t, const Headers&, std::string_view);
//   };
//
// The operation is itself a runtime plugin: its layer carries the serializer, the
// deserializer, the auth parameters, the operation metadata and, for operations whose
// answers hold secrets, the sensitive-output marker; its components the stalled-stream
// protection and endpoint-parameters interceptors and three retry classifiers.

#include <base_error/result.hpp>
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <utility>

#include "tazu_client_frame/client.hpp"
#include "tazu_runtime/auth/sigv4.hpp"
#include "tazu_runtime/retries/classifiers.hpp"
#include "tazu_types/request_id.hpp"
#include "tazu_vorlin_async/future/instrument.hpp"
#include "tazu_vorlin_runtime/client/orchestrator.hpp"
#include "tazu_vorlin_runtime/client/orchestrator/http.hpp"
#include "tazu_vorlin_runtime/client/retries/classifiers.hpp"
#include "tazu_vorlin_runtime/client/stalled_stream_protection.hpp"
#include "tazu_vorlin_runtime_api/client/auth.hpp"
#include "tazu_vorlin_runtime_api/client/orchestrator.hpp"
#include "tazu_vorlin_runtime_api/client/result.hpp"
#include "tazu_vorlin_runtime_api/client/ser_de.hpp"
#include "tazu_vorlin_types/fatal.hpp"
#include "tazu_vorlin_types/tracing.hpp"

namespace tazu_client_frame {

using tazu_vorlin_runtime_api::http::response::Response;

template <class Op>
using SdkError = tazu_vorlin_runtime_api::client::result::SdkError<typename Op::Error, Response>;

// The response's request id as a debug rendering: None, or Some("...").
std::string request_id_field(const tazu_vorlin_runtime_api::http::headers::Headers& headers);

// The POST request of an operation: path, content type, body and content length.
[[nodiscard]] base_error::Result<tazu_vorlin_runtime_api::http::request::Request,
                                 tazu_vorlin_types::error::BoxError>
json_post_request(std::string_view path, tazu_vorlin_types::body::SdkBody body,
                  const ConfigBag& bag);

// A header the request serializer offers as a default (name, value).
using DefaultHeader = std::pair<std::string_view, std::string_view>;

// A request of an operation: method and path (with its query), the protocol's default
// headers in order, then the body's content length; defaults the header settings suppress
// or the request already has are left out.
[[nodiscard]] base_error::Result<tazu_vorlin_runtime_api::http::request::Request,
                                 tazu_vorlin_types::error::BoxError>
protocol_request(std::string_view method, std::string_view path_and_query,
                 std::initializer_list<DefaultHeader> headers,
                 tazu_vorlin_types::body::SdkBody body, const ConfigBag& bag);

// The auth scheme of an operation: its own where it names one, else the service's.
template <class Op>
constexpr std::string_view operation_auth_scheme() {
  if constexpr (requires { Op::kAuthScheme; }) {
    return Op::kAuthScheme;
  } else {
    return Op::service().auth_scheme;
  }
}

// The POST request of a JSON 1.0 operation: "/", its content type, target and length.
[[nodiscard]] base_error::Result<tazu_vorlin_runtime_api::http::request::Request,
                                 tazu_vorlin_types::error::BoxError>
json10_post_request(std::string_view target, tazu_vorlin_types::body::SdkBody body,
                    const ConfigBag& bag);

// A random number of seven digits for the span of one call.
std::uint64_t sdk_invocation_id();

namespace detail {

// Stops with "<text>: <what was found>", for a box that breaks the pairing of an operation
// with its serializer and deserializer.
template <class Box>
[[noreturn]] void stop_with_found(std::string_view text, const Box& found) {
  tazu_vorlin_types::fatal_assertion(std::string(text) + ": " + debug_render::to_debug(found));
}

// The operation's own value out of its box (an output or an error).
template <class T, class Box>
T take_typed(Box box, std::string_view text) {
  auto typed = std::move(box).template downcast<T>();
  if (!typed) stop_with_found(text, typed.error());
  return std::move(**typed);
}

}  // namespace detail

template <class Op>
class RequestSerializer final : public tazu_vorlin_runtime_api::client::ser_de::SerializeRequest {
 public:
  base_error::Result<tazu_vorlin_runtime_api::http::request::Request,
                     tazu_vorlin_types::error::BoxError>
  serialize_input(tazu_vorlin_runtime_api::client::interceptors::context::Input input,
                  ConfigBag& bag) const override {
    auto typed = std::move(input).template downcast<typename Op::Input>();
    if (!typed) detail::stop_with_found("correct type", typed.error());
    // Operations of other protocols build their whole request.
    if constexpr (requires { Op::serialize_request(**typed, bag); }) {
      return Op::serialize_request(**typed, bag);
    } else if constexpr (requires { Op::kTarget; }) {
      // JSON 1.0: POST "/" with the operation's target; a writer may refuse the input.
      auto body = Op::serialize_body(**typed);
      if constexpr (requires { body.error(); }) {
        if (!body)
          return std::unexpected(tazu_vorlin_types::error::box_error(std::move(body.error())));
        return json10_post_request(Op::kTarget, std::move(*body), bag);
      } else {
        return json10_post_request(Op::kTarget, std::move(body), bag);
      }
    } else {
      return json_post_request(Op::kPath, Op::serialize_body(**typed), bag);
    }
  }
  bool fmt_debug(debug_render::Formatter& f) const override {
    return f.write(Op::kName) && f.write("RequestSerializer");
  }
};

// An operation's result as the orchestrator holds it: the output boxed as the type-erased
// output, or the operation error boxed and wrapped as the orchestrator's operation error.
template <class Output, class Error>
tazu_vorlin_runtime_api::client::interceptors::context::OutputOrError type_erase_result(
    base_error::Result<Output, Error> result) {
  namespace context = tazu_vorlin_runtime_api::client::interceptors::context;
  if (result) return context::Output::make(std::move(*result));
  return std::unexpected(
      context::OrchestratorError::operation(context::Error::make(std::move(result.error()))));
}

template <class Op>
class ResponseDeserializer final
    : public tazu_vorlin_runtime_api::client::ser_de::DeserializeResponse {
 public:
  tazu_vorlin_runtime_api::client::interceptors::context::OutputOrError deserialize_nonstreaming(
      const Response& response) const override {
    auto bytes = response.body().bytes();
    if (!bytes) tazu_vorlin_types::fatal_assertion("body loaded");
    const std::uint16_t status = response.status().as_u16();
    using tazu_vorlin_types::tracing::Level;
    if (tazu_vorlin_types::tracing::enabled(Level::Debug, Op::kModule)) {
      tazu_vorlin_types::tracing::emit({Level::Debug,
                                        std::string(Op::kModule),
                                        std::string(),
                                        {{"request_id", request_id_field(response.headers())}}});
    }
    using Result = base_error::Result<typename Op::Output, typename Op::Error>;
    if (status >= 200 && status <= 299)
      return type_erase_result(Op::read_success(status, response.headers(), *bytes));
    return type_erase_result(
        Result(std::unexpect, Op::read_error(status, response.headers(), *bytes)));
  }
  bool fmt_debug(debug_render::Formatter& f) const override {
    return f.write(Op::kName) && f.write("ResponseDeserializer");
  }
};

template <class Op>
boost::asio::awaitable<base_error::Result<typename Op::Output, SdkError<Op>>> invoke(
    tazu_vorlin_runtime_api::client::runtime_plugin::RuntimePlugins plugins,
    typename Op::Input input);

template <class Op>
boost::asio::awaitable<
    base_error::Result<tazu_vorlin_runtime::client::orchestrator::InterceptorContext,
                       tazu_vorlin_runtime::client::orchestrator::SdkError>>
invoke_with_stop_point(tazu_vorlin_runtime_api::client::runtime_plugin::RuntimePlugins plugins,
                       typename Op::Input input,
                       tazu_vorlin_runtime::client::orchestrator::StopPoint stop_point);

template <class Op>
class OperationPlugin : public RuntimePlugin {
 public:
  // One call with the call's plugin list: the typed output, or the SDK error with the
  // operation's error (`invoke`).
  template <class O = Op>
  static boost::asio::awaitable<base_error::Result<typename O::Output, SdkError<O>>> orchestrate(
      RuntimePlugins plugins, typename O::Input input) {
    return invoke<O>(std::move(plugins), std::move(input));
  }
  // The same call up to `stop_point`: the finished interceptor context, or the SDK error with
  // its error type-erased (`invoke_with_stop_point`). `orchestrate` runs it with none.
  template <class O = Op>
  static boost::asio::awaitable<
      base_error::Result<tazu_vorlin_runtime::client::orchestrator::InterceptorContext,
                         tazu_vorlin_runtime::client::orchestrator::SdkError>>
  orchestrate_with_stop_point(RuntimePlugins plugins, typename O::Input input,
                              tazu_vorlin_runtime::client::orchestrator::StopPoint stop_point) {
    return invoke_with_stop_point<O>(std::move(plugins), std::move(input), stop_point);
  }

  std::optional<FrozenLayer> config() const override {
    namespace api = tazu_vorlin_runtime_api::client;
    tazu_vorlin_types::config_bag::Layer layer{std::string(Op::kName)};
    layer.store_put(api::ser_de::SharedRequestSerializer::make(RequestSerializer<Op>{}));
    layer.store_put(api::ser_de::SharedResponseDeserializer::make(ResponseDeserializer<Op>{}));
    layer.store_put(api::auth::AuthSchemeOptionResolverParams::make(
        api::auth::static_resolver::StaticAuthSchemeOptionResolverParams{}));
    if constexpr (Op::kSensitiveOutput)
      layer.store_put(tazu_vorlin_runtime::client::orchestrator::http::SensitiveOutput{});
    layer.store_put(
        api::orchestrator::Metadata{std::string(Op::kName), std::string(Op::service().service_id)});
    // Signed operations: the default signing settings; name and region come from the client.
    if (operation_auth_scheme<Op>() ==
        tazu_vorlin_runtime_api::client::auth::SIGV4_SCHEME_ID.as_str()) {
      layer.store_put(tazu_runtime::auth::SigV4OperationSigningConfig{});
    }
    return std::move(layer).freeze();
  }
  ComponentsContribution runtime_components(const RuntimeComponentsBuilder&) const override {
    namespace classifiers = tazu_vorlin_runtime::client::retries::classifiers;
    RuntimeComponentsBuilder components(Op::kName);
    components.push_interceptor(tazu_vorlin_runtime::client::stalled_stream_protection::
                                    StalledStreamProtectionInterceptor{});
    components.push_interceptor(typename Op::EndpointParamsInterceptor{});
    components.push_retry_classifier(classifiers::TransientErrorClassifier<typename Op::Error>{});
    components.push_retry_classifier(
        classifiers::ModeledAsRetryableClassifier<typename Op::Error>{});
    components.push_retry_classifier(
        tazu_runtime::retries::classifiers::TazuErrorCodeClassifier<typename Op::Error>{});
    return ComponentsContribution::owned(std::move(components));
  }
  bool fmt_debug(debug_render::Formatter& f) const override { return f.write(Op::kName); }

  // The plugin list of one call: the client's, this operation, the default auth options,
  // and the override's plugins and layer when the call has an override.
  static RuntimePlugins operation_runtime_plugins(RuntimePlugins client_plugins,
                                                  const Config& client_config,
                                                  std::optional<Builder> config_override) {
    RuntimePlugins plugins = std::move(client_plugins).with_operation_plugin(Op{});
    // Operations with plugins of their own (the client-token filler) add them next.
    if constexpr (requires { Op::extra_operation_plugin(); }) {
      plugins = std::move(plugins).with_operation_plugin(Op::extra_operation_plugin());
    }
    plugins = std::move(plugins).with_client_plugin(
        DefaultAuthOptionsPlugin(operation_auth_scheme<Op>()));
    if (config_override) {
      for (const auto& p : config_override->runtime_plugins())
        plugins = std::move(plugins).with_operation_plugin(p);
      plugins = std::move(plugins).with_operation_plugin(ConfigOverrideRuntimePlugin(
          std::move(*config_override), client_config.config(), client_config.runtime_components()));
    }
    return plugins;
  }
};

template <class Op>
boost::asio::awaitable<base_error::Result<typename Op::Output, SdkError<Op>>> send(
    SharedHandle handle, typename Op::Input input, std::optional<Builder> config_override) {
  RuntimePlugins plugins = Op::operation_runtime_plugins(handle->runtime_plugins, handle->conf,
                                                         std::move(config_override));
  handle.reset();
  return invoke<Op>(std::move(plugins), std::move(input));
}

// One call of the operation up to `stop_point`, the orchestrator under the operation's span.
template <class Op>
boost::asio::awaitable<
    base_error::Result<tazu_vorlin_runtime::client::orchestrator::InterceptorContext,
                       tazu_vorlin_runtime::client::orchestrator::SdkError>>
invoke_with_stop_point(RuntimePlugins plugins, typename Op::Input input,
                       tazu_vorlin_runtime::client::orchestrator::StopPoint stop_point) {
  using tazu_vorlin_runtime_api::client::interceptors::context::Input;
  const ServiceConstants& service = Op::service();
  const std::string span_name = std::string(service.service_id) + "." + std::string(Op::kName);
  tazu_vorlin_types::tracing::Span span(tazu_vorlin_types::tracing::Level::Debug, Op::kModule,
                                        span_name,
                                        {{"rpc.service", std::string(service.service_id)},
                                         {"rpc.method", std::string(Op::kName)},
                                         {"sdk_invocation_id", std::to_string(sdk_invocation_id())},
                                         {"rpc.system", "tazu-api"}});
  auto invocation = tazu_vorlin_runtime::client::orchestrator::invoke_with_stop_point(
      service.service_id, Op::kName, Input::make(std::move(input)), plugins, stop_point);
  auto instrumented = tazu_vorlin_async::future::instrument(std::move(invocation), std::move(span));
  co_return co_await std::move(instrumented);
}

// One call of the operation: the call's plugins, the orchestrator under the operation's
// span, and the typed output or error. A plugin list made beforehand may be given (a
// paginator's pages share one).
template <class Op>
boost::asio::awaitable<base_error::Result<typename Op::Output, SdkError<Op>>> invoke(
    RuntimePlugins plugins, typename Op::Input input) {
  using tazu_vorlin_runtime_api::client::interceptors::context::Error;
  auto invocation =
      invoke_with_stop_point<Op>(std::move(plugins), std::move(input),
                                 tazu_vorlin_runtime::client::orchestrator::StopPoint::None);
  auto context = co_await std::move(invocation);
  auto to_operation_error = [](Error e) -> typename Op::Error {
    return detail::take_typed<typename Op::Error>(std::move(e), "correct error type");
  };
  if (!context)
    co_return std::unexpected(std::move(context.error()).map_service_error(to_operation_error));
  auto output = std::move(*context).finalize();
  if (!output)
    co_return std::unexpected(std::move(output.error()).map_service_error(to_operation_error));
  co_return detail::take_typed<typename Op::Output>(std::move(*output), "correct output type");
}

}  // namespace tazu_client_frame
