#pragma once

// The service-specific settings loader: the setting lookup of the profile files behind the
// LoadServiceConfig interface, over a fixed environment and a copy of the parsed files.

#include "tazu_runtime/env_config/section.hpp"
#include "tazu_types/os_shim_internal.hpp"
#include "tazu_types/service_config.hpp"

namespace tazu_config::env_service_config {

class EnvServiceConfig final : public tazu_types::service_config::LoadServiceConfig {
 public:
  EnvServiceConfig(tazu_types::os_shim_internal::Env env,
                   tazu_runtime::env_config::section::EnvConfigSections sections)
      : env_(std::move(env)), env_config_sections_(std::move(sections)) {}

  // The raw text of the first place that has the setting, unvalidated.
  std::optional<std::string> load_config(
      const tazu_types::service_config::ServiceSettingKey& key) const override;

  friend bool debug_fmt(debug_render::Formatter& f, const EnvServiceConfig& c);

 private:
  tazu_types::os_shim_internal::Env env_;
  tazu_runtime::env_config::section::EnvConfigSections env_config_sections_;
};

}  // namespace tazu_config::env_service_config
