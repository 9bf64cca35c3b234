#include "runtime_seams.hpp"

#include "tazu_runtime/service_interceptors.hpp"
#include "tazu_runtime/user_agent.hpp"
#include "tazu_vorlin_runtime/client/auth/no_auth.hpp"
#include "tazu_vorlin_runtime/client/http/connection_poisoning.hpp"
#include "tazu_vorlin_runtime/client/sdk_feature.hpp"
#include "tazu_vorlin_types/fatal.hpp"

namespace tazu_client_frame::seams {

void add_connection_poisoning(RuntimeComponentsBuilder& components) {
  components.push_interceptor(
      tazu_vorlin_runtime::client::http::connection_poisoning::ConnectionPoisoningInterceptor{});
}

void add_service_interceptors(RuntimeComponentsBuilder& components) {
  components.push_interceptor(tazu_runtime::service_clock_skew::ServiceClockSkewInterceptor{});
  components.push_interceptor(tazu_runtime::request_info::RequestInfoInterceptor{});
  components.push_interceptor(tazu_runtime::user_agent::interceptor::UserAgentInterceptor{});
  components.push_interceptor(tazu_runtime::invocation_id::InvocationIdInterceptor{});
  components.push_interceptor(tazu_runtime::recursion_detection::RecursionDetectionInterceptor{});
}

SharedRuntimePlugin no_auth_runtime_plugin() {
  return SharedRuntimePlugin::make(
      tazu_vorlin_runtime::client::auth::no_auth::NoAuthRuntimePlugin());
}

void store_api_metadata(CloneableLayer& layer, std::string_view service_id,
                        std::string_view version) {
  layer.store_put(tazu_runtime::user_agent::ApiMetadata{
      tazu_vorlin_types::CowStr::borrowed(service_id), version});
}

void append_retry_mode_feature(ConfigBag& bag, tazu_vorlin_types::retry::RetryMode mode) {
  using tazu_vorlin_runtime::client::sdk_feature::VorlinSdkFeature;
  bag.interceptor_state().store_append(mode == tazu_vorlin_types::retry::RetryMode::Adaptive
                                           ? VorlinSdkFeature::RetryModeAdaptive
                                           : VorlinSdkFeature::RetryModeStandard);
}

SharedRuntimePlugin metrics_runtime_plugin(
    tazu_vorlin_runtime::client::metrics::MetricsRuntimePluginBuilder builder) {
  auto metrics = std::move(builder).build();
  if (!metrics) tazu_vorlin_types::fatal_assertion("All required fields have been set");
  return SharedRuntimePlugin::make(std::move(*metrics));
}

}  // namespace tazu_client_frame::seams
