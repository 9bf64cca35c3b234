// What the desktop socket asks of the platform layer: whether the process may follow other
// applications' windows and caret, the settings page that grants it, and the application
// bundle the process runs from.
#pragma once

#include <filesystem>
#include <optional>

namespace jov_desktop::platform {

// Whether the process is trusted to read other applications' windows and caret.
bool is_process_trusted();
// Opens the system's accessibility settings; whether the system took the request.
bool open_accessibility();
// The folder of the application bundle holding the running program, when there is one.
std::optional<std::filesystem::path> get_bundle_path();

}  // namespace jov_desktop::platform
