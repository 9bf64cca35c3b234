// Stand-in for the install steps and the tray menu.
#include <system_error>

#include "jov_desktop/standins/install_tray.hpp"
#include "jov_log/log.hpp"

namespace jov_desktop {

namespace install {

// Completes as soon as it is awaited: it logs the flag and touches nothing.
boost::asio::awaitable<void> run_install(jov_os_shim::Context, bool ignore_immediate_update) {
  JOV_LOG_DEBUG("jov_desktop::install", "Install steps are not available yet",
                 jov_log::field("ignore_immediate_update", ignore_immediate_update));
  // The body awaits nothing, so this statement is what makes the function a coroutine.
  co_return;
}

std::expected<void, jov_os_shim::IoError> symlink(const std::filesystem::path& target,
                                                  const std::filesystem::path& link) {
  std::error_code ec;
  // symlink_status examines the link itself, so a dangling link is found and replaced too. A plain
  // file or folder at that path is kept, and the creation below then returns the error.
  if (std::filesystem::is_symlink(std::filesystem::symlink_status(link, ec))) {
    auto current = std::filesystem::read_symlink(link, ec);
    if (!ec && current == target) return {};
    // Reached when the link points elsewhere or could not be read.
    std::filesystem::remove(link, ec);
    if (ec) return std::unexpected(jov_os_shim::IoError::from_errno(ec.value()));
  }
  std::filesystem::create_directory_symlink(target, link, ec);
  if (ec) return std::unexpected(jov_os_shim::IoError::from_errno(ec.value()));
  return {};
}

}  // namespace install


}  // namespace jov_desktop
