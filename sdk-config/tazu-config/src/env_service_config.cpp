#include "tazu_config/env_service_config.hpp"

#include "tazu_runtime/env_config/value.hpp"

namespace tazu_config::env_service_config {

std::optional<std::string> EnvServiceConfig::load_config(
    const tazu_types::service_config::ServiceSettingKey& key) const {
  auto found = tazu_runtime::env_config::EnvConfigValue()
                   .with_env_var_name(key.env_var_name)
                   .with_profile_property(key.profile_property)
                   .with_service_id(key.service_id)
                   .load(env_, &env_config_sections_);
  if (!found) return std::nullopt;
  return std::move(found->first);
}

bool debug_fmt(debug_render::Formatter& f, const EnvServiceConfig& c) {
  return f.debug_struct("EnvServiceConfig")
      .field("env", c.env_)
      .field("env_config_sections", debug_render::Verbatim{"EnvConfigSections { .. }"})
      .finish();
}

}  // namespace tazu_config::env_service_config
