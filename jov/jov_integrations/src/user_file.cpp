#include "user_file.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <string>

#include "jov_os_shim/atomic_file.hpp"
#include "jov_os_shim/regular_file.hpp"
#include "jov_os_shim/utf8.hpp"

namespace jov_integrations::detail {

namespace fs = std::filesystem;
using jov_os_shim::IoError;
using jov_os_shim::IoErrorKind;

namespace {

// Whether someone other than us may write into `folder`: its owner when that is not us, its
// group when that is not ours, or anyone.
bool others_may_write(const struct stat& folder) {
  if (folder.st_uid != ::geteuid() && (folder.st_mode & S_IWUSR) != 0) return true;
  if (folder.st_gid != ::getegid() && (folder.st_mode & S_IWGRP) != 0) return true;
  return (folder.st_mode & S_IWOTH) != 0;
}

// Whether the permission bits let us write `file`. Deliberately by the bits alone: a file the
// user made read-only stays read-only for us even where privileges would override them.
bool bits_allow_writing(const struct stat& file) {
  if (file.st_uid == ::geteuid()) return (file.st_mode & S_IWUSR) != 0;
  if (file.st_gid == ::getegid()) return (file.st_mode & S_IWGRP) != 0;
  return (file.st_mode & S_IWOTH) != 0;
}

}  // namespace

std::expected<void, IoError> replace_file(const fs::path& target, std::string_view bytes, mode_t create_mode) {
  jov_os_shim::atomic_file::ReplaceOptions options;
  options.create_mode = create_mode;
  return jov_os_shim::atomic_file::replace_file(target, bytes, options);
}

std::expected<void, IoError> may_replace(const fs::path& target_path) {
  const fs::path target = jov_os_shim::atomic_file::resolved_target(target_path);
  struct stat file {};
  if (::stat(target.c_str(), &file) != 0) return {};  // a new file: creating it is checked by the system
  struct stat folder {};
  const fs::path parent = target.parent_path().empty() ? fs::path(".") : target.parent_path();
  if (::stat(parent.c_str(), &folder) != 0) return std::unexpected(IoError::last_os_error());
  const bool foreign = file.st_uid != ::geteuid() && others_may_write(folder);
  if (foreign || !bits_allow_writing(file)) return std::unexpected(IoError::from_errno(EACCES));
  return {};
}

std::expected<std::string, IoError> read_text(const fs::path& file) {
  auto text = jov_os_shim::regular_file::read_regular(file, std::numeric_limits<std::size_t>::max());
  if (!text) return text;
  if (!jov_os_shim::utf8::is_valid(*text)) {
    return std::unexpected(IoError::custom(IoErrorKind::InvalidData, "stream did not contain valid UTF-8"));
  }
  return text;
}

bool exists(const fs::path& p) {
  if (p.native().find('\0') != std::string::npos) return false;
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

}  // namespace jov_integrations::detail
