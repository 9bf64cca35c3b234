#pragma once

// Hand-built operations: the SDK's small internal clients describe an operation (names,
// a serializer and a deserializer function, optionally a fixed endpoint, no auth, a retry
// choice, interceptors and plugins) and run it through the full orchestrator with typed
// results. Every plugin of a hand-built operation is a client plugin: the default plugins,
// then the builder's own (its layer "operation" and its components named "operation"),
// then the added plugins in the order added (each by its order).
//
//   auto op = OperationBuilder()
//                 .service_name("imds").operation_name("get_token")
//                 .serializer<TokenRequest>([](TokenRequest in) -> base_error::Result<Request,
//                 BoxError>
//                 {...}) .deserializer([](const Response& r) -> base_error::Result<Token,
//                 OrchestratorError<TokenError>> {...})
//                 .endpoint_url("http://169.254.169.254").no_auth().no_retry()
//                 .build();
//   auto call = op.invoke(std::move(request));   // op must outlive the call
//   auto result = co_await std::move(call);

#include <base_error/result.hpp>
#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "tazu_vorlin_runtime/client/auth/no_auth.hpp"
#include "tazu_vorlin_runtime/client/defaults.hpp"
#include "tazu_vorlin_runtime/client/identity/cache.hpp"
#include "tazu_vorlin_runtime/client/identity/no_auth.hpp"
#include "tazu_vorlin_runtime/client/orchestrator.hpp"
#include "tazu_vorlin_runtime/client/orchestrator/endpoints.hpp"
#include "tazu_vorlin_runtime/client/retries/strategy.hpp"
#include "tazu_vorlin_runtime_api/client/orchestrator.hpp"
#include "tazu_vorlin_runtime_api/client/ser_de.hpp"
#include "tazu_vorlin_types/retry.hpp"

namespace tazu_vorlin_runtime::client::orchestrator::operation {

using tazu_vorlin_runtime_api::client::interceptors::context::Error;
using tazu_vorlin_runtime_api::client::interceptors::context::OutputOrError;
using tazu_vorlin_runtime_api::client::orchestrator::OrchestratorError;
using tazu_vorlin_runtime_api::client::runtime_components::RuntimeComponentsBuilder;
using tazu_vorlin_runtime_api::client::runtime_plugin::SharedRuntimePlugin;
using tazu_vorlin_runtime_api::http::request::Request;
using tazu_vorlin_runtime_api::http::response::Response;
using tazu_vorlin_types::config_bag::Layer;

// The empty parameters of a hand-built operation's resolvers.
struct UnitParams {
  friend bool debug_fmt(debug_render::Formatter& f, const UnitParams&) { return f.write("()"); }
};

namespace detail {

// A box of another type than the operation's own: stops with `text` and what it held.
template <class Box>
[[noreturn]] void stop_with_found(std::string_view text, const Box& found) {
  tazu_vorlin_types::fatal_assertion(std::string(text) + ": " + debug_render::to_debug(found));
}

}  // namespace detail

template <class I, class F>
class FnSerializer final : public tazu_vorlin_runtime_api::client::ser_de::SerializeRequest {
 public:
  explicit FnSerializer(F f) : f_(std::move(f)) {}
  base_error::Result<Request, BoxError> serialize_input(Input input, ConfigBag&) const override {
    auto typed = std::move(input).template downcast<I>();
    if (!typed) detail::stop_with_found("correct type", typed.error());
    return f_(std::move(**typed));
  }
  bool fmt_debug(debug_render::Formatter& f) const override { return f.write("FnSerializer"); }

 private:
  F f_;
};

template <class O, class E, class F>
class FnDeserializer final : public tazu_vorlin_runtime_api::client::ser_de::DeserializeResponse {
 public:
  explicit FnDeserializer(F f) : f_(std::move(f)) {}
  OutputOrError deserialize_nonstreaming(const Response& response) const override {
    base_error::Result<O, OrchestratorError<E>> result = f_(response);
    if (result) return Output::make(std::move(*result));
    return std::unexpected(std::move(result.error()).map_operation_error([](E e) {
      return Error::make(std::move(e));
    }));
  }
  bool fmt_debug(debug_render::Formatter& f) const override { return f.write("FnDeserializer"); }

 private:
  F f_;
};

template <class I, class O, class E>
class Operation {
 public:
  Operation(std::string service_name, std::string operation_name, RuntimePlugins plugins)
      : service_name_(std::move(service_name)),
        operation_name_(std::move(operation_name)),
        runtime_plugins_(std::move(plugins)) {}

  const std::string& service_name() const { return service_name_; }
  const std::string& operation_name() const { return operation_name_; }
  const RuntimePlugins& runtime_plugins() const { return runtime_plugins_; }

  // One call; the operation must outlive it. Concurrent calls are independent.
  boost::asio::awaitable<
      base_error::Result<O, tazu_vorlin_runtime_api::client::result::SdkError<E, Response>>>
  invoke(I input) const {
    auto invocation = orchestrator::invoke_in_span(service_name_, operation_name_,
                                                   Input::make(std::move(input)), runtime_plugins_);
    auto result = co_await std::move(invocation);
    // Unlike the generated clients, which tell the output and the error apart, this runner
    // stops with the one text "correct type" for the input, the output and the error alike.
    if (result) {
      auto typed = std::move(*result).template downcast<O>();
      if (!typed) detail::stop_with_found("correct type", typed.error());
      co_return std::move(**typed);
    }
    co_return std::unexpected(std::move(result.error()).map_service_error([](Error e) -> E {
      auto typed = std::move(e).template downcast<E>();
      if (!typed) detail::stop_with_found("correct type", typed.error());
      return std::move(**typed);
    }));
  }

  friend bool debug_fmt(debug_render::Formatter& f, const Operation& op) {
    return f.debug_struct("Operation")
        .field("service_name", op.service_name_)
        .field("operation_name", op.operation_name_)
        .field("runtime_plugins", op.runtime_plugins_)
        .field("_phantom", debug_render::Verbatim{"PhantomData"})
        .finish();
  }

 private:
  std::string service_name_;
  std::string operation_name_;
  RuntimePlugins runtime_plugins_;
};

template <class I = std::monostate, class O = std::monostate, class E = std::monostate>
class OperationBuilder {
 public:
  OperationBuilder() = default;

  OperationBuilder service_name(std::string name) && {
    service_name_ = std::move(name);
    return std::move(*this);
  }
  OperationBuilder operation_name(std::string name) && {
    operation_name_ = std::move(name);
    return std::move(*this);
  }

  // `f` turns an I2 into a request.
  template <class I2, class F>
  OperationBuilder<I2, O, E> serializer(F f) && {
    config_.store_put(tazu_vorlin_runtime_api::client::ser_de::SharedRequestSerializer::make(
        FnSerializer<I2, F>(std::move(f))));
    return std::move(*this).template retype<I2, O, E>();
  }

  // `f` turns a response into base_error::Result<O2, OrchestratorError<E2>>.
  template <class F>
  auto deserializer(F f) && {
    using Result = std::invoke_result_t<F, const Response&>;
    using O2 = typename Result::value_type;
    using E2 = typename OrchestratorTraits<typename Result::error_type>::error;
    config_.store_put(tazu_vorlin_runtime_api::client::ser_de::SharedResponseDeserializer::make(
        FnDeserializer<O2, E2, F>(std::move(f))));
    return std::move(*this).template retype<I, O2, E2>();
  }

  template <class T>
  OperationBuilder interceptor(T&& interceptor) && {
    runtime_components_.push_interceptor(std::forward<T>(interceptor));
    return std::move(*this);
  }

  // A fixed endpoint; the text is neither parsed nor checked here.
  OperationBuilder endpoint_url(std::string_view url) && {
    config_.store_put(
        tazu_vorlin_runtime_api::client::endpoint::EndpointResolverParams::make(UnitParams{}));
    runtime_components_.set_endpoint_resolver(
        tazu_vorlin_runtime_api::client::endpoint::SharedEndpointResolver::make(
            endpoints::StaticUriEndpointResolver(std::string(url))));
    return std::move(*this);
  }

  template <class P>
  OperationBuilder runtime_plugin(P&& plugin) && {
    runtime_plugins_.push_back(tazu_vorlin_runtime_api::shared::maybe_shared<SharedRuntimePlugin>(
        std::forward<P>(plugin)));
    return std::move(*this);
  }

  OperationBuilder standard_retry(const tazu_vorlin_types::retry::RetryConfig& config) && {
    config_.store_put(tazu_vorlin_types::retry::RetryConfig(config));
    runtime_components_.set_retry_strategy(
        tazu_vorlin_runtime_api::client::retries::SharedRetryStrategy::make(
            ::tazu_vorlin_runtime::client::retries::strategy::StandardRetryStrategy{}));
    return std::move(*this);
  }
  OperationBuilder no_retry() && {
    runtime_components_.set_retry_strategy(
        tazu_vorlin_runtime_api::client::retries::SharedRetryStrategy::make(
            ::tazu_vorlin_runtime::client::retries::strategy::NeverRetryStrategy{}));
    return std::move(*this);
  }

  OperationBuilder no_auth() && {
    namespace api_auth = tazu_vorlin_runtime_api::client::auth;
    config_.store_put(api_auth::AuthSchemeOptionResolverParams::make(UnitParams{}));
    runtime_components_.set_auth_scheme_option_resolver(
        api_auth::SharedAuthSchemeOptionResolver::make(
            api_auth::static_resolver::StaticAuthSchemeOptionResolver(
                {api_auth::AuthSchemeId("no_auth")})));
    runtime_components_.push_auth_scheme(
        ::tazu_vorlin_runtime::client::auth::no_auth::NoAuthScheme{});
    runtime_components_.set_identity_cache(
        ::tazu_vorlin_runtime::client::identity::cache::IdentityCache::no_cache());
    runtime_components_.set_identity_resolver(
        api_auth::AuthSchemeId("no_auth"),
        ::tazu_vorlin_runtime::client::identity::no_auth::NoAuthIdentityResolver{});
    return std::move(*this);
  }

  // Direct access for further values (a time-out configuration, say) and components
  // (retry classifiers); components record the origin "operation".
  Layer& config_mut() { return config_; }
  RuntimeComponentsBuilder& runtime_components_mut() { return runtime_components_; }

  // Stops with "service_name required" or "operation_name required" (checked in that order).
  Operation<I, O, E> build() && {
    if (!service_name_) tazu_vorlin_types::fatal_assertion("service_name required");
    if (!operation_name_) tazu_vorlin_types::fatal_assertion("operation_name required");
    config_.store_put(
        tazu_vorlin_runtime_api::client::orchestrator::Metadata{*operation_name_, *service_name_});
    RuntimePlugins plugins = RuntimePlugins().with_client_plugins(
        ::tazu_vorlin_runtime::client::defaults::default_plugins(
            ::tazu_vorlin_runtime::client::defaults::DefaultPluginSettings{*service_name_,
                                                                           std::nullopt}));
    plugins = std::move(plugins).with_client_plugin(
        tazu_vorlin_runtime_api::client::runtime_plugin::StaticRuntimePlugin()
            .with_config(std::move(config_).freeze())
            .with_runtime_components(std::move(runtime_components_)));
    for (auto& p : runtime_plugins_) plugins = std::move(plugins).with_client_plugin(std::move(p));
    return Operation<I, O, E>(std::move(*service_name_), std::move(*operation_name_),
                              std::move(plugins));
  }

 private:
  template <class, class, class>
  friend class OperationBuilder;

  template <class T>
  struct OrchestratorTraits;
  template <class T>
  struct OrchestratorTraits<OrchestratorError<T>> {
    using error = T;
  };

  template <class I2, class O2, class E2>
  OperationBuilder<I2, O2, E2> retype() && {
    OperationBuilder<I2, O2, E2> out;
    out.service_name_ = std::move(service_name_);
    out.operation_name_ = std::move(operation_name_);
    out.config_ = std::move(config_);
    out.runtime_components_ = std::move(runtime_components_);
    out.runtime_plugins_ = std::move(runtime_plugins_);
    return out;
  }

  std::optional<std::string> service_name_;
  std::optional<std::string> operation_name_;
  Layer config_{"operation"};
  RuntimeComponentsBuilder runtime_components_{"operation"};
  std::vector<SharedRuntimePlugin> runtime_plugins_;
};

}  // namespace tazu_vorlin_runtime::client::orchestrator::operation
