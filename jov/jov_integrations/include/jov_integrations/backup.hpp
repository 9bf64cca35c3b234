// Copies of the user's files taken before an integration changes them.
#pragma once

#include <base_error/result.hpp>
#include <filesystem>
#include <optional>

#include "jov_os_shim/error.hpp"

namespace jov_integrations::backup {

// Copies `file` (contents and permission bits) into `backup_dir`, or into the folder named by
// the current UTC second under ".orvane-yelm.dotfiles.bak" in the home folder when none is
// given, under its own file name, replacing a copy of that name. A file that cannot be
// examined (missing, a dangling link) is no error: nothing is copied and no folder made.
[[nodiscard]] base_error::Result<void, jov_os_shim::IoError> backup_file(
    const std::filesystem::path& file, const std::optional<std::filesystem::path>& backup_dir);

// `backup_file` into the current UTC backup folder, or with no folder when that cannot be named.
[[nodiscard]] base_error::Result<void, jov_os_shim::IoError> backup_file_now(
    const std::filesystem::path& file);

}  // namespace jov_integrations::backup
