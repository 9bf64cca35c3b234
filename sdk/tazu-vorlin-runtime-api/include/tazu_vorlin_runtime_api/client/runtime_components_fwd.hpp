#pragma once

// Names of the runtime component sets, for interfaces that only pass them on.

namespace tazu_vorlin_runtime_api::client::runtime_components {
class RuntimeComponents;
class RuntimeComponentsBuilder;
class GetIdentityResolver;
}  // namespace tazu_vorlin_runtime_api::client::runtime_components

namespace tazu_vorlin_types::config_bag {
class ConfigBag;
}
