// Where the editors live on a Linux machine, for the editor companions: the lookup of an
// application by its bundle identifier, answered from the places Linux puts the editors.
//
// VS Code family (`find_code_editor`), first found wins:
//   1. the editor's program on PATH ("code", "code-insiders", "codium", "code-oss", "cursor",
//      "cursor-nightly", "windsurf", "windsurf-next", "positron", "trae");
//   2. the distribution package's folder, "<folder>/bin/<program>" (/usr/share/code,
//      /usr/share/code-insiders, /usr/share/codium, /usr/share/code-oss, /usr/lib/code-oss,
//      /usr/share/cursor, /opt/Cursor, /usr/share/windsurf, ...);
//   3. the snap, /snap/bin/<snap> (code, code-insiders, codium);
//   4. the flatpak, exports/bin/<app id> of the user's (~/.local/share/flatpak) and then the
//      system's installation (/var/lib/flatpak): com.visualstudio.code, com.vscodium.codium,
//      com.visualstudio.code-oss. A flatpak keeps its settings below ~/.var/app/<app id>/config.
// The editor's settings folder lies in the XDG configuration folder (~/.config/Code); its
// extensions in ~/<config folder>/extensions (~/.vscode/extensions), as on every platform.
//
// JetBrains IDEs and Android Studio (`find_jetbrains_ide`), by the product code and the
// per-user folder name ("dataDirectoryName", else "-Didea.paths.selector=" among the launch
// arguments) of the install's product-info.json:
//   1. JetBrains Toolbox installs, ~/.local/share/JetBrains/Toolbox/apps/<app>/ (the app's
//      folder, as the Toolbox names it, and up to three folders below it);
//   2. snaps, /snap/<snap>/current;
//   3. unpacked archives, /opt/<folder> and one folder below it;
//   4. else the IDE's per-user folder, ~/.local/share/<vendor>/<selector> or
//      ~/.config/<vendor>/<selector> (the newest version), which the IDE makes when it first
//      runs: the selector is the folder's name.
// The IDE keeps its plug-ins directly in ~/.local/share/<vendor>/<selector> on Linux.
//
// Every place is taken relative to `Places`, so tests lay out fake installs under a folder.
#pragma once

#include <base_error/error.hpp>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace platform_editors {

struct Places {
  std::filesystem::path home;
  // The program search path (PATH), entries separated by ":".
  std::string path;
  // XDG_CONFIG_HOME, else ~/.config.
  std::filesystem::path config_home;
  // XDG_DATA_HOME, else ~/.local/share.
  std::filesystem::path data_home;
  // The system's folders (/usr, /opt, /snap, /var/lib/flatpak) are taken below it.
  std::filesystem::path system_root = "/";

  // The places of this process: HOME (when it is unset or empty, the home folder of the
  // user database's entry for this user; none when that has none either), PATH and the XDG
  // variables (relative values are ignored, as the XDG rules say).
  static std::optional<Places> from_environment();
};

struct CodeEditor {
  // What was found: the program on PATH, the package's folder, the snap's or flatpak's
  // program.
  std::filesystem::path application;
  // The editor's command-line tool.
  std::filesystem::path cli;
  // The folder whose "<settings folder>/User/settings.json" the editor reads.
  std::filesystem::path config_root;
};

// These lookups stand where macOS asks macos_utils::url::path_for_application for an
// application bundle by its identifier.

// The editor of the VS Code family that `bundle_identifier` and `cli_name` (its program's
// name on macOS, which tells Cursor and Cursor Nightly apart) name; none when it is not
// found or not known.
std::optional<CodeEditor> find_code_editor(std::string_view bundle_identifier,
                                           std::string_view cli_name, const Places& places);

// Why an install's product-info.json could not be read: the operating system's error, or
// the JSON reader's message for a file that is no description.
class DescriptionError final : public base_error::StdError {
 public:
  explicit DescriptionError(base_error::IoError io) : io_(std::move(io)) {}
  explicit DescriptionError(std::string invalid) : invalid_(std::move(invalid)) {}

  // The read's error; none for a file that was read but is no description.
  const std::optional<base_error::IoError>& io() const { return io_; }
  // The JSON reader's message (empty for a read error).
  const std::string& invalid() const { return invalid_; }
  std::string display() const override;
  const base_error::StdError* source() const override { return io_ ? &*io_ : nullptr; }

 private:
  std::optional<base_error::IoError> io_;
  std::string invalid_;
};

struct JetBrainsIde {
  // The install's folder (which holds product-info.json), or the per-user folder.
  std::filesystem::path application;
  // The per-user folder's name; none when the description names none; the error when the
  // description of an install that its folder's name identifies cannot be read.
  std::variant<std::optional<std::string>, DescriptionError> selector;
};

// The IDE that `bundle_identifier` names ("com.jetbrains.CLion", ...,
// "com.google.android.studio"); none when it is not found or not known.
std::optional<JetBrainsIde> find_jetbrains_ide(std::string_view bundle_identifier,
                                               const Places& places);

// "JetBrains", or "Google" for Android Studio.
std::string_view jetbrains_vendor(std::string_view bundle_identifier);

// The application that `bundle_identifier` names, where this machine has it: the application
// of the first installed editor of the VS Code family that carries the identifier (Cursor's
// nightly build carries the stable one's), else the JetBrains IDE's folder; none when none is
// installed or the identifier is not known.
std::optional<std::filesystem::path> path_for_application(std::string_view bundle_identifier,
                                                          const Places& places);

}  // namespace platform_editors
