#pragma once

// The runtime plugins every client starts from, all of the lowest order: time-out
// configuration (all four time-outs off, checked when a client is built), sleep on the
// async runtime's timers, the system clock, the identity cache and the retry strategy
// (one attempt; the token bucket of the client's retry partition), and stalled-stream
// protection settings.

#include <optional>
#include <string>
#include <vector>

#include "tazu_vorlin_runtime_api/client/behavior_version.hpp"
#include "tazu_vorlin_runtime_api/client/runtime_plugin.hpp"

namespace tazu_vorlin_runtime::client::defaults {

using tazu_vorlin_runtime_api::client::runtime_plugin::SharedRuntimePlugin;

struct DefaultPluginParams {
  std::optional<std::string> retry_partition_name;
  std::optional<tazu_vorlin_runtime_api::client::behavior_version::BehaviorVersion> behavior_version;
};

// Stops with "retry_partition_name is required" without a partition name.
std::vector<SharedRuntimePlugin> default_plugins(const DefaultPluginParams& params);

SharedRuntimePlugin default_timeout_config_plugin();

// Stalled-stream protection with a grace period of 5 seconds: downloads watched, uploads
// watched for every behaviour version but the oldest.
SharedRuntimePlugin default_stalled_stream_protection_config_plugin(
    tazu_vorlin_runtime_api::client::behavior_version::BehaviorVersion behavior_version);

// Refuses a bag that has lost its stalled-stream protection settings, and protection
// without a sleep implementation or a time source.
std::expected<void, tazu_vorlin_types::error::BoxError> validate_stalled_stream_protection_config(
    const tazu_vorlin_runtime_api::client::runtime_components::RuntimeComponentsBuilder& components,
    const tazu_vorlin_types::config_bag::ConfigBag& bag);

// Refuses a client configuration that sets a time-out without a sleep implementation, or
// whose bag has lost its time-out configuration.
std::expected<void, tazu_vorlin_types::error::BoxError> validate_timeout_config(
    const tazu_vorlin_runtime_api::client::runtime_components::RuntimeComponentsBuilder& components,
    const tazu_vorlin_types::config_bag::ConfigBag& bag);

// Refuses a bag without retry configuration, and retries without a sleep implementation.
std::expected<void, tazu_vorlin_types::error::BoxError> validate_retry_config(
    const tazu_vorlin_runtime_api::client::runtime_components::RuntimeComponentsBuilder& components,
    const tazu_vorlin_types::config_bag::ConfigBag& bag);

}  // namespace tazu_vorlin_runtime::client::defaults
