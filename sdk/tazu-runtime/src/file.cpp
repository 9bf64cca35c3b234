#include "tazu_runtime/env_config/file.hpp"

namespace tazu_runtime::env_config::file {

bool debug_fmt(debug_render::Formatter& f, EnvConfigFileKind kind) {
  return f.write(kind == EnvConfigFileKind::Config ? "Config" : "Credentials");
}

std::string_view default_path(EnvConfigFileKind kind) {
  return kind == EnvConfigFileKind::Config ? "~/.tazu/config" : "~/.tazu/credentials";
}

std::string_view override_environment_variable(EnvConfigFileKind kind) {
  return kind == EnvConfigFileKind::Config ? "TAZU_CONFIG_FILE" : "TAZU_SHARED_CREDENTIALS_FILE";
}

bool debug_fmt(debug_render::Formatter& f, const EnvConfigFile& file) {
  if (auto* d = std::get_if<Default>(&file))
    return f.debug_tuple("Default").field(d->kind).finish();
  if (auto* p = std::get_if<FilePath>(&file)) {
    return f.debug_struct("FilePath")
        .field("kind", p->kind)
        .field("path", std::string_view(p->path))
        .finish();
  }
  const auto& c = std::get<FileContents>(file);
  return f.debug_struct("FileContents")
      .field("kind", c.kind)
      .field("contents", debug_render::Quoted{"** redacted **"})
      .finish();
}

EnvConfigFiles EnvConfigFiles::defaults() {
  return EnvConfigFiles{
      {Default{EnvConfigFileKind::Config}, Default{EnvConfigFileKind::Credentials}}};
}

}  // namespace tazu_runtime::env_config::file
