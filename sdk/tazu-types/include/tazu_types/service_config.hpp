#pragma once

// How a service client asks for its service-specific settings without knowing about
// environment variables or profile files.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tazu_types::service_config {

struct ServiceSettingKey {
  std::string_view service_id;        // as the client names itself, e.g. "SSO OIDC"
  std::string_view profile_property;  // e.g. "endpoint_url"
  std::string_view env_var_name;      // e.g. "TAZU_ENDPOINT_URL"
};

class LoadServiceConfig {
 public:
  virtual ~LoadServiceConfig() = default;
  virtual std::optional<std::string> load_config(const ServiceSettingKey& key) const = 0;
};

using SharedLoadServiceConfig = std::shared_ptr<const LoadServiceConfig>;

}  // namespace tazu_types::service_config
