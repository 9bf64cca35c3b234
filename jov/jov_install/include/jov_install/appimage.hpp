// Installing one release package over the running AppImage (the file named by APPIMAGE).
//
// In order: a private work folder "yelm-downloadXXXXXX" (0700) in the temporary folder; the
// download, hashed as it arrives and compared with the promised SHA-256 as text; the payload
// listed and unpacked by unsquashfs into the work folder (a member path that is absolute or
// holds "." or ".." fails the update before anything is unpacked); the payload must hold
// exactly one desktop entry at its top (its one bundle); the running installation must have
// its command-line tool (the "yelm" beside the running program); the new AppImage is copied
// beside the running one and the two are exchanged with renameat2(RENAME_EXCHANGE), so the path
// always names a whole AppImage; when that fails and the caller allows it, the exchange is retried
// with administrator rights: pkexec runs the installed command-line tool (the "yelm" beside
// the running program) with "_ swap-files <source> <destination>", whose standard output must
// be UTF-8 and read "success" (an answer that is no UTF-8 fails with Io); then the new
// version's tool, from the unpacked update ("usr/bin/yelm" or the package's cli_path), is
// started detached with "_ finish-update" (and "--relaunch-dashboard" when asked) to finish the
// update and relaunch, and the process ends. Every failure removes the work folder and any
// copy beside.
#pragma once

#include <base_error/result.hpp>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "jov_install/error.hpp"
#include "jov_install/index.hpp"
#include "jov_install/status.hpp"
#include "jov_os_shim/context.hpp"

namespace jov_install::appimage {

struct Hooks {
  // Ends the process once the new AppImage is started. Default: flush, _exit(0). When it
  // returns (tests), the update returns success.
  std::function<void()> end_process;
  // Where the work folder is made (default: the system's temporary folder).
  std::optional<std::filesystem::path> temp_dir;
};

[[nodiscard]] Result<void> update(const jov_os_shim::Context& ctx,
                                  const index::UpdatePackage& package, StatusSender tx,
                                  bool interactive, bool relaunch_dashboard,
                                  const Hooks& hooks = {});

// The exchange of the new file at `source` with `destination` (both must exist, on one file
// system). Fails with UpdateFailed: the permission text for EACCES/EPERM, else
// "Failed to swap app bundle: {}".
[[nodiscard]] Result<void> install(const std::filesystem::path& source,
                                   const std::filesystem::path& destination);

// Where the squashfs payload of an AppImage starts: the end of its ELF runtime (section header
// table last), or 0 for a file that is no ELF file.
[[nodiscard]] Result<uint64_t> payload_offset(const std::filesystem::path& image);

// A line of a payload listing that is neither the root nor a clean path beneath it.
struct ListingError final : base_error::StdError {
  explicit ListingError(std::string line) : line(std::move(line)) {}

  std::string line;
  // The line as listed.
  std::string display() const override { return line; }
};

// Checks an `unsquashfs -d <root> -ls` listing: every line is <root> or <root>/<relative path>
// without empty, "." or ".." components. The error names the first bad line.
base_error::Result<void, ListingError> check_listing(std::string_view listing,
                                                     std::string_view root);

// The text after the last "/" of a URL path that starts with "/"; else "Orvane Yelm.app".
std::string image_file_name(std::string_view url_path);

}  // namespace jov_install::appimage
