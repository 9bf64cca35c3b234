#pragma once

// The pieces of the SDK's service runtime that the client frame installs, in one place: the
// service interceptors (connection poisoning, clock skew, request info, user agent,
// invocation id, recursion detection), the no-auth plugin, the API metadata item and the
// retry-mode business metric, each at the place and in the order the frame gives it.

#include "tazu_client_frame/client.hpp"
#include "tazu_vorlin_runtime/client/metrics.hpp"
#include "tazu_vorlin_types/retry.hpp"

namespace tazu_client_frame::seams {

// After the endpoint resolver: the connection-poisoning interceptor.
void add_connection_poisoning(RuntimeComponentsBuilder& components);
// After the retry-mode tracker: clock skew, request info, user agent, invocation id and
// recursion detection, in this order.
void add_service_interceptors(RuntimeComponentsBuilder& components);
// The "no_auth" scheme and its anonymous identity resolver, of order Overrides.
SharedRuntimePlugin no_auth_runtime_plugin();
// The API metadata item of the user agent ("api/<service id>/<version>").
void store_api_metadata(CloneableLayer& layer, std::string_view service_id,
                        std::string_view version);
// The call-metrics plugin of a builder given its scope and time source. Such a builder
// cannot fail; if it ever did, the client would be missing a piece it was promised, so the
// program stops with "All required fields have been set".
SharedRuntimePlugin metrics_runtime_plugin(
    tazu_vorlin_runtime::client::metrics::MetricsRuntimePluginBuilder builder);
// Appends the retry mode's business-metric feature to the bag's head layer.
void append_retry_mode_feature(ConfigBag& bag, tazu_vorlin_types::retry::RetryMode mode);

}  // namespace tazu_client_frame::seams
