#include "startup.hpp"

#include <signal.h>

#include <cstdio>
#include <cstdlib>

#include "jov_log/log.hpp"
#include "jov_util/directories.hpp"

namespace jov_desktop {

namespace {
constexpr std::string_view kTarget = "jov_desktop";

sigset_t stop_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

[[noreturn]] void fatal(const char* message, const jov_os_shim::StdError& error) {
  std::fprintf(stderr, "%s: %s\n", message, jov_os_shim::error_chain(error).c_str());
  std::exit(1);
}
}  // namespace

void block_stop_signals() {
  sigset_t set = stop_signals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

jov_log::LogGuard start_logging_or_exit() {
  auto logs = jov_util::directories::logs_dir();
  if (!logs) fatal("home dir must be set", logs.error());
  auto guard = jov_log::start_logging(*logs / "jov_desktop.log");
  if (!guard) fatal("Failed to init logging", guard.error());
  return std::move(*guard);
}

int wait_for_stop_signal() {
  sigset_t set = stop_signals();
  int signal = 0;
  while (sigwait(&set, &signal) != 0) {
  }
  jov_log::info(kTarget, "Stopping", jov_log::field("signal", signal == SIGINT ? "SIGINT" : "SIGTERM"));
  return 0;
}

}  // namespace jov_desktop
