#pragma once

// Which profile files to load: the config file and the credentials file at their usual
// places (overridable through TAZU_CONFIG_FILE and TAZU_SHARED_CREDENTIALS_FILE), a file
// at a path the caller chose, or a file's text given directly.

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "debug_render/debug_render.hpp"

namespace tazu_runtime::env_config::file {

enum class EnvConfigFileKind { Config, Credentials };

bool debug_fmt(debug_render::Formatter& f, EnvConfigFileKind kind);
// "~/.tazu/config", "~/.tazu/credentials".
std::string_view default_path(EnvConfigFileKind kind);
// "TAZU_CONFIG_FILE", "TAZU_SHARED_CREDENTIALS_FILE".
std::string_view override_environment_variable(EnvConfigFileKind kind);

struct Default {
  EnvConfigFileKind kind;
};
// Taken literally: no override variable, no "~" expansion.
struct FilePath {
  EnvConfigFileKind kind;
  std::string path;
};
// Nothing is read; the text may hold secrets and never appears in debug output.
struct FileContents {
  EnvConfigFileKind kind;
  std::string contents;
};
using EnvConfigFile = std::variant<Default, FilePath, FileContents>;

bool debug_fmt(debug_render::Formatter& f, const EnvConfigFile& file);

struct EnvConfigFiles {
  std::vector<EnvConfigFile> files;
  // The config file, then the credentials file, both at their usual places.
  static EnvConfigFiles defaults();
};

}  // namespace tazu_runtime::env_config::file
