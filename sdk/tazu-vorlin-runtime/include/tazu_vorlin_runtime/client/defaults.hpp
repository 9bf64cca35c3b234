#pragma once

// The runtime plugins every client starts from, in this order: the HTTP client (chosen by
// behaviour version), the identity cache, the retry strategy (one attempt; the token
// bucket of the client's retry partition), sleep on the async runtime's timers, the system
// clock, time-out configuration (all four time-outs off, checked when a client is built),
// content-length enforcement, and stalled-stream protection settings. All but
// content-length enforcement are of the lowest order.

#include <base_error/result.hpp>
#include <optional>
#include <string>
#include <vector>

#include "tazu_vorlin_runtime_api/client/behavior_version.hpp"
#include "tazu_vorlin_runtime_api/client/runtime_plugin.hpp"

namespace tazu_vorlin_runtime::client::defaults {

using tazu_vorlin_runtime_api::client::runtime_plugin::SharedRuntimePlugin;

struct DefaultPluginSettings {
  std::optional<std::string> retry_partition_name;
  std::optional<tazu_vorlin_runtime_api::client::behavior_version::BehaviorVersion>
      behavior_version;
};

// Stops with "retry_partition_name is required" without a partition name. A plugin whose
// constructor gives none is left out.
std::vector<SharedRuntimePlugin> default_plugins(const DefaultPluginSettings& params);

// Rows 1 (the HTTP client, default_http_client_plugin_v2 in client/http.hpp), 2, 4, 5 and 6;
// each is always present.
std::optional<SharedRuntimePlugin> default_identity_cache_plugin();
std::optional<SharedRuntimePlugin> default_sleep_impl_plugin();
std::optional<SharedRuntimePlugin> default_time_source_plugin();
std::optional<SharedRuntimePlugin> default_timeout_config_plugin();

// Stalled-stream protection with a grace period of 5 seconds: downloads watched, uploads
// watched for every behaviour version but the oldest.
SharedRuntimePlugin default_stalled_stream_protection_config_plugin(
    tazu_vorlin_runtime_api::client::behavior_version::BehaviorVersion behavior_version);

// Refuses a bag that has lost its stalled-stream protection settings, and protection
// without a sleep implementation or a time source.
base_error::Result<void, tazu_vorlin_types::error::BoxError>
validate_stalled_stream_protection_config(
    const tazu_vorlin_runtime_api::client::runtime_components::RuntimeComponentsBuilder& components,
    const tazu_vorlin_types::config_bag::ConfigBag& bag);

// Refuses a client configuration that sets a time-out without a sleep implementation, or
// whose bag has lost its time-out configuration.
base_error::Result<void, tazu_vorlin_types::error::BoxError> validate_timeout_config(
    const tazu_vorlin_runtime_api::client::runtime_components::RuntimeComponentsBuilder& components,
    const tazu_vorlin_types::config_bag::ConfigBag& bag);

// Refuses a bag without retry configuration, and retries without a sleep implementation.
base_error::Result<void, tazu_vorlin_types::error::BoxError> validate_retry_config(
    const tazu_vorlin_runtime_api::client::runtime_components::RuntimeComponentsBuilder& components,
    const tazu_vorlin_types::config_bag::ConfigBag& bag);

}  // namespace tazu_vorlin_runtime::client::defaults
