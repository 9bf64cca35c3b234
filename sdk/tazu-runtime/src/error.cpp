#include "tazu_runtime/env_config/error.hpp"

#include "platform_utf8/utf8.hpp"

namespace tazu_runtime::env_config::error {

bool EnvConfigFileLoadError::fmt_display(debug_render::Formatter& f) const {
  if (auto* read = std::get_if<CouldNotReadConfigFile>(&kind_)) {
    return f.write("could not read file `") && f.write(platform_utf8::lossy(read->path)) &&
           f.write("`");
  }
  return f.write("could not parse profile file");
}

bool EnvConfigFileLoadError::fmt_debug(debug_render::Formatter& f) const {
  if (auto* read = std::get_if<CouldNotReadConfigFile>(&kind_)) {
    return f.debug_tuple("CouldNotReadFile")
        .field(debug_render::With{[&](debug_render::Formatter& g) {
          return g.debug_struct("CouldNotReadConfigFile")
              .field("path", std::string_view(read->path))
              .field("cause", *read->cause)
              .finish();
        }})
        .finish();
  }
  return f.debug_tuple("ParseError").field(std::get<parse::EnvConfigParseError>(kind_)).finish();
}

const tazu_vorlin_types::error::ErrorObject* EnvConfigFileLoadError::source() const {
  if (auto* read = std::get_if<CouldNotReadConfigFile>(&kind_)) return read->cause.get();
  return &std::get<parse::EnvConfigParseError>(kind_);
}

}  // namespace tazu_runtime::env_config::error
