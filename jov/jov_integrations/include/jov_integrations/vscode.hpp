// The companion extension in the editors of the VS Code family: checked through the editor's
// own command-line tool, installed from the package the program carries, with the editor's
// accessibility-support setting turned off unless the user turned it on.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

#include "jov_integrations/integration.hpp"
#include "platform_editors/editors.hpp"

namespace jov_integrations::vscode {

struct VSCodeVariant {
  std::string_view bundle_identifier;
  std::string_view config_folder_name;
  std::string_view application_support_folder_name;
  std::string_view application_name;
  // The editor's command-line tool, also known as `cli_executable_name`.
  std::string_view cli_name;
};

// The ten editors, in order.
std::span<const VSCodeVariant> variants();

inline constexpr std::string_view kExtensionId =
    "varnwell.lanternscribe-for-command-line-companion";
inline constexpr std::string_view kExtensionVersion = "1.12.7";
inline constexpr std::string_view kLegacyPrefix = "ostrelle.jov-";

class VSCodeIntegration : public Integration {
 public:
  explicit VSCodeIntegration(VSCodeVariant variant) : variant_(variant) {}

  const VSCodeVariant& variant() const { return variant_; }
  // Where the editor was found (platform_editors: PATH, the package, the snap, the flatpak),
  // none when it is not on this machine.
  [[nodiscard]] std::optional<std::filesystem::path> application_path() const;
  // ~/<config folder>/extensions
  [[nodiscard]] Result<std::filesystem::path> extensions_dir() const;
  // The found editor's command-line tool.
  [[nodiscard]] Result<std::filesystem::path> cli_path() const;
  // <configuration folder>/<settings folder>/User/settings.json: ~/.config (XDG_CONFIG_HOME),
  // or a flatpak's own configuration folder.
  [[nodiscard]] Result<std::filesystem::path> settings_path() const;
  [[nodiscard]] Result<void> remove_ext_by_prefix(std::string_view prefix) const;
  // Sets "editor.accessibilitySupport" to "off" unless it is "on"; the file is rewritten
  // atomically, pretty-printed with its keys in order.
  [[nodiscard]] Result<void> update_settings() const;

  std::string describe() const override;
  // Removes legacy extensions, updates the settings, writes the package into a private
  // temporary folder, has the editor install it and removes the folder again.
  [[nodiscard]] Result<void> install() const override;
  [[nodiscard]] Result<void> uninstall() const override { return {}; }
  // Success when the editor lists the extension in the expected version.
  [[nodiscard]] Result<void> is_installed() const override;

 private:
  std::optional<platform_editors::CodeEditor> find_editor() const;

  VSCodeVariant variant_;
};

}  // namespace jov_integrations::vscode
