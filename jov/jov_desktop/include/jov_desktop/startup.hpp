// The start-up of yelm_desktop, in the order `run_desktop` takes its steps: command line,
// logging, telemetry, the data-folder move, settings, the launch-at-login check, the deep
// link, the single-instance rule, the read-only check, the install steps, the sign-in and
// accessibility checks, the two windows, and the UI routine.
#pragma once

#include <sys/types.h>

#include <base_error/result.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "jov_desktop/cli.hpp"
#include "jov_log/logging.hpp"
#include "jov_os_shim/context.hpp"
#include "platform_windowing/backend.hpp"

namespace jov_auth {
class SignIn;
}

namespace platform_async {
class Runtime;
}
namespace jov_desktop::request {
class RequestTable;
class RegistrationError;
}  // namespace jov_desktop::request

namespace jov_desktop {

// Runs the whole start-up on the calling (main) thread and returns the process's exit status.
int run_desktop(int argc, char** argv);

// The web API's dispatch table: the request kinds every feature library registers. A kind
// registered twice is refused with a text naming it and both libraries.
base_error::Result<std::shared_ptr<const request::RequestTable>, request::RegistrationError>
request_table();

// Starts logging to "jov_desktop.log" in the logs folder and standard output. Ends the process
// with "home dir must be set" when the logs folder cannot be named, or with "Failed to init
// logging" when the log file cannot be set up.
jov_log::LogGuard start_logging_or_exit();

namespace install {
// Moves the previous product's data folder to the new place and leaves a link behind; only
// when the old path is a real folder and the new one does not exist. Failures are logged.
void migrate_data_dir(platform_async::Runtime& runtime);
}  // namespace install

// Runs the post-launch install steps on the runtime and waits for them on this (the main)
// thread; when a launch-time update starts, runs its progress window here instead, which
// ends the process. The steps read the sign-in token through `sign_in`.
void run_install_steps(platform_async::Runtime& runtime, const jov_os_shim::Context& context,
                       bool ignore_immediate_update,
                       const std::shared_ptr<platform_windowing::Backend>& backend,
                       std::shared_ptr<jov_auth::SignIn> sign_in);

// One running process as the single-instance rule sees it.
struct ProcessEntry {
  std::string name;
  pid_t pid = 0;
  std::optional<uid_t> uid;
  std::optional<gid_t> gid;
  std::string exe;
};

// The running processes from /proc, by ascending process id.
std::vector<ProcessEntry> list_processes();

struct SingleInstanceSystem {
  std::function<std::vector<ProcessEntry>()> processes = list_processes;
  std::function<uid_t()> own_uid;
  std::function<void(pid_t)> kill;
  std::function<void(const std::string&)> print_error;
  // The hand-over: sends the open-window command to the running desktop; the error's text
  // on failure.
  std::function<std::optional<std::string>(std::optional<std::string> route)> hand_over;
};

enum class InstanceCheck {
  // No other instance of our own user runs (or they were killed): start.
  Start,
  // The running instance has the request: exit with 0.
  HandedOver,
  // The running instance could not be reached: exit with 1.
  HandOverFailed,
};

// The single-instance rule. With `kill_old`, every other "yelm_desktop" is reported with a
// "Killing instance" line, those of our own user are killed (processes of other users are left
// alone) and the start goes on. Otherwise the
// first other instance of our own user in process-id order receives the request.
InstanceCheck allow_multiple_running_check(pid_t own_pid, bool kill_old,
                                           const std::optional<std::string>& start_page,
                                           const SingleInstanceSystem& system);

// Whether the executable lies on a read-only file system; none when that cannot be told.
// Always false inside an AppImage, which runs from a read-only mount by design.
std::optional<bool> executable_on_read_only_volume();

}  // namespace jov_desktop
