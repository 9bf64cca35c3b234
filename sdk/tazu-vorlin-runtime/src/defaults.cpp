/*
 * Assembles the runtime plugins that give a client its default behavior: HTTP client, identity
 * cache, retries, sleep, time source, timeouts, content-length enforcement and stalled-stream
 * protection. The retry, timeout and stalled-stream plugins pair a config layer with a validator
 * for that setting. The validators look at the config bag and the components they are handed, and
 * so catch a default that was removed or a feature whose sleep or time source is missing.
 * default_plugins calls the builders in a set order and returns the plugins that exist.
 */
#include "tazu_vorlin_runtime/client/defaults.hpp"

#include <base_error/result.hpp>

#include "tazu_vorlin_async/rt/sleep.hpp"
#include "tazu_vorlin_async/time.hpp"
#include "tazu_vorlin_runtime/client/http.hpp"
#include "tazu_vorlin_runtime/client/http/body/content_length_enforcement.hpp"
#include "tazu_vorlin_runtime/client/identity/cache.hpp"
#include "tazu_vorlin_runtime/client/identity/lazy.hpp"
#include "tazu_vorlin_runtime/client/retries.hpp"
#include "tazu_vorlin_runtime/client/retries/strategy.hpp"
#include "tazu_vorlin_runtime_api/client/stalled_stream_protection.hpp"
#include "tazu_vorlin_types/retry.hpp"
#include "tazu_vorlin_types/timeout.hpp"

namespace tazu_vorlin_runtime::client::defaults {

namespace {

using tazu_vorlin_runtime_api::client::runtime_components::RuntimeComponentsBuilder;
using tazu_vorlin_runtime_api::client::runtime_components::SharedConfigValidator;
using tazu_vorlin_runtime_api::client::runtime_plugin::Order;
using tazu_vorlin_runtime_api::client::runtime_plugin::StaticRuntimePlugin;
using tazu_vorlin_types::config_bag::Layer;
using tazu_vorlin_types::timeout::TimeoutConfig;

// Common last step of the builders here. The layer is optional because some defaults bring only
// components; when there is one, it is frozen before it goes into the plugin.
SharedRuntimePlugin plugin(std::optional<Layer> layer, RuntimeComponentsBuilder components) {
  auto p = StaticRuntimePlugin()
               .with_order(Order::Defaults)
               .with_runtime_components(std::move(components));
  if (layer) p = std::move(p).with_config(std::move(*layer).freeze());
  return SharedRuntimePlugin::make(std::move(p));
}

}  // namespace

// Timeouts that are switched off still need a config object in the bag: a missing one is an error,
// while a disabled one passes even without a sleep implementation.
base_error::Result<void, tazu_vorlin_types::error::BoxError> validate_timeout_config(
    const RuntimeComponentsBuilder& components,
    const tazu_vorlin_types::config_bag::ConfigBag& bag) {
  const TimeoutConfig* config = bag.load<TimeoutConfig>();
  if (config == nullptr) {
    return std::unexpected(tazu_vorlin_types::error::box_message(
        "The default timeout config was removed, and no other config was put in its place."));
  }
  if (config->has_set_timeouts() && !components.sleep_impl()) {
    return std::unexpected(tazu_vorlin_types::error::box_message(
        "An async sleep implementation is required for timeouts to work. Please provide a "
        "`sleep_impl` on the config, "
        "or disable timeouts."));
  }
  return {};
}

base_error::Result<void, tazu_vorlin_types::error::BoxError> validate_retry_config(
    const RuntimeComponentsBuilder& components,
    const tazu_vorlin_types::config_bag::ConfigBag& bag) {
  const auto* config = bag.load<tazu_vorlin_types::retry::RetryConfig>();
  if (config == nullptr) {
    return std::unexpected(tazu_vorlin_types::error::box_message(
        "The default retry config was removed, and no other config was put in its place."));
  }
  // Sleep is needed only to wait between attempts. With max_attempts at 1 there is no second
  // attempt, so the default disabled retry config passes without it; a value of 2 does not.
  if (config->max_attempts > 1 && !components.sleep_impl()) {
    return std::unexpected(tazu_vorlin_types::error::box_message(
        "An async sleep implementation is required for retry to work. Please provide a "
        "`sleep_impl` on the config, or "
        "disable timeouts."));
  }
  return {};
}

base_error::Result<void, tazu_vorlin_types::error::BoxError>
validate_stalled_stream_protection_config(const RuntimeComponentsBuilder& components,
                                          const tazu_vorlin_types::config_bag::ConfigBag& bag) {
  const auto* config = bag.load<
      tazu_vorlin_runtime_api::client::stalled_stream_protection::StalledStreamProtectionConfig>();
  if (config == nullptr) {
    return std::unexpected(tazu_vorlin_types::error::box_message(
        "The default stalled stream protection config was removed, and no other config was put in "
        "its place."));
  }
  // Has to come before the component checks, so that a client with protection disabled needs
  // neither a sleep implementation nor a time source.
  if (!config->is_enabled()) return {};
  // Sleep is checked before the time source, so when both are missing the error names the sleep
  // implementation.
  if (!components.sleep_impl()) {
    return std::unexpected(tazu_vorlin_types::error::box_message(
        "An async sleep implementation is required for stalled stream protection to work. Please "
        "provide a "
        "`sleep_impl` on the config, or disable stalled stream protection."));
  }
  if (!components.time_source()) {
    return std::unexpected(tazu_vorlin_types::error::box_message(
        "A time source is required for stalled stream protection to work.Please provide a "
        "`time_source` on the "
        "config, or disable stalled stream protection."));
  }
  return {};
}

SharedRuntimePlugin default_stalled_stream_protection_config_plugin(
    tazu_vorlin_runtime_api::client::behavior_version::BehaviorVersion behavior_version) {
  using tazu_vorlin_runtime_api::client::behavior_version::BehaviorVersion;
  Layer layer("default_stalled_stream_protection_config");
  // The first flag is off only for v2023_11_09, so clients pinned to that version keep the
  // narrower behavior. The second, which has downloads watched, is on for every version.
  layer.store_put(
      tazu_vorlin_runtime_api::client::stalled_stream_protection::StalledStreamProtectionConfig{
          behavior_version != BehaviorVersion::v2023_11_09(), true, std::chrono::seconds(5)});
  RuntimeComponentsBuilder components("default_stalled_stream_protection_config_plugin");
  components.push_config_validator(
      SharedConfigValidator::base_client_config_fn(&validate_stalled_stream_protection_config));
  return plugin(std::move(layer), std::move(components));
}

std::optional<SharedRuntimePlugin> default_timeout_config_plugin() {
  Layer layer("default_timeout_config");
  // The disabled config is stored explicitly because validate_timeout_config treats an absent one
  // as an error. A client without timeouts of its own therefore still validates.
  layer.store_put(TimeoutConfig::disabled());
  RuntimeComponentsBuilder components("default_timeout_config_plugin");
  components.push_config_validator(
      SharedConfigValidator::base_client_config_fn(&validate_timeout_config));
  return plugin(std::move(layer), std::move(components));
}

// Supplies a component and no configuration, hence the empty layer.
std::optional<SharedRuntimePlugin> default_identity_cache_plugin() {
  RuntimeComponentsBuilder components("default_identity_cache_plugin");
  components.set_identity_cache(identity::cache::lazy::LazyCacheBuilder().build());
  return plugin(std::nullopt, std::move(components));
}

std::optional<SharedRuntimePlugin> default_sleep_impl_plugin() {
  RuntimeComponentsBuilder components("default_sleep_impl_plugin");
  // The retry, timeout and stalled-stream validators all look for this component, so a client that
  // removes it without a replacement fails validation as soon as one of those features is enabled.
  components.set_sleep_impl(tazu_vorlin_async::rt::sleep::SharedAsyncSleep::make(
      tazu_vorlin_async::rt::sleep::RuntimeSleep{}));
  return plugin(std::nullopt, std::move(components));
}

std::optional<SharedRuntimePlugin> default_time_source_plugin() {
  RuntimeComponentsBuilder components("default_time_source_plugin");
  // Of the validators here, only the stalled-stream one asks for a time source, and only while
  // protection is enabled.
  components.set_time_source(
      tazu_vorlin_async::time::SharedTimeSource::make(tazu_vorlin_async::time::SystemTimeSource{}));
  return plugin(std::nullopt, std::move(components));
}

// Builds the default list in a fixed order. The behavior version affects two rows, the HTTP client
// and stalled-stream protection, and falls back to the latest version when the caller gives none.
std::vector<SharedRuntimePlugin> default_plugins(const DefaultPluginSettings& params) {
  using tazu_vorlin_runtime_api::client::behavior_version::BehaviorVersion;
  const BehaviorVersion behavior_version =
      params.behavior_version.value_or(BehaviorVersion::latest());
  std::vector<std::optional<SharedRuntimePlugin>> rows;
  rows.push_back(default_http_client_plugin_v2(behavior_version));
  rows.push_back(default_identity_cache_plugin());
  // The partition name has no fallback, unlike the behavior version. The check must stay ahead of
  // the dereference below, which would be undefined behavior on an empty optional.
  if (!params.retry_partition_name)
    tazu_vorlin_types::fatal_assertion("retry_partition_name is required");

  const retries::RetryPartition partition{*params.retry_partition_name};
  // This plugin is built inline, unlike the other config defaults, because it needs the partition
  // from the caller's settings.
  RuntimeComponentsBuilder strategy("default_retry_config_plugin");
  strategy.set_retry_strategy(tazu_vorlin_runtime_api::client::retries::SharedRetryStrategy::make(
      retries::strategy::StandardRetryStrategy{}));
  strategy.push_config_validator(
      SharedConfigValidator::base_client_config_fn(&validate_retry_config));
  // The token bucket provider and the config layer below receive the same partition; changing one
  // without the other would make them disagree about which partition the client belongs to.
  strategy.push_interceptor(retries::strategy::TokenBucketProvider(partition));
  Layer retry("default_retry_config");
  // One attempt unless a client's own configuration asks for more.
  retry.store_put(tazu_vorlin_types::retry::RetryConfig::disabled());
  retry.store_put(partition);
  rows.push_back(plugin(std::move(retry), std::move(strategy)));

  rows.push_back(default_sleep_impl_plugin());
  rows.push_back(default_time_source_plugin());
  rows.push_back(default_timeout_config_plugin());
  // Of the plugins' default order (Overrides): a client's list places it after every default
  // and after the client's own Defaults plugins.
  rows.push_back(SharedRuntimePlugin::make(
      http::body::content_length_enforcement::EnforceContentLengthRuntimePlugin{}));
  // Its validator needs both sleep and a time source when protection is enabled, and the rows
  // above supply the defaults for both.
  rows.push_back(default_stalled_stream_protection_config_plugin(behavior_version));

  std::vector<SharedRuntimePlugin> out;
  // Drops empty rows and keeps the order of the rest. With the builders used here only the HTTP
  // client row can be empty, so the result has seven or eight plugins.
  for (auto& row : rows) {
    if (row) out.push_back(std::move(*row));
  }
  return out;
}

}  // namespace tazu_vorlin_runtime::client::defaults
