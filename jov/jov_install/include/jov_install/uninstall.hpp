// Removing the product: its integrations, command-line binaries, input method and the
// desktop application with everything it placed in other programs' files.
//
// Best-effort: a failed removal is logged (or skipped silently) and the next one runs; only
// a failure to build the SSH integration, a shell integration's failure, a missing local
// binary folder and an input-method failure other than "Could not list input sources" end
// the sequence early. Edits of other programs' configurations (Hyper, kitty) write the new
// text to a temporary file beside the file a link leads to and rename it over that file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>

#include "jov_install/error.hpp"
#include "jov_os_shim/context.hpp"

namespace jov_install {

struct ComponentFlags {
  static constexpr uint32_t BINARIES = 2;
  static constexpr uint32_t SSH = 4;
  static constexpr uint32_t DESKTOP_APP = 8;
  static constexpr uint32_t INPUT_METHOD = 16;
  // What both callers pass: all seven low bits.
  static constexpr uint32_t ALL = 127;
};

struct UninstallHooks {
  // Ends every running desktop process (default: `killall yelm_desktop`, its status ignored).
  std::function<void()> quit_desktop;
};

namespace common {
[[nodiscard]] Result<void> uninstall(uint32_t components, const jov_os_shim::Context& ctx,
                                     const UninstallHooks& hooks = {});
}  // namespace common

// The desktop application's own removal. (The namespace keeps the product's module name.)
namespace macos {

// Launch agents (on Linux also the autostart link and the application entry with its icon),
// terminal and editor integrations, the data folder (all but "state.json", reduced to its
// "anonymousId", and "credentials.json"), the installation (on Linux the AppImage or the
// "Orvane Yelm.app" folder the program runs from, never a system package's files; elsewhere
// the application bundle), the link left in place of the previous data folder. Always
// succeeds.
[[nodiscard]] Result<void> uninstall_desktop(const jov_os_shim::Context& ctx);

// The iTerm2 scripts, the editor extension folders, and the product's entries in the Hyper
// and kitty configurations. Never fails.
void uninstall_terminal_integrations();

// Deletes the entries of `dir` whose UTF-8 names begin with `prefix`, unless `keep` holds for
// the name: files and links are unlinked, folders removed with their contents.
void remove_in_dir_with_prefix_unless(const std::filesystem::path& dir, std::string_view prefix,
                                      const std::function<bool(std::string_view)>& keep);

}  // namespace macos

}  // namespace jov_install
