// The companion plug-in in the per-user plug-in folder of a JetBrains IDE or Android Studio,
// found through the IDE's description ("idea.paths.selector", its per-user folder's name).
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "jov_integrations/integration.hpp"
#include "jov_util/terminal.hpp"
#include "platform_editors/editors.hpp"

namespace jov_integrations::intellij {

inline constexpr std::string_view kPluginName = "yelm-for-command-line-companion";
inline constexpr std::string_view kPluginVersion = "1.0.4";

// "IDEA Ultimate", ..., "Android Studio".
std::string_view application_name(jov_util::terminal::IntelliJVariant variant);

class IntelliJIntegration : public Integration {
 public:
  explicit IntelliJIntegration(jov_util::terminal::IntelliJVariant variant) : variant_(variant) {}

  // Where the IDE was found (platform_editors: Toolbox, snap, /opt, its per-user folder),
  // none when it is not on this machine.
  [[nodiscard]] std::optional<std::filesystem::path> application_path() const;
  // ~/.local/share/<vendor>/<selector> (XDG_DATA_HOME): the IDE's per-user folder, which on
  // Linux is also its plug-in folder.
  [[nodiscard]] Result<std::filesystem::path> application_folder() const;

  std::string describe() const override;
  // Writes the plug-in archive into <name>-<version>/lib of the plug-in folder after removing
  // earlier copies; fails for an IDE that never ran (neither per-user folder exists).
  [[nodiscard]] Result<void> install() const override;
  // Removes every earlier copy of the plug-in from the plug-in folder.
  [[nodiscard]] Result<void> uninstall() const override;
  // Installed when the versioned folder holds the plug-in archive.
  [[nodiscard]] Result<void> is_installed() const override;

 private:
  std::optional<platform_editors::JetBrainsIde> find_ide() const;

  jov_util::terminal::IntelliJVariant variant_;
};

}  // namespace jov_integrations::intellij
