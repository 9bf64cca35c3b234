#pragma once

// Loading and parsing the profile files in one step: the files of the list read through
// the shims, the profile selected by TAZU_PROFILE (else "default") unless a name override
// is given, and the sections parsed under that name.

#include <base_error/result.hpp>
#include <optional>
#include <string>

#include "tazu_runtime/env_config/error.hpp"
#include "tazu_runtime/env_config/file.hpp"
#include "tazu_runtime/env_config/section.hpp"
#include "tazu_types/os_shim_internal.hpp"

namespace tazu_config::profile::parser {

[[nodiscard]] base_error::Result<tazu_runtime::env_config::section::EnvConfigSections,
                                 tazu_runtime::env_config::error::EnvConfigFileLoadError>
load(const tazu_types::os_shim_internal::Fs& fs, const tazu_types::os_shim_internal::Env& env,
     const tazu_runtime::env_config::file::EnvConfigFiles& files,
     const std::optional<std::string>& profile_name_override);

}  // namespace tazu_config::profile::parser
