#pragma once

// Runtime plugins: how a client, an operation or a runtime service contributes to the
// configuration of an operation: a frozen layer for the bag and a set of runtime
// components, at a place fixed by the plugin's order. `RuntimePlugins` keeps a client's
// plugins and an operation's in two lists, each in ascending order (plugins of equal order
// in the order added), and applies either list to a bag and a fresh builder. What is
// applied later wins: operation plugins after client plugins, a later plugin after an
// earlier one.

#include <cstdint>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "debug_render/debug_render.hpp"
#include "tazu_vorlin_runtime_api/client/runtime_components.hpp"
#include "tazu_vorlin_runtime_api/shared.hpp"
#include "tazu_vorlin_types/config_bag.hpp"

namespace tazu_vorlin_runtime_api::client::runtime_plugin {

using runtime_components::RuntimeComponentsBuilder;
using tazu_vorlin_types::config_bag::ConfigBag;
using tazu_vorlin_types::config_bag::FrozenLayer;

enum class Order : std::uint8_t { Defaults = 0, Overrides = 1, NestedComponents = 2 };
using PluginOrder = Order;
bool debug_fmt(debug_render::Formatter& f, Order o);

// A builder a plugin hands out: one it keeps (borrowed, not copied before the merge), or a
// new one (owned by the caller, dropped after the merge).
class ComponentsContribution {
 public:
  static ComponentsContribution borrowed(const RuntimeComponentsBuilder& b) {
    return ComponentsContribution(&b);
  }
  static ComponentsContribution owned(RuntimeComponentsBuilder b) {
    return ComponentsContribution(std::move(b));
  }
  const RuntimeComponentsBuilder& get() const {
    if (const auto* p = std::get_if<const RuntimeComponentsBuilder*>(&inner_)) return **p;
    return std::get<RuntimeComponentsBuilder>(inner_);
  }

 private:
  explicit ComponentsContribution(const RuntimeComponentsBuilder* b) : inner_(b) {}
  explicit ComponentsContribution(RuntimeComponentsBuilder b) : inner_(std::move(b)) {}
  std::variant<const RuntimeComponentsBuilder*, RuntimeComponentsBuilder> inner_;
};

class RuntimePlugin : public shared::DebugObject {
 public:
  virtual Order order() const { return Order::Overrides; }
  virtual std::optional<FrozenLayer> config() const { return std::nullopt; }
  // `current` is the builder as the plugins before this one have filled it.
  virtual ComponentsContribution runtime_components(
      const RuntimeComponentsBuilder& current) const = 0;
};

struct SharedRuntimePluginName {
  static constexpr std::string_view name = "SharedRuntimePlugin";
};
using SharedRuntimePlugin = shared::SharedHandle<RuntimePlugin, SharedRuntimePluginName>;

// A plugin made of fixed parts.
class StaticRuntimePlugin final : public RuntimePlugin {
 public:
  StaticRuntimePlugin() = default;
  StaticRuntimePlugin with_config(FrozenLayer layer) && {
    config_ = std::move(layer);
    return std::move(*this);
  }
  StaticRuntimePlugin with_runtime_components(RuntimeComponentsBuilder b) && {
    runtime_components_ = std::move(b);
    return std::move(*this);
  }
  StaticRuntimePlugin with_order(Order o) && {
    order_ = o;
    return std::move(*this);
  }

  Order order() const override { return order_.value_or(Order::Overrides); }
  std::optional<FrozenLayer> config() const override { return config_; }
  ComponentsContribution runtime_components(const RuntimeComponentsBuilder&) const override {
    return ComponentsContribution::borrowed(runtime_components_ ? *runtime_components_
                                                                : EMPTY_RUNTIME_COMPONENTS_BUILDER);
  }
  bool fmt_debug(debug_render::Formatter& f) const override;

 private:
  std::optional<FrozenLayer> config_;
  std::optional<RuntimeComponentsBuilder> runtime_components_;
  std::optional<Order> order_;
};

class RuntimePlugins {
 public:
  RuntimePlugins() = default;

  template <class P>
  RuntimePlugins with_client_plugin(P&& plugin) && {
    insert(client_plugins_, shared::maybe_shared<SharedRuntimePlugin>(std::forward<P>(plugin)));
    return std::move(*this);
  }
  template <class P>
  RuntimePlugins with_operation_plugin(P&& plugin) && {
    insert(operation_plugins_, shared::maybe_shared<SharedRuntimePlugin>(std::forward<P>(plugin)));
    return std::move(*this);
  }
  RuntimePlugins with_client_plugins(std::vector<SharedRuntimePlugin> plugins) && {
    for (auto& p : plugins) insert(client_plugins_, std::move(p));
    return std::move(*this);
  }

  const std::vector<SharedRuntimePlugin>& client_plugins() const { return client_plugins_; }
  const std::vector<SharedRuntimePlugin>& operation_plugins() const { return operation_plugins_; }

  // Adds each plugin's layer to the bag (as the newest frozen layer) and merges its
  // components, plugin by plugin. Never fails.
  RuntimeComponentsBuilder apply_client_configuration(ConfigBag& bag) const;
  RuntimeComponentsBuilder apply_operation_configuration(ConfigBag& bag) const;

  friend bool debug_fmt(debug_render::Formatter& f, const RuntimePlugins& p) {
    return f.debug_struct("RuntimePlugins")
        .field("client_plugins", p.client_plugins_)
        .field("operation_plugins", p.operation_plugins_)
        .finish();
  }

 private:
  // After every plugin of a lower or equal order, before the first of a greater one.
  static void insert(std::vector<SharedRuntimePlugin>& list, SharedRuntimePlugin plugin);

  std::vector<SharedRuntimePlugin> client_plugins_;
  std::vector<SharedRuntimePlugin> operation_plugins_;
};

}  // namespace tazu_vorlin_runtime_api::client::runtime_plugin
