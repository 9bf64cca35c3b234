/*
 * Runs one client operation from configuration to a final output or error. Configuration fills a
 * per-call bag and builds the runtime components, then the operation body runs under the operation
 * timeout and hands back the context, which is finalized into the caller's output. Hook failures
 * do not return early: they are stored in the context, and later steps read that state to decide
 * what still runs. Failures to build or validate the components do end the call, before the body
 * starts.
 */
#include "tazu_vorlin_runtime/client/orchestrator.hpp"

#include <base_error/result.hpp>
#include <source_location>
#include <string>

#include "tazu_vorlin_async/future/instrument.hpp"
#include "tazu_vorlin_runtime/client/interceptors.hpp"
#include "tazu_vorlin_runtime/client/timeout.hpp"
#include "tazu_vorlin_types/timeout.hpp"
#include "tazu_vorlin_types/tracing.hpp"

namespace tazu_vorlin_runtime::client::orchestrator {

namespace {

namespace tracing = tazu_vorlin_types::tracing;
using interceptors::Interceptors;
using tazu_vorlin_runtime_api::client::interceptors::context::OrchestratorError;
using tazu_vorlin_runtime_api::client::runtime_components::RuntimeComponentsBuilder;
using timeout::MaybeTimeoutConfig;
using timeout::TimeoutKind;

template <class T>
void trace_field(std::string_view field, const T& value,
                 std::source_location where = std::source_location::current()) {
  // Checked before anything is rendered, so a disabled trace level costs no debug string.
  if (!tracing::enabled(tracing::Level::Trace, kTracingTarget)) return;
  tracing::emit({tracing::Level::Trace,
                 std::string(kTracingTarget),
                 {},
                 {{std::string(field), debug_render::to_debug(value)}}},
                where);
}

// Turns a failed hook into context state instead of a return value, so the caller goes straight on
// to its next hook. The defaulted location is the line that called record, and passing it on makes
// the log event point at that hook.
void record(InterceptorContext& ctx, interceptors::HookOutcome outcome,
            std::source_location where = std::source_location::current()) {
  if (!outcome)
    continue_on_err(ctx, OrchestratorError::interceptor(std::move(outcome.error())), where);
}

// The operation body: owns the context; borrows the bag and the components, which the
// invocation keeps until the body has ended or been abandoned.
boost::asio::awaitable<base_error::Result<InterceptorContext, SdkError>> operation_body(
    InterceptorContext ctx, ConfigBag& bag, const RuntimeComponents& components,
    StopPoint stop_point) {
  // A hook that failed during configuration has already marked the context, so the attempt is
  // skipped while the completion hooks below still run. For example, a failing client
  // read_before_execution leads past try_op to finally_op and then to the error return.
  if (!ctx.is_failed()) {
    auto looping = tazu_vorlin_async::future::instrument(
        try_op(ctx, bag, components, stop_point),
        tracing::Span(tracing::Level::Debug, kTracingTarget, "try_op"));
    co_await std::move(looping);
  }
  finally_op(ctx, bag, components);
  // Tested again after finally_op, because its hooks can also mark the context as failed.
  if (ctx.is_failed()) co_return std::unexpected(std::move(std::move(ctx).finalize().error()));
  co_return std::move(ctx);
}

}  // namespace

void continue_on_err(InterceptorContext& ctx, OrchestratorError error, std::source_location where) {
  if (tracing::enabled(tracing::Level::Debug, kTracingTarget)) {
    tracing::emit({tracing::Level::Debug,
                   std::string(kTracingTarget),
                   "encountered orchestrator error; continuing",
                   {{"err", debug_render::to_debug(error)}}},
                  where);
  }
  // The move comes last since the log event above still renders the error.
  ctx.fail(std::move(error));
}

// Reports problems in two ways: hook failures go into ctx and configuration carries on, while
// build and validation errors are returned and stop the invocation.
base_error::Result<RuntimeComponents, BoxError> apply_configuration(
    InterceptorContext& ctx, ConfigBag& bag, const RuntimePlugins& runtime_plugins) {
  tracing::Span span(tracing::Level::Debug, kTracingTarget, "apply_configuration");
  auto entered = span.enter();
  RuntimeComponentsBuilder client = runtime_plugins.apply_client_configuration(bag);
  record(ctx, Interceptors(client.interceptors()).read_before_execution(false, ctx, bag));
  // Applied only after the client-level hooks have run, so those hooks see the bag before the
  // operation's plugins touch it.
  RuntimeComponentsBuilder operation = runtime_plugins.apply_operation_configuration(bag);
  record(ctx, Interceptors(operation.interceptors()).read_before_execution(true, ctx, bag));

  RuntimeComponentsBuilder merged("merged orchestrator components");
  merged.merge_from(client).merge_from(operation);
  auto components = std::move(merged).build();
  if (!components)
    return std::unexpected(tazu_vorlin_types::error::box_error(std::move(components.error())));

  // Read once both plugin levels and their hooks have had their turn at the bag, and stored before
  // validation so that the final check runs against a bag that already holds the result.
  auto timeouts = bag.sourced_get<tazu_vorlin_types::timeout::MergeTimeoutConfig>();
  if (tracing::enabled(tracing::Level::Debug, kTracingTarget)) {
    tracing::emit({tracing::Level::Debug,
                   std::string(kTracingTarget),
                   "timeout settings for this operation: " + debug_render::to_debug(timeouts),
                   {}});
  }
  bag.interceptor_state().store_put(std::move(timeouts));
  if (auto valid = components->validate_final_config(bag); !valid)
    return std::unexpected(std::move(valid.error()));
  return std::move(*components);
}

// Modifying hooks run before reading hooks, so the readers observe what the modifiers left. A
// failure in the first group is recorded and does not keep the second from running.
void finally_attempt(InterceptorContext& ctx, ConfigBag& bag, const RuntimeComponents& components) {
  record(ctx, Interceptors(components.interceptors())
                  .modify_before_attempt_completion(ctx, components, bag));
  record(ctx, Interceptors(components.interceptors()).read_after_attempt(ctx, components, bag));
}

// Keeps the same modify-then-read order for the whole operation, and runs even when try_op was
// skipped. The scoped span guard suits a function that never suspends; the coroutines use
// instrument instead.
void finally_op(InterceptorContext& ctx, ConfigBag& bag, const RuntimeComponents& components) {
  tracing::Span span(tracing::Level::Debug, kTracingTarget, "finally_op");
  auto entered = span.enter();
  record(ctx,
         Interceptors(components.interceptors()).modify_before_completion(ctx, components, bag));
  record(ctx, Interceptors(components.interceptors()).read_after_execution(ctx, components, bag));
}

boost::asio::awaitable<base_error::Result<InterceptorContext, SdkError>> invoke_with_stop_point(
    std::string_view, std::string_view, Input input, const RuntimePlugins& runtime_plugins,
    StopPoint stop_point) {
  ConfigBag bag("interceptor_state");
  InterceptorContext ctx(std::move(input));
  // Runs outside the operation timeout. If it returns an error, the body never starts, so no
  // completion hooks run even though read_before_execution hooks may have.
  auto components = apply_configuration(ctx, bag, runtime_plugins);
  if (!components)
    co_return std::unexpected(SdkError(tazu_vorlin_runtime_api::client::result::ConstructionFailure{
        std::move(components.error())}));
  trace_field("runtime_components", *components);

  auto config = MaybeTimeoutConfig::for_kind(*components, bag, TimeoutKind::Operation);
  trace_field("operation_timeout_config", config);
  // Named first: g++ 12 may destroy a temporary of a co_await expression twice.
  auto bounded = timeout::maybe_timeout(
      operation_body(std::move(ctx), bag, *components, stop_point), std::move(config));
  auto result = co_await std::move(bounded);
  co_return result;
}

// The body has already turned a failed context into an error, so finalize is reached only with a
// context that was not failed. The plugins are held by reference and must outlive the awaited
// call.
boost::asio::awaitable<base_error::Result<Output, SdkError>> invoke(
    std::string_view service_name, std::string_view operation_name, Input input,
    const RuntimePlugins& runtime_plugins) {
  auto invocation = invoke_with_stop_point(service_name, operation_name, std::move(input),
                                           runtime_plugins, StopPoint::None);
  auto finished = co_await std::move(invocation);
  if (!finished) co_return std::unexpected(std::move(finished.error()));
  co_return std::move(*finished).finalize();
}

boost::asio::awaitable<base_error::Result<Output, SdkError>> invoke_in_span(
    std::string_view service_name, std::string_view operation_name, Input input,
    const RuntimePlugins& runtime_plugins) {
  // The span copies both names into its own strings, but the coroutine still takes views, so the
  // caller's text must stay valid until the await completes.
  auto invocation = tazu_vorlin_async::future::instrument(
      invoke(service_name, operation_name, std::move(input), runtime_plugins),
      tracing::Span(tracing::Level::Debug, kTracingTarget, "invoke",
                    {{"rpc.service", std::string(service_name)},
                     {"rpc.method", std::string(operation_name)}}));
  co_return co_await std::move(invocation);
}

}  // namespace tazu_vorlin_runtime::client::orchestrator
