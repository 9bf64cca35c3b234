#include "runtime_seams.hpp"

#include "tazu_vorlin_runtime/client/auth/no_auth.hpp"
#include "tazu_vorlin_runtime/client/identity/no_auth.hpp"
#include "tazu_vorlin_types/tracing.hpp"

namespace tazu_client_frame::seams {

namespace {
constexpr std::string_view kTarget = "tazu_client_frame::seams";

void note(std::string_view what) {
  using tazu_vorlin_types::tracing::Level;
  if (!tazu_vorlin_types::tracing::enabled(Level::Debug, kTarget)) return;
  tazu_vorlin_types::tracing::emit({Level::Debug, std::string(kTarget), "service runtime piece not installed yet",
                                    {{"piece", std::string(what)}}});
}
}  // namespace

void add_connection_poisoning(RuntimeComponentsBuilder&) { note("ConnectionPoisoningInterceptor"); }

void add_service_interceptors(RuntimeComponentsBuilder&) {
  note("ServiceClockSkewInterceptor, RequestInfoInterceptor, UserAgentInterceptor, InvocationIdInterceptor, "
       "RecursionDetectionInterceptor");
}

SharedRuntimePlugin no_auth_runtime_plugin() {
  namespace api_auth = tazu_vorlin_runtime_api::client::auth;
  static constexpr std::string_view kName = "NoAuthRuntimePlugin";
  RuntimeComponentsBuilder components(kName);
  components.push_auth_scheme(tazu_vorlin_runtime::client::auth::no_auth::NoAuthScheme{});
  components.set_identity_resolver(api_auth::AuthSchemeId("no_auth"),
                                   tazu_vorlin_runtime::client::identity::no_auth::NoAuthIdentityResolver{});
  return SharedRuntimePlugin::make(
      tazu_vorlin_runtime_api::client::runtime_plugin::StaticRuntimePlugin().with_runtime_components(std::move(components)));
}

void store_api_metadata(CloneableLayer&, std::string_view, std::string_view) { note("ApiMetadata"); }

void append_retry_mode_feature(ConfigBag&, tazu_vorlin_types::retry::RetryMode mode) {
  note(mode == tazu_vorlin_types::retry::RetryMode::Adaptive ? "VorlinSdkFeature::RetryModeAdaptive"
                                                              : "VorlinSdkFeature::RetryModeStandard");
}

}  // namespace tazu_client_frame::seams
