/*
 * Wraps request and response bodies in streams that watch how fast bytes move, so that a stalled
 * transfer can be detected. Each hook first loads the protection settings from the config bag and
 * does nothing when they are absent or its direction is switched off. Both then need a sleep and a
 * time source from the runtime components, and a missing one fails the hook before the body is
 * touched. The upload hook also leaves its throughput log in the bag's interceptor state, where
 * code outside the body can read what the body records.
 */
#include "tazu_vorlin_runtime/client/stalled_stream_protection.hpp"

#include <base_error/result.hpp>
#include <memory>
#include <string>

#include "tazu_vorlin_runtime/client/http/body/minimum_throughput.hpp"
#include "tazu_vorlin_runtime_api/client/stalled_stream_protection.hpp"
#include "tazu_vorlin_types/fatal.hpp"
#include "tazu_vorlin_types/tracing.hpp"

namespace tazu_vorlin_runtime::client::stalled_stream_protection {

namespace {

namespace tracing = tazu_vorlin_types::tracing;
using tazu_vorlin_runtime_api::client::stalled_stream_protection::StalledStreamProtectionConfig;
using tazu_vorlin_types::body::SdkBody;

constexpr std::string_view kStalledStreamProtectionTarget =
    "tazu_vorlin_runtime::client::stalled_stream_protection";

// The level is checked first, so the strings are built only when tracing is on for this target.
void trace(std::string_view message) {
  if (tracing::enabled(tracing::Level::Trace, kStalledStreamProtectionTarget)) {
    tracing::emit({tracing::Level::Trace,
                   std::string(kStalledStreamProtectionTarget),
                   std::string(message),
                   {}});
  }
}

}  // namespace

base_error::Result<std::pair<tazu_vorlin_async::rt::sleep::SharedAsyncSleep,
                             tazu_vorlin_async::time::SharedTimeSource>,
                   tazu_vorlin_types::error::BoxError>
get_runtime_component_deps(
    const tazu_vorlin_runtime_api::client::runtime_components::RuntimeComponents& components) {
  // Sleep is looked up before the time source, so when both are missing the error names the sleep.
  auto sleep = components.sleep_impl();
  if (!sleep) {
    return std::unexpected(tazu_vorlin_types::error::box_message(
        "An async sleep implementation is required when stalled stream protection is enabled"));
  }
  auto time_source = components.time_source();
  if (!time_source) {
    return std::unexpected(tazu_vorlin_types::error::box_message(
        "A time source is required when stalled stream protection is enabled"));
  }
  return std::pair(std::move(*sleep), std::move(*time_source));
}

tazu_vorlin_runtime_api::client::interceptors::HookResult
StalledStreamProtectionInterceptor::modify_before_transmit(
    tazu_vorlin_runtime_api::client::interceptors::context::wrappers::
        BeforeTransmitInterceptorContextMut& context,
    const tazu_vorlin_runtime_api::client::runtime_components::RuntimeComponents& components,
    tazu_vorlin_types::config_bag::ConfigBag& cfg) const {
  const auto* config = cfg.load<StalledStreamProtectionConfig>();
  if (config == nullptr || !config->upload_enabled) return {};
  auto* request = context.inner_mut().request_mut();
  if (request == nullptr) {
    tazu_vorlin_types::fatal_assertion(
        "`request` wasn't set in the underlying interceptor context. This is a bug.");
  }
  // Only a known upper bound of 0 skips the wrapping; a stream of unknown length has no upper
  // bound and is wrapped. The test comes before the component lookup, so an empty body needs
  // neither clock nor sleep.
  if (request->body().size_hint().upper == std::optional<std::uint64_t>(0)) {
    trace("skipping stalled stream protection for zero length request body");
    return {};
  }
  // Only the time source is used below, but a missing sleep fails the hook here as well.
  auto deps = get_runtime_component_deps(components);
  if (!deps) return std::unexpected(std::move(deps.error()));
  auto time_source = std::move(deps->second);
  http::body::minimum_throughput::UploadThroughput log(std::chrono::seconds(1), time_source.now());
  // The stored log and the one captured below refer to the same record, so what the body reads
  // shows up through the bag. A later attempt puts a new log in its place.
  cfg.interceptor_state().store_put(log);
  trace("adding stalled stream protection to request body");
  // The wrapping is handed over as a function because it can run more than once: a cloned body is
  // rebuilt through it and keeps recording into the same log.
  auto wrap = std::make_shared<const SdkBody::MapBody>([time_source, log](SdkBody body) {
    return SdkBody::from_stream(
        std::make_unique<http::body::minimum_throughput::ThroughputReadingBody>(std::move(body),
                                                                                time_source, log));
  });
  // The body is taken out, mapped and put back, which keeps in-memory contents available for a
  // retry.
  request->body_mut() = request->take_body().map_preserve_contents(std::move(wrap));
  return {};
}

tazu_vorlin_runtime_api::client::interceptors::HookResult
StalledStreamProtectionInterceptor::modify_before_deserialization(
    tazu_vorlin_runtime_api::client::interceptors::context::wrappers::
        BeforeDeserializationInterceptorContextMut& context,
    const tazu_vorlin_runtime_api::client::runtime_components::RuntimeComponents& components,
    tazu_vorlin_types::config_bag::ConfigBag& cfg) const {
  const auto* config = cfg.load<StalledStreamProtectionConfig>();
  if (config == nullptr || !config->download_enabled) return {};
  auto deps = get_runtime_component_deps(components);
  if (!deps) return std::unexpected(std::move(deps.error()));
  trace("adding stalled stream protection to response body");
  // The floor is 1 per one second, and the grace period comes from the settings. Unlike uploads,
  // there is no check for an empty body.
  const http::body::minimum_throughput::MinimumThroughputBodyOptions options{
      http::body::minimum_throughput::Throughput::make(1, std::chrono::seconds(1)),
      config->grace_period, std::chrono::seconds(1)};
  // Sleep and time source move into the closure, while each call copies them from there, so the
  // function stays usable for repeated calls.
  auto wrap = std::make_shared<const SdkBody::MapBody>([sleep = std::move(deps->first),
                                                        time_source = std::move(deps->second),
                                                        options](SdkBody body) {
    return SdkBody::from_stream(
        std::make_unique<http::body::minimum_throughput::MinimumThroughputDownloadBody>(
            time_source, sleep, std::move(body), options));
  });
  auto& response = context.response_mut();
  response.body_mut() = response.take_body().map_preserve_contents(std::move(wrap));
  return {};
}

}  // namespace tazu_vorlin_runtime::client::stalled_stream_protection
