#pragma once

// Why the profile files could not be loaded: a file the caller named explicitly could not
// be read, or a file did not parse.

#include <memory>
#include <string>
#include <variant>

#include "tazu_runtime/env_config/parse.hpp"
#include "tazu_types/os_shim_internal.hpp"
#include "tazu_vorlin_types/error/error_object.hpp"

namespace tazu_runtime::env_config::error {

struct CouldNotReadConfigFile {
  std::string path;
  std::shared_ptr<const tazu_types::os_shim_internal::IoError> cause;
};

class EnvConfigFileLoadError final : public tazu_vorlin_types::error::ErrorObject {
 public:
  using Kind = std::variant<CouldNotReadConfigFile, parse::EnvConfigParseError>;
  explicit EnvConfigFileLoadError(Kind kind) : kind_(std::move(kind)) {}

  const Kind& kind() const { return kind_; }
  // "could not read file `<path>`" or "could not parse profile file".
  bool fmt_display(debug_render::Formatter& f) const override;
  bool fmt_debug(debug_render::Formatter& f) const override;
  const ErrorObject* source() const override;

 private:
  Kind kind_;
};

}  // namespace tazu_runtime::env_config::error
