// The steps of yelm_desktop's start-up, in the order main runs them.
#pragma once

#include "jov_log/logging.hpp"

namespace jov_desktop {

// Blocks SIGINT and SIGTERM in the calling thread and every thread started after it, so that
// `wait_for_stop_signal` receives them instead of the default handler on a random thread.
// Call first thing in main.
void block_stop_signals();

// Starts logging to "jov_desktop.log" in the logs folder and standard output. Ends the process
// with "home dir must be set" when the logs folder cannot be named, or with "Failed to init
// logging" when the log file cannot be set up.
jov_log::LogGuard start_logging_or_exit();

// Waits until SIGINT or SIGTERM arrives and returns the process's exit status (0).
int wait_for_stop_signal();

}  // namespace jov_desktop
