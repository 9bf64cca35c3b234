// Small operating-system utilities: the terminal kind of an application, the accessibility
// settings, the system's version, and file icons as PNG bytes. (Running applications and
// application bundles are the integrations' jov_integrations/applications.hpp; URLs open
// through jov_util/open.hpp.)
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "jov_util/terminal.hpp"

namespace jov_platform {

// The terminal or editor behind an application key: the bundle-identifier table first, then
// the Linux desktop-file ids and window classes (compared without regard to case; any
// "jetbrains-..." class is the IntelliJ family).
std::optional<jov_util::terminal::Terminal> terminal_for_app(std::string_view key);

// Opens the desktop's accessibility settings ("gnome-control-center universal-access", found
// on PATH, started detached); false when there is no such program or it cannot be started.
bool open_accessibility();

struct OperatingSystemVersion {
  std::int64_t major = 0;
  std::int64_t minor = 0;
  std::int64_t patch = 0;
  bool operator==(const OperatingSystemVersion&) const = default;
  // The kernel's release ("6.1.0-18-amd64" gives 6, 1, 0).
  static OperatingSystemVersion get();
  static OperatingSystemVersion parse(std::string_view release);
};

// Icons as 32-pixel PNG bytes from the icon theme, by file type (an extension such as "pdf",
// or a content type) or by path. Call on the main thread (the icon theme is GTK's).
std::optional<std::vector<std::uint8_t>> png_for_name(std::string_view file_type);
std::optional<std::vector<std::uint8_t>> png_for_path(const std::filesystem::path& path);
// The extension of the path's last component: none for "Makefile", ".profile", "." and "..".
std::optional<std::string> extension_of(const std::filesystem::path& path);

}  // namespace jov_platform
