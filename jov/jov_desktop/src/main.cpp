// yelm_desktop: the desktop companion process. Start-up runs here in its fixed order; each
// step lives in its own module.
#include "cli.hpp"
#include "jov_log/log.hpp"
#include "platform_async/runtime.hpp"
#include "remote_hooks.hpp"
#include "startup.hpp"

int main(int argc, char** argv) {
  jov_desktop::block_stop_signals();

  auto parsed = jov_desktop::cli::parse(argc, argv);
  if (parsed.exit_status) return *parsed.exit_status;
  const jov_desktop::cli::Cli& cli = parsed.cli;

  // Held for the life of the process; released on the way out, which flushes the log.
  jov_log::LogGuard log_guard = jov_desktop::start_logging_or_exit();
  jov_log::info("jov_desktop", "Starting", jov_log::field("no_dashboard", cli.no_dashboard),
                jov_log::field("log_level", jov_log::get_log_level()));

  // One worker per core and the blocking pool; stopped after the stop signal.
  platform_async::Runtime runtime;
  jov_desktop::start_remote_hook_server(runtime);

  // Further servers and the event loop start here as they are built.

  return jov_desktop::wait_for_stop_signal();
}
