#include "tazu_vorlin_runtime_api/client/runtime_plugin.hpp"

#include "tazu_vorlin_types/tracing.hpp"

namespace tazu_vorlin_runtime_api::client::runtime_plugin {

namespace {

namespace tracing = tazu_vorlin_types::tracing;
constexpr std::string_view kRuntimePluginTarget = "tazu_vorlin_runtime_api::client::runtime_plugin";

RuntimeComponentsBuilder apply(const std::vector<SharedRuntimePlugin>& plugins, ConfigBag& bag,
                               std::string_view message, std::string_view builder_name) {
  if (tracing::enabled(tracing::Level::Trace, kRuntimePluginTarget)) {
    tracing::emit(
        {tracing::Level::Trace, std::string(kRuntimePluginTarget), std::string(message), {}});
  }
  RuntimeComponentsBuilder builder(builder_name);
  for (const auto& plugin : plugins) {
    if (auto layer = plugin->config()) bag.push_shared_layer(std::move(*layer));
    ComponentsContribution contributed = plugin->runtime_components(builder);
    builder.merge_from(contributed.get());
  }
  return builder;
}

}  // namespace

bool debug_fmt(debug_render::Formatter& f, Order o) {
  switch (o) {
    case Order::Defaults:
      return f.write("Defaults");
    case Order::Overrides:
      return f.write("Overrides");
    case Order::NestedComponents:
      break;
  }
  return f.write("NestedComponents");
}

bool StaticRuntimePlugin::fmt_debug(debug_render::Formatter& f) const {
  return f.debug_struct("StaticRuntimePlugin")
      .field("config", config_)
      .field("runtime_components", runtime_components_)
      .field("order", order_)
      .finish();
}

void RuntimePlugins::insert(std::vector<SharedRuntimePlugin>& list, SharedRuntimePlugin plugin) {
  const Order order = plugin->order();
  auto it = list.begin();
  while (it != list.end() && (*it)->order() <= order) ++it;
  list.insert(it, std::move(plugin));
}

RuntimeComponentsBuilder RuntimePlugins::apply_client_configuration(ConfigBag& bag) const {
  return apply(client_plugins_, bag, "applying client runtime plugins",
               "apply_client_configuration");
}

RuntimeComponentsBuilder RuntimePlugins::apply_operation_configuration(ConfigBag& bag) const {
  return apply(operation_plugins_, bag, "applying operation runtime plugins",
               "apply_operation_configuration");
}

}  // namespace tazu_vorlin_runtime_api::client::runtime_plugin
