// Stand-in for the updater: every update finds nothing to do.
#include "jov_desktop/standins/installer.hpp"

#include "jov_log/log.hpp"

namespace jov_install {

boost::asio::awaitable<std::expected<bool, Error>> update(std::optional<ProgressCallback> on_progress,
                                                          jov_os_shim::Context, UpdateOptions) {
  auto [sender, receiver] = platform_async::unbounded_channel<UpdateStatus>();
  if (on_progress) (*on_progress)(std::move(receiver));
  jov_log::info("jov_install", "The updater is not available yet: nothing to update");
  co_return false;
}

}  // namespace jov_install
