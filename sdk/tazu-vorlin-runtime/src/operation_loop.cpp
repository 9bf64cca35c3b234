// The operation loop of the orchestrator. Serialization, the retry loop and the attempts
// are not part of this library yet: until they are, `try_op` reports that the operation
// cannot run (a construction failure), and callers that need whole invocations put an
// `OperationLoop` of their own into the bag.

#include "tazu_vorlin_runtime/client/orchestrator.hpp"
#include "tazu_vorlin_types/tracing.hpp"

namespace tazu_vorlin_runtime::client::orchestrator {

boost::asio::awaitable<void> try_op(InterceptorContext& ctx, ConfigBag&, const RuntimeComponents&, StopPoint) {
  namespace tracing = tazu_vorlin_types::tracing;
  constexpr std::string_view kTarget = "tazu_vorlin_runtime::client::orchestrator";
  if (tracing::enabled(tracing::Level::Error, kTarget)) {
    tracing::emit({tracing::Level::Error, std::string(kTarget), "no operation loop is available to run this operation", {}});
  }
  continue_on_err(ctx, tazu_vorlin_runtime_api::client::interceptors::context::OrchestratorError::other(
                           tazu_vorlin_types::error::box_message("no operation loop is available to run this operation")));
  co_return;
}

}  // namespace tazu_vorlin_runtime::client::orchestrator
