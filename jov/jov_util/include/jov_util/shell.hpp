// The shells the product integrates with, and where each keeps its configuration.
#pragma once

#include <filesystem>
#include <string_view>

#include "jov_os_shim/env.hpp"
#include "jov_util/directories.hpp"

namespace jov_util::shell {

enum class Shell { Bash, Zsh, Fish, Nu };

// "bash", "zsh", "fish", "nu".
std::string_view display(Shell shell);

// The folder holding the shell's start-up files. Variables come from `env`; the home folder
// is the process's own. An empty ZDOTDIR, YELM_ZDOTDIR or __fish_config_dir counts as unset,
// so that no integration edits start-up files in the current folder.
directories::Result<std::filesystem::path> get_config_directory(Shell shell,
                                                                const jov_os_shim::env::Env& env);

}  // namespace jov_util::shell
