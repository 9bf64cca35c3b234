#pragma once

#include <optional>
#include <string>

#include "tazu_types/os_shim_internal.hpp"

namespace tazu_runtime::fs_util {

// The user's home directory: HOME (unchanged, also when empty); on Windows also
// USERPROFILE, then HOMEDRIVE followed by HOMEPATH.
std::optional<std::string> home_dir(const tazu_types::os_shim_internal::Env& env, bool is_windows);

}  // namespace tazu_runtime::fs_util
