// The one place that names the product's folders, files and local sockets.
//
// Every operation only composes a path: none creates, tests or removes anything on disk and
// none caches, so each call reads the environment (and the clock, for the backup folder)
// again. Callers create the folders they need. Operations without a context read the real
// process environment; the `_ctx` forms and the others taking a context read it through that
// context, so they can be pointed at a fake system.
#pragma once

#include <base_error/result.hpp>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "jov_os_shim/context.hpp"
#include "jov_os_shim/error.hpp"
#include "jov_os_shim/utf8.hpp"

namespace jov_util::directories {

using std::filesystem::path;

// The error of every path lookup.
class DirectoryError : public jov_os_shim::StdError {
 public:
  enum class Kind {
    NoHomeDirectory,
    NoRuntimeDirectory,
    NonAbsolutePath,
    UnsupportedOs,
    Io,
    TimeFormat,
    Utf8FromPath,
    Utf8FromPathBuf,
    FromVecWithNul,
    IntoString,
    YelmParentNotSet,
    NotAppImage,
  };

  static DirectoryError no_home_directory() { return DirectoryError(Kind::NoHomeDirectory); }
  static DirectoryError no_runtime_directory() { return DirectoryError(Kind::NoRuntimeDirectory); }
  static DirectoryError non_absolute_path(path p);
  static DirectoryError unsupported_os(jov_os_shim::platform::Os os);
  static DirectoryError io(jov_os_shim::IoError error);
  // A failure to format the clock; `cause` is its own cause (an I/O error), when it has one.
  static DirectoryError time_format(std::string text,
                                    std::optional<jov_os_shim::IoError> cause = std::nullopt);
  static DirectoryError utf8_from_path() { return DirectoryError(Kind::Utf8FromPath); }
  static DirectoryError utf8_from_path_buf(path p);
  // Bytes that do not form one NUL-terminated string: `nul_position` is the first interior NUL,
  // or none when no NUL ends the bytes.
  static DirectoryError from_vec_with_nul(std::vector<uint8_t> bytes,
                                          std::optional<size_t> nul_position);
  static DirectoryError into_string(std::vector<uint8_t> bytes, jov_os_shim::utf8::Utf8Error e);
  static DirectoryError yelm_parent_not_set() { return DirectoryError(Kind::YelmParentNotSet); }
  static DirectoryError not_app_image() { return DirectoryError(Kind::NotAppImage); }

  Kind kind() const { return kind_; }
  std::string_view variant_name() const;
  // The path of NonAbsolutePath and Utf8FromPathBuf.
  const path& carried_path() const { return path_; }
  // The I/O error of Io.
  const jov_os_shim::IoError* io_error() const;

  std::string display() const override;
  std::string debug() const override;
  const jov_os_shim::StdError* source() const override { return source_.get(); }

 private:
  explicit DirectoryError(Kind kind) : kind_(kind) {}

  Kind kind_;
  path path_;
  jov_os_shim::platform::Os os_ = jov_os_shim::platform::Os::Mac;
  std::string text_;
  std::vector<uint8_t> bytes_;
  std::optional<size_t> nul_position_;
  std::shared_ptr<const jov_os_shim::StdError> source_;
};

template <typename T>
using Result = base_error::Result<T, DirectoryError>;

// The home folder: "HOME" when set and not empty, else the user database's entry of the real
// user id.
[[nodiscard]] Result<path> home_dir();

[[nodiscard]] Result<path> home_local_bin();
// home / "Library/Application Support" (no product folder).
[[nodiscard]] Result<path> config_dir();
[[nodiscard]] Result<path> jov_data_dir();
[[nodiscard]] Result<path> old_jov_data_dir();
// The per-user runtime folder: "XDG_RUNTIME_DIR" when set and not empty, else "TMPDIR" when
// set (even to the empty text), else NoRuntimeDirectory.
[[nodiscard]] Result<path> runtime_dir();
[[nodiscard]] Result<path> logs_dir();
[[nodiscard]] Result<path> desktop_socket_path();
[[nodiscard]] Result<path> local_remote_socket_path();
[[nodiscard]] Result<path> jovterm_socket_path(std::string_view session_id);
// home / ".orvane-yelm.dotfiles.bak" / the current UTC time as YYYY-MM-DD_HH-MM-SS.
[[nodiscard]] Result<path> utc_backup_dir();
// home / ".orvane-yelm.dotfiles.bak", guaranteed to be UTF-8 text.
[[nodiscard]] Result<std::string> backups_dir_utf8();
[[nodiscard]] Result<path> durnhold_cookie_path();

[[nodiscard]] Result<path> home_dir_ctx(const jov_os_shim::Context& ctx);
[[nodiscard]] Result<path> update_lock_path(const jov_os_shim::Context& ctx);
[[nodiscard]] Result<path> resources_path_ctx(const jov_os_shim::Context& ctx);
[[nodiscard]] Result<path> themes_dir(const jov_os_shim::Context& ctx);
[[nodiscard]] Result<path> bundle_metadata_path(const jov_os_shim::Context& ctx);

// The macOS runtime-folder rule, kept as pure functions so it stays tested on Linux.
// `buffer` is what the per-user temporary-directory query filled (its size counts the NUL).
[[nodiscard]] Result<path> path_from_confstr_buffer(std::span<const uint8_t> buffer);
// TMPDIR wins when set (any value), but the system answer is checked and its error reported
// even then.
[[nodiscard]] Result<path> runtime_dir_macos(const std::optional<std::string>& tmpdir,
                                             std::span<const uint8_t> confstr_buffer);

// The folder name of a backup taken at `unix_seconds` (UTC), e.g. 2024-03-05_07-08-09.
[[nodiscard]] Result<std::string> backup_folder_name(int64_t unix_seconds);

}  // namespace jov_util::directories
