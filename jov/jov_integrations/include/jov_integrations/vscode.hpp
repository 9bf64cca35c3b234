// The companion extension in the editors of the VS Code family: checked through the editor's
// own command-line tool, installed from the package the program carries, with the editor's
// accessibility-support setting turned off unless the user turned it on.
#pragma once

#include <filesystem>
#include <span>
#include <string_view>

#include "jov_integrations/integration.hpp"

namespace jov_integrations::vscode {

struct VSCodeVariant {
  std::string_view bundle_identifier;
  std::string_view config_folder_name;
  std::string_view application_support_folder_name;
  std::string_view application_name;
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
  // ~/<config folder>/extensions
  [[nodiscard]] Result<std::filesystem::path> extensions_dir() const;
  // <application>/Contents/Resources/app/bin/<cli>
  [[nodiscard]] Result<std::filesystem::path> cli_path() const;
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
  VSCodeVariant variant_;
};

}  // namespace jov_integrations::vscode
