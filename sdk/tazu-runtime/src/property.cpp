/*
 * Holds settings under a key made of a section key, a section name, a property name and an
 * optional sub-property name. The builder yields a key once the three required parts are set and
 * otherwise an error naming the missing one. The map then stores a single value per key, and a
 * later insert replaces the earlier value.
 */
#include "tazu_runtime/env_config/property.hpp"

#include <base_error/result.hpp>

#include "log.hpp"

namespace tazu_runtime::env_config::property {

std::string PropertiesKey::to_string() const {
  std::string out = "[" + section_key + " " + section_name + "]." + property_name;
  if (sub_property_name) out += "." + *sub_property_name;
  return out;
}

bool PropertiesKeyError::fmt_display(debug_render::Formatter& f) const {
  return f.write("A ") && f.write(field_) && f.write(" is required");
}

bool PropertiesKeyError::fmt_debug(debug_render::Formatter& f) const {
  return f.debug_struct("PropertiesKeyError")
      .field("missing_field", std::string_view(field_))
      .finish();
}

base_error::Result<PropertiesKey, PropertiesKeyError> PropertiesKeyBuilder::build() const {
  // The checks run in this order, so an empty builder reports section_key.
  if (!section_key_) return std::unexpected(PropertiesKeyError("section_key"));
  if (!section_name_) return std::unexpected(PropertiesKeyError("section_name"));
  if (!property_name_) return std::unexpected(PropertiesKeyError("property_name"));
  return PropertiesKey{*section_key_, *section_name_, *property_name_, sub_property_name_};
}

void Properties::insert(PropertiesKey key, std::string value) {
  auto it = inner_.find(key);
  if (it == inner_.end()) {
    inner_.emplace(std::move(key), std::move(value));
    return;
  }
  // Logged before the move below, because the message reads both the old and the new value.
  detail::log(tazu_vorlin_types::tracing::Level::Trace, "tazu_runtime::env_config::property",
              "overwriting " + key.to_string() + ": was " + it->second + ", now " + value);
  it->second = std::move(value);
}

const std::string* Properties::get(const PropertiesKey& key) const {
  auto it = inner_.find(key);
  return it == inner_.end() ? nullptr : &it->second;
}

}  // namespace tazu_runtime::env_config::property
