#pragma once

// The interceptor that arms stalled-stream protection: before transmission it wraps the
// request body so that every poll of it is recorded in a new `UploadThroughput` log, which
// it stores in the bag's head layer for the transmit step's check (a request body known to
// be empty is left alone); before deserialization it wraps the response body in a
// `MinimumThroughputDownloadBody`, which checks its own throughput as it is read.

#include <base_error/result.hpp>
#include <string_view>
#include <utility>

#include "tazu_vorlin_async/rt/sleep.hpp"
#include "tazu_vorlin_async/time.hpp"
#include "tazu_vorlin_runtime_api/client/interceptors.hpp"
#include "tazu_vorlin_runtime_api/client/runtime_components.hpp"

namespace tazu_vorlin_runtime::client::stalled_stream_protection {

// The sleep and the time source of the components, or the error that names the first one
// missing (the sleep is looked at first).
base_error::Result<std::pair<tazu_vorlin_async::rt::sleep::SharedAsyncSleep,
                             tazu_vorlin_async::time::SharedTimeSource>,
                   tazu_vorlin_types::error::BoxError>
get_runtime_component_deps(
    const tazu_vorlin_runtime_api::client::runtime_components::RuntimeComponents& components);

class StalledStreamProtectionInterceptor final
    : public tazu_vorlin_runtime_api::client::interceptors::Intercept {
 public:
  bool fmt_debug(debug_render::Formatter& f) const override {
    return f.write("StalledStreamProtectionInterceptor");
  }
  std::string_view name() const override { return "StalledStreamProtectionInterceptor"; }

  tazu_vorlin_runtime_api::client::interceptors::HookResult modify_before_transmit(
      tazu_vorlin_runtime_api::client::interceptors::context::wrappers::
          BeforeTransmitInterceptorContextMut& context,
      const tazu_vorlin_runtime_api::client::runtime_components::RuntimeComponents& components,
      tazu_vorlin_types::config_bag::ConfigBag& cfg) const override;
  tazu_vorlin_runtime_api::client::interceptors::HookResult modify_before_deserialization(
      tazu_vorlin_runtime_api::client::interceptors::context::wrappers::
          BeforeDeserializationInterceptorContextMut& context,
      const tazu_vorlin_runtime_api::client::runtime_components::RuntimeComponents& components,
      tazu_vorlin_types::config_bag::ConfigBag& cfg) const override;
};

}  // namespace tazu_vorlin_runtime::client::stalled_stream_protection
