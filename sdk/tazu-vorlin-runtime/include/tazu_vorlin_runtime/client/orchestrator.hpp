#pragma once

// The entry of the orchestrator: runs one operation from its type-erased input to its
// output or its `SdkError`. Each call makes a fresh bag (head layer "interceptor_state")
// and context, applies the client plugins and then the operation plugins (running the
// read_before_execution hooks after each group), builds and validates the components, and
// runs the operation loop and the operation's completion hooks under the optional
// operation time-out. Configuration never suspends; the work after it runs on whatever
// task awaits the call. Nothing survives from one call to the next.
//
// An elapsed operation time-out abandons the operation loop where it stands: no further
// attempt and no completion hook runs, and the context goes with the abandoned work.

#include <base_error/result.hpp>
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <source_location>
#include <string_view>

#include "tazu_vorlin_runtime_api/client/interceptors/context.hpp"
#include "tazu_vorlin_runtime_api/client/runtime_components.hpp"
#include "tazu_vorlin_runtime_api/client/runtime_plugin.hpp"
#include "tazu_vorlin_types/config_bag.hpp"

namespace tazu_vorlin_runtime::client::orchestrator {

// The tracing target of the orchestrator's own events and spans.
inline constexpr std::string_view kTracingTarget = "tazu_vorlin_runtime::client::orchestrator";
// The largest service answer that is read whole into memory before it is deserialized, the
// same for every client: a larger one fails as a response error ("response body is larger
// than N bytes"). Streamed answers are not read this way.
inline constexpr std::uint64_t kMaxResponseBodyBytes = 16u << 20;

using tazu_vorlin_runtime_api::client::interceptors::context::Input;
using tazu_vorlin_runtime_api::client::interceptors::context::InterceptorContext;
using tazu_vorlin_runtime_api::client::interceptors::context::Output;
using tazu_vorlin_runtime_api::client::interceptors::context::SdkError;
using tazu_vorlin_runtime_api::client::runtime_components::RuntimeComponents;
using tazu_vorlin_runtime_api::client::runtime_plugin::RuntimePlugins;
using tazu_vorlin_types::config_bag::ConfigBag;
using tazu_vorlin_types::error::BoxError;

enum class StopPoint : std::uint8_t {
  None,
  // Every attempt stops once its request has been signed and has passed the
  // read_before_transmit hooks; nothing is sent.
  BeforeTransmit,
};

// Runs the operation; the context it returns holds the output (or, with a stop point, the
// signed request). `runtime_plugins` must outlive the call; the names play no part.
boost::asio::awaitable<base_error::Result<InterceptorContext, SdkError>> invoke_with_stop_point(
    std::string_view service_name, std::string_view operation_name, Input input,
    const RuntimePlugins& runtime_plugins, StopPoint stop_point);

// `invoke_with_stop_point` without a stop point, finalized into the output.
boost::asio::awaitable<base_error::Result<Output, SdkError>> invoke(
    std::string_view service_name, std::string_view operation_name, Input input,
    const RuntimePlugins& runtime_plugins);

// Prepares one invocation: plugins into the bag and builders, the read_before_execution
// hooks (their failures are recorded in the context, and configuration goes on), the
// merged and validated components, and the merged time-out settings stored in the bag's
// head layer. A missing component or a refused validation is returned.
base_error::Result<RuntimeComponents, BoxError> apply_configuration(
    InterceptorContext& ctx, ConfigBag& bag, const RuntimePlugins& runtime_plugins);

// The completion hooks of an attempt (modify_before_attempt_completion, then
// read_after_attempt) and of an operation (modify_before_completion, then
// read_after_execution). A failing hook is logged and recorded in the context, and the
// second hook runs anyway. Neither suspends, so a time-out never cuts them off halfway.
void finally_attempt(InterceptorContext& ctx, ConfigBag& bag, const RuntimeComponents& components);
void finally_op(InterceptorContext& ctx, ConfigBag& bag, const RuntimeComponents& components);

// Records an orchestrator failure and goes on: the DEBUG event "encountered orchestrator
// error; continuing" (naming the caller's statement) with the error in the field `err`,
// then `fail`.
void continue_on_err(
    InterceptorContext& ctx,
    tazu_vorlin_runtime_api::client::interceptors::context::OrchestratorError error,
    std::source_location where = std::source_location::current());

// `invoke` inside the DEBUG span "invoke" with the fields "rpc.service" and "rpc.method":
// how an operation of a client runs.
boost::asio::awaitable<base_error::Result<Output, SdkError>> invoke_in_span(
    std::string_view service_name, std::string_view operation_name, Input input,
    const RuntimePlugins& runtime_plugins);

// The operation loop: serializes the input, keeps a request checkpoint and runs the
// attempts as the retry strategy decides, recording the output or an error in the
// context.
boost::asio::awaitable<void> try_op(InterceptorContext& ctx, ConfigBag& bag,
                                    const RuntimeComponents& components, StopPoint stop_point);

// One attempt: the before-attempt hook, auth scheme and identity, endpoint, signing, the
// stop point, transmission, reading and deserializing the response, and the hooks between
// these steps. A failing step is recorded in the context and ends the attempt.
boost::asio::awaitable<void> try_attempt(InterceptorContext& ctx, ConfigBag& bag,
                                         const RuntimeComponents& components, StopPoint stop_point);

}  // namespace tazu_vorlin_runtime::client::orchestrator
