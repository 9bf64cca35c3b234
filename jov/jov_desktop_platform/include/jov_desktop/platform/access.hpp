// What the desktop socket asks of the platform layer: whether the process may follow other
// applications' windows and caret, the settings page that grants it, and the application
// bundle the process runs from.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace jov_desktop::platform {

// Whether the process is trusted to read other applications' windows and caret.
bool is_process_trusted();
// Opens the system's accessibility settings; whether the system took the request.
bool open_accessibility();
// The folder of the application bundle holding the running program ("Orvane Yelm.app", the
// program being its Contents/MacOS/yelm_desktop), when there is one.
std::optional<std::filesystem::path> get_bundle_path();
// An executable of the bundle: its Contents/MacOS folder joined with `name` (an absolute
// name replaces the path), when something is there (links followed); none without a bundle.
// The install steps find the bundle's executables by the same rule
// (`jov_util::bundle_executable`).
std::optional<std::filesystem::path> get_bundle_path_for_executable(std::string_view name);

}  // namespace jov_desktop::platform
