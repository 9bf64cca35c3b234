/*
 * Builds new content in a temporary file beside the target, syncs it and then puts it in place
 * under the target's name. Both writing calls get that file from filled_temp, which hands back the
 * path of a complete, closed file or an error. replace_file renames it over the target, while
 * create_file hard-links it so that an existing name wins. Replacing, the permission check and the
 * cleanup resolve a symbolic link first and so work in the real file's folder; creating does not.
 * No state is kept between calls.
 */
#include "jov_os_shim/atomic_file.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <optional>

#include "jov_os_shim/unique_fd.hpp"

namespace jov_os_shim::atomic_file {

namespace fs = std::filesystem;

namespace {

using Fd = UniqueFd;

// Shared by random_suffix, which draws from these characters, and remove_leftover_temporaries,
// which recognises them. A change here makes temporary files left by an earlier build
// unrecognisable to the cleanup.
constexpr char kSuffixDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
constexpr std::size_t kSuffixLength = 6;

std::string random_suffix() {
  std::uint8_t bytes[kSuffixLength];
  std::size_t got = 0;
  // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop
  // continues from what it already has.
  while (got < sizeof bytes) {
    const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n > 0) got += static_cast<std::size_t>(n);
  }
  std::string out;
  // Maps a byte to one of the 36 characters: 10 gives 'a', and 255 gives '3' because 255 % 36 is
  // 3.
  for (std::uint8_t b : bytes) out += kSuffixDigits[b % 36];
  return out;
}

// For a target "rc" this gives ".rc.tmp-". The cleanup matches on the same prefix, so both must
// keep using this function.
std::string unique_temp_prefix(const fs::path& target) {
  return "." + target.filename().native() + ".tmp-";
}

// A new temporary file beside `target`, made exclusively (never through a link, never an
// older file of the same name).
struct Temp {
  fs::path path;
  // A plain number that closes nothing by itself; filled_temp takes ownership of it.
  int fd = -1;
};

// O_EXCL makes open fail with EEXIST when the name is taken, even by a dangling link. Only that
// error is worth another round, with a new suffix or after another unlink of the fixed name;
// others, such as a missing folder, are returned at once.
Result<Temp, IoError> make_temp(const fs::path& target, const std::string& fixed_name,
                                mode_t mode) {
  const fs::path folder = target.parent_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path path =
        folder / (fixed_name.empty() ? unique_temp_prefix(target) + random_suffix() : fixed_name);
    if (!fixed_name.empty()) ::unlink(path.c_str());  // what a killed writer left
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0) return Temp{std::move(path), fd};
    if (errno != EEXIST) return std::unexpected(IoError::last_os_error());
  }
  return std::unexpected(
      IoError::custom(IoErrorKind::AlreadyExists, "no free temporary file name"));
}

Result<void, IoError> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // A write may be partial: if 4 of 10 bytes go out, the view shrinks to the remaining 6 and the
    // loop goes on.
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(IoError::last_os_error());
    }
    // A zero-byte result makes no progress, so without this check the loop could spin forever.
    if (n == 0)
      return std::unexpected(
          IoError::custom(IoErrorKind::WriteZero, "failed to write whole buffer"));
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Result<void, IoError> sync(int fd) {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return std::unexpected(IoError::last_os_error());
  }
  return {};
}

// Writes and syncs the temporary file; removes it on failure.
Result<Temp, IoError> filled_temp(const fs::path& target, std::string_view bytes,
                                  const std::string& fixed_name, mode_t mode,
                                  std::optional<mode_t> exact_mode) {
  auto temp = make_temp(target, fixed_name, mode);
  if (!temp) return temp;
  Fd fd(temp->fd);
  Result<void, IoError> ok = write_all(fd.get(), bytes);
  // open applies the umask but fchmod does not, so an existing 0664 file stays 0664 under umask
  // 022. It comes after the writing because Linux may clear set-user-ID and set-group-ID bits on a
  // write.
  if (ok && exact_mode && ::fchmod(fd.get(), *exact_mode) != 0)
    ok = std::unexpected(IoError::last_os_error());
  // The data must reach the disk before the caller renames the file; otherwise a power cut could
  // leave the new name on a file without its content.
  if (ok) ok = sync(fd.get());
  if (!ok) {
    ::unlink(temp->path.c_str());
    return std::unexpected(std::move(ok.error()));
  }
  // The descriptor closes when this function returns, so the result must not carry its number;
  // callers use the path alone.
  temp->fd = -1;
  return temp;
}

// Whether someone other than us may write into `folder`: its owner when that is not us, its
// group when that is not ours, or anyone.
bool others_may_write(const struct stat& folder) {
  if (folder.st_uid != ::geteuid() && (folder.st_mode & S_IWUSR) != 0) return true;
  if (folder.st_gid != ::getegid() && (folder.st_mode & S_IWGRP) != 0) return true;
  return (folder.st_mode & S_IWOTH) != 0;
}

// Only the first class that fits us counts, as in the kernel's own check: our own file with mode
// 0466 is refused although group and others may write it.
bool bits_allow_writing(const struct stat& file) {
  if (file.st_uid == ::geteuid()) return (file.st_mode & S_IWUSR) != 0;
  if (file.st_gid == ::getegid()) return (file.st_mode & S_IWGRP) != 0;
  return (file.st_mode & S_IWOTH) != 0;
}

}  // namespace

fs::path resolved_target(const fs::path& target) {
  struct stat st {};
  // A missing path or one that is no link is returned as given, relative or not; only links are
  // made canonical.
  if (::lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return target;
  std::error_code ec;
  fs::path resolved = fs::weakly_canonical(target, ec);
  return ec ? target : resolved;
}

Result<void, IoError> may_replace(const fs::path& target_path) {
  const fs::path target = resolved_target(target_path);
  struct stat file {};
  if (::stat(target.c_str(), &file) != 0)
    return {};  // a new file: creating it is checked by the system
  struct stat folder {};
  // A bare name such as "rc" has an empty parent path, which stat would reject, so the current
  // folder is used.
  const fs::path parent = target.parent_path().empty() ? fs::path(".") : target.parent_path();
  if (::stat(parent.c_str(), &folder) != 0) return std::unexpected(IoError::last_os_error());
  // Another user's 0666 file in a 1777 folder is refused here, although its own bits would let us
  // write it.
  const bool foreign = file.st_uid != ::geteuid() && others_may_write(folder);
  if (foreign || !bits_allow_writing(file)) return std::unexpected(IoError::from_errno(EACCES));
  return {};
}

Result<void, IoError> replace_file(const fs::path& target_path, std::string_view bytes,
                                   const ReplaceOptions& options) {
  const fs::path target = resolved_target(target_path);
  std::optional<mode_t> exact_mode;
  struct stat st {};
  // The mask drops the file type and keeps the permission bits, turning 0100604 into 0604. With no
  // existing file, exact_mode stays empty and create_mode less the umask stands.
  if (::stat(target.c_str(), &st) == 0) exact_mode = st.st_mode & 07777;
  auto temp = filled_temp(target, bytes, options.temp_name, options.create_mode, exact_mode);
  if (!temp) return std::unexpected(std::move(temp.error()));
  if (::rename(temp->path.c_str(), target.c_str()) != 0) {
    IoError error = IoError::last_os_error();
    ::unlink(temp->path.c_str());
    return std::unexpected(std::move(error));
  }
  return {};
}

// Call this while no writer with a unique name is at work on the target: a live temporary file has
// the same form as a leftover one.
std::size_t remove_leftover_temporaries(const fs::path& target_path) {
  const fs::path target = resolved_target(target_path);
  const std::string prefix = unique_temp_prefix(target);
  std::error_code ec;
  fs::directory_iterator it(target.parent_path().empty() ? fs::path(".") : target.parent_path(),
                            ec);
  if (ec) return 0;
  std::size_t removed = 0;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().native();
    // For the target "rc" only 14-character names pass, such as ".rc.tmp-a1b2c3": 8 for the prefix
    // and 6 for the suffix.
    if (name.size() != prefix.size() + kSuffixLength || !name.starts_with(prefix)) continue;
    if (name.find_first_not_of(kSuffixDigits, prefix.size()) != std::string::npos) continue;
    struct stat st {};
    // lstat looks at the entry itself, so a link with a matching name is skipped and not judged by
    // its target.
    if (::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid())
      continue;
    if (::unlink(it->path().c_str()) == 0) ++removed;
  }
  return removed;
}

Result<bool, IoError> create_file(const fs::path& target, std::string_view bytes, mode_t mode) {
  auto temp = filled_temp(target, bytes, {}, mode, std::nullopt);
  if (!temp) return std::unexpected(std::move(temp.error()));
  // link() fails when the name is taken, and never replaces what is there.
  const bool created = ::link(temp->path.c_str(), target.c_str()) == 0;
  // Saved at once because the unlink that follows may overwrite errno.
  const int link_errno = errno;
  ::unlink(temp->path.c_str());
  if (!created) {
    // Something at the path, even a dangling link, is a normal outcome and not an error.
    if (link_errno == EEXIST) return false;
    if (link_errno == EPERM || link_errno == EOPNOTSUPP || link_errno == ENOSYS) {
      // A file system without hard links: an exclusive create and a write, which a kill in
      // between can leave short.
      const int fd =
          ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
      if (fd < 0) {
        if (errno == EEXIST) return false;
        return std::unexpected(IoError::last_os_error());
      }
      Fd file(fd);
      if (auto ok = write_all(file.get(), bytes); !ok)
        return std::unexpected(std::move(ok.error()));
      return true;
    }
    return std::unexpected(IoError::from_errno(link_errno));
  }
  return true;
}

}  // namespace jov_os_shim::atomic_file
