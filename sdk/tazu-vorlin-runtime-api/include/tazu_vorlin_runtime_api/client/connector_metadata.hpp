#pragma once

// The name and optional version of the HTTP stack behind a client, for the user agent.

#include <optional>
#include <string>

#include "debug_render/debug_render.hpp"

namespace tazu_vorlin_runtime_api::client::connector_metadata {

class ConnectorMetadata {
 public:
  explicit ConnectorMetadata(std::string name, std::optional<std::string> version = std::nullopt)
      : name_(std::move(name)), version_(std::move(version)) {}
  const std::string& name() const { return name_; }
  const std::optional<std::string>& version() const { return version_; }
  // "http#<name>" and, with a version, "-<version>".
  std::string to_user_agent_item() const {
    return "http#" + name_ + (version_ ? "-" + *version_ : std::string());
  }
  friend bool debug_fmt(debug_render::Formatter& f, const ConnectorMetadata& m) {
    return f.debug_struct("ConnectorMetadata")
        .field("name", m.name_)
        .field("version", m.version_)
        .finish();
  }

 private:
  std::string name_;
  std::optional<std::string> version_;
};

}  // namespace tazu_vorlin_runtime_api::client::connector_metadata
