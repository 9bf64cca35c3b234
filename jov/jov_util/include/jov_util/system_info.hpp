// Facts about the machine and the running program: the operating-system version, a stable
// machine id, the running executable and the application bundle around it.
//
// The version and the machine id are computed once per process on first use; a failure is
// remembered as an absent value, never reported as an error. The parsers of the macOS tool
// outputs are kept as pure functions so that they stay tested on Linux.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "jov_util/error.hpp"

namespace jov_util::system_info {

struct MacOsVersion {
  int32_t major = 0;
  int32_t minor = 0;
  std::optional<int32_t> patch;
  std::string build;
  bool operator==(const MacOsVersion&) const = default;
};

// Names from /etc/os-release.
struct LinuxOsRelease {
  std::optional<std::string> pretty_name;
  std::optional<std::string> name;
  bool operator==(const LinuxOsRelease&) const = default;
};

struct LinuxVersion {
  std::string kernel_version;
  std::optional<LinuxOsRelease> os_release;
  bool operator==(const LinuxVersion&) const = default;
};

struct WindowsVersion {
  std::string name;
  std::string build;
  bool operator==(const WindowsVersion&) const = default;
};

struct FreeBsdVersion {
  std::string version;
  bool operator==(const FreeBsdVersion&) const = default;
};

class OSVersion {
 public:
  using Form = std::variant<MacOsVersion, LinuxVersion, WindowsVersion, FreeBsdVersion>;
  OSVersion(Form form) : form_(std::move(form)) {}  // NOLINT(google-explicit-constructor)
  const Form& form() const { return form_; }
  // "macOS 13.0.0 (22A380)", "Linux 6.1.0-13-amd64 - Debian GNU/Linux 12 (bookworm)", ...
  std::string display() const;
  bool operator==(const OSVersion&) const = default;

 private:
  Form form_;
};

// The cached version of this machine (Linux: kernel release plus the distribution's name).
const std::optional<OSVersion>& os_version();

// True when the process runs inside the maker's browser-based shell (TAZU_EXECUTION_ENV,
// see jov_os_shim::Env::in_mirrowen). Read from the environment once, on the first call from
// any thread; a later change of the environment is not seen.
bool in_mirrowen();
// The platform id text: on Linux the trimmed /etc/machine-id (else /var/lib/dbus/machine-id).
[[nodiscard]] Result<std::string> raw_system_id();
// SHA-256 of the platform id as 64 lower-case hex digits, cached; absent when there is none.
const std::optional<std::string>& get_system_id();

// The two caches as process-wide cells, filled on first use like the functions above that
// read them: `*os_version::OS_VERSION` and `*SYSTEM_ID`.
struct os_version {
  struct Cell {
    const std::optional<OSVersion>& get() const;
    const std::optional<OSVersion>& operator*() const { return get(); }
    const std::optional<OSVersion>* operator->() const { return &get(); }
  };
  static constexpr Cell OS_VERSION{};
};
struct SystemIdCell {
  const std::optional<std::string>& get() const;
  const std::optional<std::string>& operator*() const { return get(); }
  const std::optional<std::string>* operator->() const { return &get(); }
};
inline constexpr SystemIdCell SYSTEM_ID{};

// Parsers of the macOS tools' output.
std::optional<OSVersion> parse_sw_vers(std::string_view output);
// The IOPlatformUUID of `ioreg -rd1 -c IOPlatformExpertDevice` output, or HwidNotFound.
[[nodiscard]] Result<std::string> parse_ioreg_platform_uuid(std::string_view output);
// The contents of a machine-id file, trimmed; HwidNotFound when empty.
[[nodiscard]] Result<std::string> parse_machine_id(std::string_view contents);
// PRETTY_NAME and NAME of os-release text; none when it names neither.
std::optional<LinuxOsRelease> parse_os_release(std::string_view contents);
// The machine id derived from a platform id.
std::string system_id_from_raw(std::string_view raw_id);

}  // namespace jov_util::system_info

namespace jov_util {

// The canonical path of the running executable.
[[nodiscard]] Result<std::filesystem::path> current_exe_origin();
// The application bundle the executable runs from, or /Applications/Orvane Yelm.app.
std::filesystem::path app_bundle_path();
// The rule behind `app_bundle_path`, for a given executable path.
std::filesystem::path app_bundle_path_for(const std::filesystem::path& executable);
// The "Orvane Yelm.app" folder that holds `executable` as Contents/MacOS/<name>, or none.
std::optional<std::filesystem::path> bundle_holding(const std::filesystem::path& executable);
// An executable of a bundle: its Contents/MacOS folder joined with `name` (an absolute name
// replaces the path), when something is there (links followed); none without a bundle.
std::optional<std::filesystem::path> bundle_executable(
    const std::optional<std::filesystem::path>& bundle, std::string_view name);

}  // namespace jov_util
