// Application bundles and running applications on Linux, in place of the macOS workspace.
//
// A bundle is a folder "X.app" with "Contents/Info.plist" (any property-list encoding) naming
// its identifier (CFBundleIdentifier) and its program (CFBundleExecutable, in
// "Contents/MacOS"). A running application is a process whose executable, as the kernel
// reports it under /proc, is the program of a bundle. Processes are found by that path and
// never by name, since the callers send them signals.
#pragma once

#include <sys/types.h>

#include <base_error/error.hpp>
#include <base_error/result.hpp>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace jov_integrations::applications {

struct BundleInfo {
  std::string identifier;
  std::string executable;
};

// Why a bundle's Info.plist gave no bundle record.
class BundleError final : public base_error::StdError {
 public:
  enum class Kind { Unreadable, NoIdentifier };

  BundleError(Kind kind, std::filesystem::path bundle) : kind_(kind), bundle_(std::move(bundle)) {}

  Kind kind() const { return kind_; }
  // "Could not load bundle for URL <path>" or "Could find bundle identifier".
  std::string display() const override;

 private:
  Kind kind_;
  std::filesystem::path bundle_;
};

// The bundle's Info.plist; an error when it cannot be read or names no identifier.
base_error::Result<BundleInfo, BundleError> read_bundle(const std::filesystem::path& bundle);

// One running application: its name (the bundle's folder name without ".app"), its bundle's
// identifier and path, and its process.
struct MacOSApplication {
  std::optional<std::string> localized_name;
  std::optional<std::string> bundle_identifier;
  std::optional<std::string> bundle_path;
  std::int32_t process_identifier = 0;
};
using RunningApplication = MacOSApplication;

// Every process that runs a bundle's program, oldest process id first.
std::vector<RunningApplication> running_applications();
// Those whose bundle identifier equals `bundle_identifier` byte for byte.
std::vector<RunningApplication> running_applications_matching(const std::string& bundle_identifier);

// Starts the bundle's program as a detached process (its own session, not waited for and
// never left a zombie); failures are not reported.
void launch_application(const std::filesystem::path& bundle);

}  // namespace jov_integrations::applications
