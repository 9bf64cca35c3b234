#pragma once

// Properties of profiles and sso-sessions, and the four-part keys under which the
// sub-properties of other sections ("[services dev]" groups) are stored.

#include <base_error/result.hpp>
#include <compare>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "tazu_vorlin_types/error/error_object.hpp"

namespace tazu_runtime::env_config::property {

struct Property {
  std::string key;    // the name as it was inserted
  std::string value;  // possibly several lines joined by line feeds
  friend bool operator==(const Property&, const Property&) = default;
};

struct PropertiesKey {
  std::string section_key;   // the section's prefix as written, e.g. "services"
  std::string section_name;  // the name after the prefix
  std::string property_name;
  std::optional<std::string> sub_property_name;

  friend auto operator<=>(const PropertiesKey&, const PropertiesKey&) = default;
  // "[services dev].brinnock.endpoint_url"
  std::string to_string() const;
};

// Why a key could not be built: the first of its required parts that was not set.
class PropertiesKeyError final : public tazu_vorlin_types::error::ErrorObject {
 public:
  explicit PropertiesKeyError(std::string missing_field) : field_(std::move(missing_field)) {}
  // "section_key", "section_name" or "property_name".
  std::string_view missing_field() const { return field_; }
  // "A section_key is required"
  bool fmt_display(debug_render::Formatter& f) const override;
  // "PropertiesKeyError { missing_field: \"section_key\" }"
  bool fmt_debug(debug_render::Formatter& f) const override;

 private:
  std::string field_;
};

class PropertiesKeyBuilder {
 public:
  PropertiesKeyBuilder& section_key(std::string_view v) {
    section_key_ = std::string(v);
    return *this;
  }
  PropertiesKeyBuilder& section_name(std::string_view v) {
    section_name_ = std::string(v);
    return *this;
  }
  PropertiesKeyBuilder& property_name(std::string_view v) {
    property_name_ = std::string(v);
    return *this;
  }
  PropertiesKeyBuilder& sub_property_name(std::string_view v) {
    sub_property_name_ = std::string(v);
    return *this;
  }
  // Fails on the first missing part: section_key, then section_name, then property_name.
  [[nodiscard]] base_error::Result<PropertiesKey, PropertiesKeyError> build() const;

 private:
  std::optional<std::string> section_key_;
  std::optional<std::string> section_name_;
  std::optional<std::string> property_name_;
  std::optional<std::string> sub_property_name_;
};

class Properties {
 public:
  // Stores the value; an existing key is overwritten (with a trace event).
  void insert(PropertiesKey key, std::string value);
  const std::string* get(const PropertiesKey& key) const;
  bool empty() const { return inner_.empty(); }
  const std::map<PropertiesKey, std::string>& inner() const { return inner_; }
  friend bool operator==(const Properties&, const Properties&) = default;

 private:
  std::map<PropertiesKey, std::string> inner_;
};

}  // namespace tazu_runtime::env_config::property
