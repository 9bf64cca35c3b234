/*
 * Maps a shell to its lowercase name and to the folder of its configuration files. Overrides are
 * read from the Env passed in, while the home and config base folders come from `directories`,
 * which isn't given that Env. When a base folder can't be found, its error is handed on to the
 * caller.
 */
#include "jov_util/shell.hpp"

namespace jov_util::shell {

std::string_view display(Shell shell) {
  switch (shell) {
    case Shell::Bash:
      return "bash";
    case Shell::Zsh:
      return "zsh";
    case Shell::Fish:
      return "fish";
    case Shell::Nu:
      return "nu";
  }
  // Reached only by a value outside the listed shells.
  return "";
}

// An empty value would make the integrations edit start-up files in the current folder, so it
// counts as unset.
static std::optional<std::string> non_empty(const jov_os_shim::env::Env& env,
                                            std::string_view name) {
  auto value = env.get_os(name);
  if (!value || value->empty()) return std::nullopt;
  return value;
}

directories::Result<std::filesystem::path> get_config_directory(Shell shell,
                                                                const jov_os_shim::env::Env& env) {
  switch (shell) {
    case Shell::Bash:
      return directories::home_dir();
    case Shell::Zsh:
      // ZDOTDIR wins over YELM_ZDOTDIR: with /z and /y set, the result is /z.
      if (auto dir = non_empty(env, "ZDOTDIR")) return std::filesystem::path(*dir);
      if (auto dir = non_empty(env, "YELM_ZDOTDIR")) return std::filesystem::path(*dir);
      return directories::home_dir();
    case Shell::Fish: {
      // The override is used whole, with no ".config/fish" added.
      if (auto dir = non_empty(env, "__fish_config_dir")) return std::filesystem::path(*dir);
      auto home = directories::home_dir();
      if (!home) return home;
      return *home / ".config" / "fish";
    }
    case Shell::Nu: {
      auto config = directories::config_dir();
      if (!config) return config;
      return *config / "nushell";
    }
  }
  return directories::home_dir();
}

}  // namespace jov_util::shell
