// Linux desktop entries for the application run as an AppImage: the application entry in
// ~/.local/share/applications (made from the entry shipped inside the AppImage, its Exec
// pointing at the AppImage and its Icon at a copy of the shipped icon in the data folder) and
// a symbolic link to it in ~/.config/autostart. Both work through an OS context, so they run
// against the real system or a folder taken as the root.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "jov_integrations/integration.hpp"
#include "jov_os_shim/context.hpp"

namespace jov_integrations::desktop_entry {

inline constexpr std::string_view kEntryFileName = "orvane-yelm.desktop";

// The lines of a desktop entry file. A line that starts with an ASCII capital letter and
// holds "=" defines the key before its first "="; when a key occurs twice the later line
// counts. Other lines (group headers, comments, blank lines) are kept as they are.
class EntryContents {
 public:
  // Lines end at line feeds; a carriage return before one goes with it.
  static EntryContents parse(std::string_view text);
  [[nodiscard]] static Result<EntryContents> from_path(const jov_os_shim::fs::Fs& fs,
                                                       const std::filesystem::path& p);

  [[nodiscard]] std::optional<std::string> get_field(std::string_view key) const;
  // Replaces the key's line, or appends one.
  void set_field(std::string_view key, std::string_view value);
  // The lines joined by line feeds, with none after the last.
  std::string to_string() const;

 private:
  std::vector<std::string> lines_;
  std::map<std::string, size_t, std::less<>> fields_;
};

// The Exec value that starts `program` with no arguments: the path as it is, or in double
// quotes with the Desktop Entry escapes when it holds a space or another reserved character
// (and "%" doubled, as field codes require).
std::string exec_value(std::string_view program);

[[nodiscard]] Result<std::filesystem::path> local_entry_path(const jov_os_shim::Context& ctx);
[[nodiscard]] Result<std::filesystem::path> local_icon_path(const jov_os_shim::Context& ctx);
[[nodiscard]] Result<std::filesystem::path> local_autostart_path(const jov_os_shim::Context& ctx);

class DesktopEntryIntegration : public Integration {
 public:
  DesktopEntryIntegration(jov_os_shim::Context ctx, std::optional<std::filesystem::path> entry_path,
                          std::optional<std::filesystem::path> icon_path,
                          std::optional<std::filesystem::path> exec_path)
      : entry_path_(std::move(entry_path)),
        icon_path_(std::move(icon_path)),
        exec_path_(std::move(exec_path)),
        ctx_(std::move(ctx)) {}

  // ImproperInstallation when the field is missing or names another path.
  [[nodiscard]] Result<void> validate_field_path(const EntryContents& contents,
                                                 std::string_view field,
                                                 const std::filesystem::path& expected) const;

  std::string describe() const override { return "desktop entry"; }
  [[nodiscard]] Result<void> install() const override;
  [[nodiscard]] Result<void> uninstall() const override;
  [[nodiscard]] Result<void> is_installed() const override;

 private:
  std::optional<std::filesystem::path> entry_path_;
  std::optional<std::filesystem::path> icon_path_;
  std::optional<std::filesystem::path> exec_path_;
  jov_os_shim::Context ctx_;
};

class AutostartIntegration : public Integration {
 public:
  // Links to the user's application entry when "APPIMAGE" is set, else to the system's.
  [[nodiscard]] static Result<AutostartIntegration> new_(jov_os_shim::Context ctx);

  const std::filesystem::path& entry_path() const { return entry_path_; }

  std::string describe() const override { return "autostart entry"; }
  [[nodiscard]] Result<void> install() const override;
  [[nodiscard]] Result<void> uninstall() const override;
  [[nodiscard]] Result<void> is_installed() const override;

 private:
  AutostartIntegration(std::filesystem::path entry_path, jov_os_shim::Context ctx)
      : entry_path_(std::move(entry_path)), ctx_(std::move(ctx)) {}
  std::filesystem::path entry_path_;
  jov_os_shim::Context ctx_;
};

}  // namespace jov_integrations::desktop_entry
