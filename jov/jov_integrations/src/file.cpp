#include "jov_integrations/file.hpp"

#include <unistd.h>

#include <cerrno>

#include "jov_log/log.hpp"
#include "jov_os_shim/atomic_file.hpp"
#include "jov_os_shim/fs.hpp"

namespace jov_integrations::file {

namespace fs = std::filesystem;
namespace atomic_file = jov_os_shim::atomic_file;
using jov_os_shim::IoError;
using jov_os_shim::IoErrorKind;
using jov_os_shim::fs::Fs;

std::string FileIntegration::describe() const { return "file " + error::path_text(path_); }

Result<void> FileIntegration::is_installed() const {
  std::optional<Error> denied;
  for (fs::path folder = path_.parent_path(); !folder.empty();) {
    if (::access(folder.c_str(), R_OK | W_OK | X_OK) == 0) break;
    denied = Error::permission_denied(folder, IoError::last_os_error());
    fs::path parent = folder.parent_path();
    if (parent == folder) break;
    folder = std::move(parent);
  }
  if (denied) return std::unexpected(std::move(*denied));

  auto text = Fs::real().read_to_string(path_);
  if (!text) {
    if (text.error().kind() == IoErrorKind::NotFound)
      return std::unexpected(Error::file_does_not_exist(path_));
    return std::unexpected(error::from_io(std::move(text.error()), path_));
  }
  if (*text == contents_) return {};
  return std::unexpected(
      Error::improper_installation(error::path_text(path_) + " should contain:\n" + contents_));
}

Result<void> FileIntegration::install() const {
  if (is_installed()) return {};
  const fs::path folder = path_.parent_path();
  if (folder.empty())
    return std::unexpected(Error::custom("Could not get integration file directory"));
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) {
    fs::create_directories(folder, ec);
    if (ec) return std::unexpected(error::from_io(IoError::from_error_code(ec), folder));
  }
  JOV_LOG_DEBUG("jov_integrations::file", "Writing file integrations",
                jov_log::debug_field("path", error::path_text(path_)));
  auto written = atomic_file::replace_file(path_, contents_,
                                           {.create_mode = mode_.value_or(0666), .temp_name = {}});
  if (!written) return std::unexpected(error::from_io(std::move(written.error()), path_));
  return {};
}

Result<void> FileIntegration::uninstall() const {
  if (::unlink(path_.c_str()) == 0 || errno == ENOENT) return {};
  return std::unexpected(error::from_io(IoError::last_os_error(), path_));
}

}  // namespace jov_integrations::file
