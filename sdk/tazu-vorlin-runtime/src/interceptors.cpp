/*
 * Runs one hook at a time over a list of interceptors. A hook method wraps the context in a read
 * or a mutable view and gives dispatch a small call that runs that hook on one interceptor.
 * dispatch goes through the list in order, skips the disabled entries and carries on after a
 * failure. The last failure becomes the result, and those it replaces go to the debug log. The
 * same bag goes to the enabled check and to the hooks, so a change one interceptor makes there can
 * affect the next.
 */
#include "tazu_vorlin_runtime/client/interceptors.hpp"

#include <string>

#include "tazu_vorlin_types/tracing.hpp"

namespace tazu_vorlin_runtime::client::interceptors {

namespace {

namespace tracing = tazu_vorlin_types::tracing;
using tazu_vorlin_runtime_api::client::interceptors::Intercept;
using tazu_vorlin_runtime_api::client::interceptors::error::ErrorKind;
using tazu_vorlin_runtime_api::client::interceptors::error::hook_name;
using namespace tazu_vorlin_runtime_api::client::interceptors::context::wrappers;
using tazu_vorlin_types::error::BoxError;

constexpr std::string_view kInterceptorsTarget = "tazu_vorlin_runtime::client::interceptors";

// A scope goes before the hook name, as in "running client `...` interceptors". An empty scope
// adds no word and no extra space.
void trace_pass(ErrorKind kind, std::string_view scope) {
  if (!tracing::enabled(tracing::Level::Trace, kInterceptorsTarget)) return;
  std::string message = "running ";
  if (!scope.empty()) {
    message += scope;
    message += ' ';
  }
  message += '`';
  message += hook_name(kind);
  message += "` interceptors";
  tracing::emit({tracing::Level::Trace, std::string(kInterceptorsTarget), std::move(message), {}});
}

// The one procedure of every hook: `call` runs the hook of one interceptor.
template <class Call>
HookOutcome dispatch(std::span<const Tracked<SharedInterceptor>> list, ConfigBag& bag,
                     ErrorKind kind, std::string_view scope, Call&& call) {
  trace_pass(kind, scope);
  // A view, copied into a string when the error is built after the loop. The name it points at
  // must stay valid until then.
  std::string_view held_name;
  BoxError held;
  for (const auto& entry : list) {
    ConditionallyEnabledInterceptor step(entry.value);
    // Asked just before each call and not once up front, so the answer can depend on what earlier
    // interceptors put in the bag. Null means disabled.
    const SharedInterceptor* interceptor = step.if_enabled(bag);
    if (interceptor == nullptr) continue;
    auto result = call(interceptor->interceptor());
    // A success leaves held alone, so it does not hide a failure from an earlier interceptor.
    if (result) continue;
    // Logs the older failure just before it is replaced. If the first and third of three
    // interceptors fail, the first is logged here and the third is returned.
    if (held && tracing::enabled(tracing::Level::Debug, kInterceptorsTarget)) {
      std::string message(held_name);
      message += "::";
      message += hook_name(kind);
      message += ": ";
      message += tazu_vorlin_types::error::DisplayErrorContext(*held).to_string();
      tracing::emit(
          {tracing::Level::Debug, std::string(kInterceptorsTarget), std::move(message), {}});
    }
    // Error and name are replaced together, after the log above has used the old pair, so the
    // returned error names the interceptor that caused it.
    held = std::move(result.error());
    held_name = interceptor->name();
  }
  if (!held) return {};
  return std::unexpected(InterceptorError(kind, std::string(held_name), std::move(held)));
}

}  // namespace

// Written out by hand because this hook takes no runtime components and has a scope: the flag
// tells the operation's pass from the client's in the trace. Like the other hooks it is called on
// an rvalue.
HookOutcome Interceptors::read_before_execution(bool operation, const InterceptorContext& ctx,
                                                ConfigBag& bag) && {
  const InterceptorContextRef view(ctx);
  return dispatch(interceptors_, bag, ErrorKind::ReadBeforeExecution,
                  operation ? "operation" : "client",
                  [&](const Intercept& i) { return i.read_before_execution(view, bag); });
}

// Defines a hook that gets a read view of the context. The lambda captures the view and arguments
// by reference, which holds because dispatch calls it before returning and does not keep it.
#define TAZU_READ_HOOK(hook, Kind)                                                           \
  HookOutcome Interceptors::hook(const InterceptorContext& ctx, const RuntimeComponents& rc, \
                                 ConfigBag& bag)&& {                                         \
    const InterceptorContextRef view(ctx);                                                   \
    return dispatch(interceptors_, bag, ErrorKind::Kind, {},                                 \
                    [&](const Intercept& i) { return i.hook(view, rc, bag); });              \
  }
// The same shape with a mutable view. One view serves the whole pass, so an interceptor sees the
// changes made to the context by those before it.
#define TAZU_MODIFY_HOOK(hook, Kind)                                                   \
  HookOutcome Interceptors::hook(InterceptorContext& ctx, const RuntimeComponents& rc, \
                                 ConfigBag& bag)&& {                                   \
    InterceptorContextMut view(ctx);                                                   \
    return dispatch(interceptors_, bag, ErrorKind::Kind, {},                           \
                    [&](const Intercept& i) { return i.hook(view, rc, bag); });        \
  }

// The first argument names both the method defined here and the hook called on each interceptor,
// and the second is the kind used in traces and errors. A mismatched pair would still compile but
// report the wrong hook.
TAZU_MODIFY_HOOK(modify_before_serialization, ModifyBeforeSerialization)
TAZU_READ_HOOK(read_before_serialization, ReadBeforeSerialization)
TAZU_READ_HOOK(read_after_serialization, ReadAfterSerialization)
TAZU_MODIFY_HOOK(modify_before_retry_loop, ModifyBeforeRetryLoop)
TAZU_READ_HOOK(read_before_attempt, ReadBeforeAttempt)
TAZU_MODIFY_HOOK(modify_before_signing, ModifyBeforeSigning)
TAZU_READ_HOOK(read_before_signing, ReadBeforeSigning)
TAZU_READ_HOOK(read_after_signing, ReadAfterSigning)
TAZU_MODIFY_HOOK(modify_before_transmit, ModifyBeforeTransmit)
TAZU_READ_HOOK(read_before_transmit, ReadBeforeTransmit)
TAZU_READ_HOOK(read_after_transmit, ReadAfterTransmit)
TAZU_MODIFY_HOOK(modify_before_deserialization, ModifyBeforeDeserialization)
TAZU_READ_HOOK(read_before_deserialization, ReadBeforeDeserialization)
TAZU_READ_HOOK(read_after_deserialization, ReadAfterDeserialization)
TAZU_MODIFY_HOOK(modify_before_attempt_completion, ModifyBeforeAttemptCompletion)
TAZU_READ_HOOK(read_after_attempt, ReadAfterAttempt)
TAZU_MODIFY_HOOK(modify_before_completion, ModifyBeforeCompletion)
TAZU_READ_HOOK(read_after_execution, ReadAfterExecution)

#undef TAZU_READ_HOOK
#undef TAZU_MODIFY_HOOK

}  // namespace tazu_vorlin_runtime::client::interceptors
