#include "tazu_types/sdk_config.hpp"

namespace tazu_types::sdk_config {
namespace {

// The service-settings loader has no rendering of its own.
struct LoaderName {};
bool debug_fmt(debug_render::Formatter& f, const LoaderName&) {
  return f.write("LoadServiceConfig");
}

template <class T>
const std::optional<T>& shown(const std::optional<T>& value) {
  return value;
}
std::optional<LoaderName> shown(
    const std::optional<service_config::SharedLoadServiceConfig>& value) {
  if (!value) return std::nullopt;
  return LoaderName{};
}

}  // namespace

origin::Origin SdkConfig::get_origin(std::string_view setting) const {
  const auto it = config_origins_.find(std::string(setting));
  return it == config_origins_.end() ? origin::Origin::Unknown : it->second;
}

bool debug_fmt(debug_render::Formatter& f, const SdkConfig& c) {
  auto s = f.debug_struct("SdkConfig");
#define TAZU_SDK_CONFIG_DEBUG(name, type) s.field(#name, shown(c.name##_));
  TAZU_SDK_CONFIG_FIELDS_HEAD(TAZU_SDK_CONFIG_DEBUG)
  s.field("config_origins", c.config_origins_);
  TAZU_SDK_CONFIG_FIELDS_TAIL(TAZU_SDK_CONFIG_DEBUG)
#undef TAZU_SDK_CONFIG_DEBUG
  return s.finish();
}

}  // namespace tazu_types::sdk_config
