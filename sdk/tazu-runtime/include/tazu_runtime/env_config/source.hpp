#pragma once

// Finds and reads the profile files. Forgiving about the usual files, strict about the
// ones the caller names: a missing, unreadable or non-UTF-8 default file becomes an empty
// file and a log line, while an explicit path that cannot be read fails the load.
// Every call reads the files again; the configuration loader keeps the parsed result.

#include <base_error/result.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tazu_runtime/env_config/file.hpp"
#include "tazu_types/os_shim_internal.hpp"

namespace tazu_runtime::env_config::error {
class EnvConfigFileLoadError;
}

namespace tazu_runtime::env_config::source {

using file::EnvConfigFileKind;

struct File {
  EnvConfigFileKind kind = EnvConfigFileKind::Config;
  // Where the text was read (the expanded path of a default file); none for literal
  // contents. Only names the file in messages.
  std::optional<std::string> path;
  // The whole file as read; empty when a default file is missing, unreadable or not UTF-8.
  std::string contents;
};

struct ProfileSource {
  std::vector<File> files;
  // TAZU_PROFILE when set (also when empty), else "default".
  std::string profile;
};

// Replaces a leading "~" component with the home directory. Without a home directory the
// path keeps its "~" (a relative path); a path from an override variable then logs a
// warning.
std::string expand_home(std::string_view path, bool path_is_default,
                        const std::optional<std::string>& home_dir);

// The bytes as text, or the empty text (and a warning) when they are not UTF-8.
std::string file_contents_to_string(std::string_view path, std::string bytes);

[[nodiscard]] base_error::Result<File, error::EnvConfigFileLoadError> load_config_file(
    const file::EnvConfigFile& source, const std::optional<std::string>& home_dir,
    const tazu_types::os_shim_internal::Fs& fs, const tazu_types::os_shim_internal::Env& env);

// Loads every file of the list in order; the first failure ends the load.
[[nodiscard]] base_error::Result<ProfileSource, error::EnvConfigFileLoadError> load(
    const tazu_types::os_shim_internal::Env& env, const tazu_types::os_shim_internal::Fs& fs,
    const file::EnvConfigFiles& files);

}  // namespace tazu_runtime::env_config::source
