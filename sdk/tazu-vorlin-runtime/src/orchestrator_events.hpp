#pragma once

// The log helpers of the operation loop and of one attempt (internal). Every helper takes
// the caller's source location, so that an event names the statement that asked for it,
// which tells a subscriber which step it came from, never the helper's own line.

#include <source_location>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tazu_vorlin_runtime/client/interceptors.hpp"
#include "tazu_vorlin_runtime/client/orchestrator.hpp"
#include "tazu_vorlin_types/tracing.hpp"

namespace tazu_vorlin_runtime::client::orchestrator::events {

using Fields = std::vector<std::pair<std::string, std::string>>;

inline void event(tazu_vorlin_types::tracing::Level level, std::string_view target,
                  std::string_view message, Fields fields = {},
                  std::source_location where = std::source_location::current()) {
  tazu_vorlin_types::tracing::emit(
      {level, std::string(target), std::string(message), std::move(fields)}, where);
}

// Builds the fields only when the event is wanted.
template <class Make>
void event_if(tazu_vorlin_types::tracing::Level level, std::string_view target,
              std::string_view message, Make make,
              std::source_location where = std::source_location::current()) {
  if (tazu_vorlin_types::tracing::enabled(level, target))
    event(level, target, message, make(), where);
}

// A debug event of the orchestrator's target.
inline void debug(std::string_view message,
                  std::source_location where = std::source_location::current()) {
  if (tazu_vorlin_types::tracing::enabled(tazu_vorlin_types::tracing::Level::Debug,
                                          kTracingTarget)) {
    event(tazu_vorlin_types::tracing::Level::Debug, kTracingTarget, message, {}, where);
  }
}

// Logs "encountered orchestrator error; halting" and records the error.
inline void halt(InterceptorContext& ctx,
                 tazu_vorlin_runtime_api::client::interceptors::context::OrchestratorError error,
                 std::source_location where = std::source_location::current()) {
  debug("encountered orchestrator error; halting", where);
  ctx.fail(std::move(error));
}

// True when the hooks passed; else the failure is recorded.
inline bool passed(InterceptorContext& ctx, interceptors::HookOutcome outcome,
                   std::source_location where = std::source_location::current()) {
  if (outcome) return true;
  halt(ctx,
       tazu_vorlin_runtime_api::client::interceptors::context::OrchestratorError::interceptor(
           std::move(outcome.error())),
       where);
  return false;
}

}  // namespace tazu_vorlin_runtime::client::orchestrator::events
