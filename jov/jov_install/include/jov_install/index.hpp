// The release index (index.json, one file for every channel) and the choice of the next
// version for this installation.
//
// The reader is strict: a key the record defines given twice is an error, a required key that
// is missing is named (the first missing in table order), integers are JSON integers from 0 to
// 2^64 - 1 (no sign, fraction or exponent), and an enumerated field takes its text literally
// from between the quotes (an escape sequence in it is refused). Unknown keys and unknown
// enumeration texts are never errors: the latter become the other case holding the text.
// Every error carries the line and column where it was found.
//
// The staged rollout gives each machine a threshold 0..254: SipHash-1-3 (keys 0) of the
// machine id, 0xFF, the running version, 0xFF, modulo 255. A version's window [start, end]
// (Unix seconds) gives a remote threshold growing from 0 to 255; the machine takes the version
// once the remote threshold reaches its own.
#pragma once

#include <base_error/result.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "jov_install/error.hpp"
#include "jov_install/semver.hpp"
#include "jov_install/url.hpp"
#include "jov_os_shim/context.hpp"
#include "jov_util/manifest.hpp"

namespace jov_install::index {

using jov_util::manifest::FileType;
using jov_util::manifest::Os;
using jov_util::manifest::TargetTriple;
using jov_util::manifest::Variant;

class PackageArchitecture {
 public:
  enum class Kind { X86_64, Aarch64, Universal, Other };
  PackageArchitecture(Kind kind) : kind_(kind) {}  // NOLINT(google-explicit-constructor)
  static PackageArchitecture other(std::string text) {
    PackageArchitecture a(Kind::Other);
    a.other_ = std::move(text);
    return a;
  }
  Kind kind() const { return kind_; }
  std::string_view text() const;
  bool operator==(const PackageArchitecture&) const = default;

 private:
  Kind kind_;
  std::string other_;
};

struct Rollout {
  uint64_t start = 0;
  uint64_t end = 0;
  bool operator==(const Rollout&) const = default;
};

struct Support {
  PackageArchitecture architecture = PackageArchitecture::Kind::X86_64;
  Variant variant = Variant::Kind::Full;
  std::optional<TargetTriple> target_triple;
  std::optional<Os> os;
  std::optional<FileType> file_type;
  bool operator==(const Support&) const = default;
};

struct Package {
  PackageArchitecture architecture = PackageArchitecture::Kind::X86_64;
  Variant variant = Variant::Kind::Full;
  std::optional<TargetTriple> target_triple;
  std::optional<Os> os;
  std::optional<FileType> file_type;
  std::string download;
  std::string sha256;
  uint64_t size = 0;
  std::optional<std::string> cli_path;
  bool operator==(const Package&) const = default;
};

struct RemoteVersion {
  semver::Version version;
  std::optional<Rollout> rollout;
  std::vector<Package> packages;
};

struct Index {
  std::vector<Support> supported;
  std::vector<RemoteVersion> versions;
};

// The update chosen for this installation.
struct UpdatePackage {
  semver::Version version;
  Url download_url;
  std::string sha256;
  uint64_t size = 0;
  std::optional<std::string> cli_path;

  // UpdatePackage { version: 1.13.0, download_url: "https://...", sha256: "...", size: 5,
  // cli_path: None }
  std::string debug() const;
};

// A reading error of the index: "missing field `end` at line 3 column 5".
class ReadError final : public jov_os_shim::StdError {
 public:
  ReadError(std::string message, size_t line, size_t column)
      : message_(std::move(message)), line_(line), column_(column) {}
  const std::string& message() const { return message_; }
  size_t line() const { return line_; }
  size_t column() const { return column_; }
  std::string display() const override;

 private:
  std::string message_;
  size_t line_;
  size_t column_;
};

[[nodiscard]] base_error::Result<Index, ReadError> read_index(std::string_view json);

// What the choice needs to know of the running build.
struct SystemFacts {
  TargetTriple target_triple = TargetTriple::Kind::UniversalAppleDarwin;
  Variant variant = Variant::Kind::Full;
  std::optional<FileType> file_type;  // none when the packaging is unknown
  std::string current_version;
};

// The system threshold 0..254 of a machine id for a running version.
uint8_t system_threshold(std::string_view machine_id, std::string_view current_version);
// The remote threshold 0..255 of a window at `now`, for start <= now <= end.
uint8_t remote_threshold(const Rollout& window, uint64_t now);

// The choice with every outside fact given: the machine id (none when it cannot be read), the
// wall clock in Unix seconds (none when it reads before the epoch) and the release base URL.
[[nodiscard]] Result<std::optional<UpdatePackage>> find_next_version_with(
    const Index& index, const SystemFacts& facts, bool ignore_rollout,
    const std::optional<std::string>& machine_id, std::optional<uint64_t> now,
    const base_error::Result<Url, HttpError>& release_url);

// The choice on this machine: its machine id, the system clock and the release base URL.
[[nodiscard]] Result<std::optional<UpdatePackage>> find_next_version(const Index& index,
                                                                     const SystemFacts& facts,
                                                                     bool ignore_rollout);

// The installation's packaging: "dmg" on macOS, "tarZst" for a minimal Linux build, else the
// "packaged_as" of the bundle metadata (Linux, full build).
[[nodiscard]] Result<FileType> get_file_type(const jov_os_shim::Context& ctx,
                                             const Variant& variant);

// "Dmg", "AppImage", "Other(\"x\")".
std::string file_type_debug(const FileType& type);

// The wall clock in whole Unix seconds; none before the epoch.
std::optional<uint64_t> unix_now();

}  // namespace jov_install::index
