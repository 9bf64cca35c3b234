#include "jov_integrations/backup.hpp"

#include <sys/stat.h>

#include <base_error/result.hpp>

#include "jov_os_shim/utf8.hpp"
#include "jov_util/directories.hpp"

namespace jov_integrations::backup {

namespace fs = std::filesystem;
using jov_os_shim::IoError;
namespace utf8 = jov_os_shim::utf8;

base_error::Result<void, IoError> backup_file(const fs::path& file,
                                              const std::optional<fs::path>& backup_dir) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return {};
  if (!S_ISREG(st.st_mode)) {
    // Copying a FIFO would wait for a writer; a device may never end.
    return std::unexpected(
        IoError::custom(jov_os_shim::IoErrorKind::InvalidInput,
                        utf8::from_utf8_lossy(file.native()) + " is not a regular file"));
  }

  const std::string name = utf8::from_utf8_lossy(file.filename().native());
  if (name.empty() || name == "." || name == "..") {
    return std::unexpected(
        IoError::custom(jov_os_shim::IoErrorKind::InvalidInput, "path has no file name"));
  }
  fs::path folder;
  if (backup_dir) {
    folder = *backup_dir;
  } else {
    auto dir = jov_util::directories::utc_backup_dir();
    if (!dir)
      return std::unexpected(
          IoError::custom(jov_os_shim::IoErrorKind::NotFound, dir.error().display()));
    folder = std::move(*dir);
  }

  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(IoError::from_error_code(ec));
  const fs::path target = folder / name;
  fs::copy_file(file, target, fs::copy_options::overwrite_existing, ec);
  if (ec) return std::unexpected(IoError::from_error_code(ec));
  // The copy keeps the original's permission bits even when it replaced an older copy.
  if (::chmod(target.c_str(), st.st_mode & 07777) != 0)
    return std::unexpected(IoError::last_os_error());
  return {};
}

base_error::Result<void, IoError> backup_file_now(const fs::path& file) {
  auto dir = jov_util::directories::utc_backup_dir();
  return backup_file(file, dir ? std::optional<fs::path>(std::move(*dir)) : std::nullopt);
}

}  // namespace jov_integrations::backup
