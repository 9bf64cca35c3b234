// Application bundles and running applications on Linux, in place of the macOS workspace.
//
// A bundle is a folder "X.app" with "Contents/Info.plist" (any property-list encoding) naming
// its identifier (CFBundleIdentifier) and its program (CFBundleExecutable, in
// "Contents/MacOS"). A running application is a process whose executable, as the kernel
// reports it under /proc, is the program of a bundle. Processes are found by that path and
// never by name, since the callers send them signals.
#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace jov_integrations::applications {

struct BundleInfo {
  std::string identifier;
  std::string executable;
};

// The bundle's Info.plist; an error text when it cannot be read or names no identifier.
[[nodiscard]] std::expected<BundleInfo, std::string> read_bundle(
    const std::filesystem::path& bundle);

struct RunningApplication {
  std::optional<std::string> name;
  std::optional<std::string> bundle_identifier;
  std::optional<std::string> bundle_path;
  pid_t pid = 0;
};

// Every process that runs a bundle's program, oldest process id first.
std::vector<RunningApplication> running_applications();
// Those whose bundle identifier equals `bundle_identifier` byte for byte.
std::vector<RunningApplication> running_applications_matching(const std::string& bundle_identifier);

// Starts the bundle's program as a detached process (its own session, not waited for and
// never left a zombie); failures are not reported.
void launch_application(const std::filesystem::path& bundle);

// Applications are looked up in ~/Applications and then /Applications.
[[nodiscard]] std::optional<std::filesystem::path> path_for_application(
    const std::string& bundle_identifier);

}  // namespace jov_integrations::applications
