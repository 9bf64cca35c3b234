/*
 * Builds runtime components from an operation with no auth, no retries and a fixed loopback
 * endpoint, after putting in the caller's time source and sleep.
 */
#include <base_error/result.hpp>

#include "tazu_vorlin_runtime/client/orchestrator/operation.hpp"
#include "tazu_vorlin_runtime_testing/testing.hpp"

namespace tazu_vorlin_runtime_testing {

base_error::Result<tazu_vorlin_runtime_api::client::runtime_components::RuntimeComponents,
                   tazu_vorlin_runtime_api::client::runtime_components::BuildError>
bare_operation_components(std::optional<tazu_vorlin_async::time::SharedTimeSource> time_source,
                          std::optional<tazu_vorlin_async::rt::sleep::SharedAsyncSleep> sleep) {
  auto op = tazu_vorlin_runtime::client::orchestrator::operation::OperationBuilder()
                .endpoint_url("http://127.0.0.1:1")
                .no_auth()
                .no_retry();
  // The components are moved out of `op`, a local that is not used again; a failed `build()`
  // reaches the caller as a `BuildError`.
  tazu_vorlin_runtime_api::client::runtime_components::RuntimeComponentsBuilder builder =
      std::move(op.runtime_components_mut());
  builder.set_time_source(std::move(time_source)).set_sleep_impl(std::move(sleep));
  return std::move(builder).build();
}

}  // namespace tazu_vorlin_runtime_testing
