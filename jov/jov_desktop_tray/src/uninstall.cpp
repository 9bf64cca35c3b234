// The menu's uninstall: the whole product removed without a question, then the end of the
// process.
#include "jov_install/uninstall.hpp"

#include <unistd.h>

#include "jov_desktop/tray.hpp"
#include "jov_log/logging.hpp"
#include "platform_async/blocking_pool.hpp"

namespace jov_desktop::tray {

void exit_process(int code) {
  jov_log::stop_outputs();
  ::_exit(code);
}

boost::asio::awaitable<void> uninstall(UninstallServices services) {
  auto ctx = jov_os_shim::Context::real();
  // Files and child processes: on the blocking pool. The outcome is never shown; the
  // sequence's own log lines are its record.
  auto job = platform_async::spawn_blocking([&services, ctx]() -> jov_install::Result<void> {
    if (services.uninstall) return services.uninstall(ctx);
    return jov_install::common::uninstall(jov_install::ComponentFlags::ALL, ctx);
  });
  (void)co_await job.join();
  if (services.exit_process) {
    services.exit_process(0);
  } else {
    exit_process(0);
  }
}

}  // namespace jov_desktop::tray
