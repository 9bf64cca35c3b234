// The companion plug-in in the per-user plug-in folder of a JetBrains IDE or Android Studio,
// found through the IDE's Info.plist ("idea.paths.selector" among its JVM properties).
#pragma once

#include <filesystem>
#include <string_view>

#include "jov_integrations/integration.hpp"
#include "jov_util/terminal.hpp"

namespace jov_integrations::intellij {

inline constexpr std::string_view kPluginName = "yelm-for-command-line-companion";
inline constexpr std::string_view kPluginVersion = "1.0.4";

// "IDEA Ultimate", ..., "Android Studio".
std::string_view application_name(jov_util::terminal::IntelliJVariant variant);

class IntelliJIntegration : public Integration {
 public:
  explicit IntelliJIntegration(jov_util::terminal::IntelliJVariant variant) : variant_(variant) {}

  // ~/Library/Application Support/<vendor>/<selector>
  [[nodiscard]] Result<std::filesystem::path> application_folder() const;

  std::string describe() const override;
  // Writes the plug-in archive into plugins/<name>-<version>/lib after removing earlier copies.
  [[nodiscard]] Result<void> install() const override;
  // Removes every earlier copy of the plug-in from the plug-in folder.
  [[nodiscard]] Result<void> uninstall() const override;
  // Installed when the versioned folder holds the plug-in archive.
  [[nodiscard]] Result<void> is_installed() const override;

 private:
  jov_util::terminal::IntelliJVariant variant_;
};

}  // namespace jov_integrations::intellij
