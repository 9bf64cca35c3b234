// Small operating-system utilities: the terminal kind of an application, the running
// processes, launching by URI, the system's version, and file icons as PNG bytes.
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

// One running process of the user, from /proc.
struct RunningApplication {
  std::optional<std::string> localized_name;  // the command name
  std::optional<std::string> bundle_identifier;  // not known from /proc
  std::optional<std::string> bundle_path;  // the executable's path
  std::int32_t process_identifier = 0;
  bool operator==(const RunningApplication&) const = default;
};
// The processes of this user, by process id; `proc` is the process folder (tests).
std::vector<RunningApplication> running_applications(const std::filesystem::path& proc = "/proc");
// Those whose executable's file name equals `name` exactly.
std::vector<RunningApplication> running_applications_matching(std::string_view name,
                                                              const std::filesystem::path& proc = "/proc");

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
