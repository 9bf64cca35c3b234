// What runs right after the desktop starts: the data folder and the command-line links, the
// launch agent, the terminal-wrapper copies and shell integrations, the migration of users of
// the product's previous form, the once-per-upgrade input-method migration, the launch-time
// and periodic update checks, the editor companions and the SSH integration.
//
// Every step is best-effort: a failure is logged and the next step runs. Only a launch-time
// update that has started keeps the start-up from going on (its window takes the main
// thread).
#pragma once

#include <base_error/result.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "jov_desktop/update.hpp"
#include "jov_install/semver.hpp"
#include "jov_os_shim/context.hpp"
#include "jov_os_shim/env.hpp"
#include "jov_os_shim/error.hpp"
#include "jov_settings/error.hpp"
#include "jov_telemetry_core/emitter.hpp"
#include "jov_util/error.hpp"
#include "jov_util/shell.hpp"

namespace jov_auth {
class SignIn;
}
namespace jov_integrations::input_method {
class InputMethod;
}

namespace jov_desktop::install {

inline constexpr std::string_view kCurrentVersion = "1.12.7";
inline constexpr std::string_view kWrapperName = "vudevudi";
inline constexpr std::string_view kLaunchAgentLabel = "com.orvane.lanternscribe.launcher";
// How long a terminal-wrapper copy may take to tell its version.
inline constexpr std::chrono::milliseconds kVersionProbeLimit{5000};

// Where the program's executables are: inside the "Orvane Yelm.app" bundle it runs from
// (Contents/MacOS), or beside the running program when there is no bundle.
struct Layout {
  std::optional<std::filesystem::path> bundle;
  std::filesystem::path executable_dir;

  // The running program's layout.
  static Layout current();
  // The executable `name` of the layout, when that file exists (links followed).
  std::optional<std::filesystem::path> executable(std::string_view name) const;
};

// ---- the version gate

// True on the first launch of a newer version than the one recorded at the previous launch
// (also when nothing, or no version, is recorded, or the record cannot be read).
bool should_run_install_script();
// Records `version` as the version of this launch; the state store's error when it cannot.
jov_settings::Result<void, jov_settings::error::Error> set_previous_version(
    const jov_install::semver::Version& version);

// ---- links, launch agent, shell copies and integrations

// Makes `link` a symbolic link to `target`: a link that already points there stays; another
// link or a file at `link` is replaced; a directory stays and is the error.
[[nodiscard]] base_error::Result<void, jov_os_shim::IoError> symlink(
    const std::filesystem::path& target, const std::filesystem::path& link);

struct DirOptions {
  Layout layout = Layout::current();
  std::chrono::milliseconds probe_limit = kVersionProbeLimit;
};

// The links in ~/.local/bin, the wrapper copies, the launch agent, the legacy iTerm2 script,
// the data folder's "shell" folder and the shell integrations. The error of a step that ends
// it (no home folder, the launch agent, the data folder).
boost::asio::awaitable<jov_util::Result<void>> initialize_jov_dir(const jov_os_shim::env::Env& env,
                                                                  DirOptions options = {});

// "bash (vudevudi)", ...
std::string shell_copy_name(jov_util::shell::Shell shell,
                            std::string_view wrapper_name = kWrapperName);

// Starts the refresh of the shell's wrapper copy as a task of its own (not awaited) and
// removes the copies of the wrapper's former name.
boost::asio::awaitable<void> prepare_shell_copy(
    jov_util::shell::Shell shell, std::filesystem::path link_folder, std::filesystem::path wrapper,
    std::chrono::milliseconds probe_limit = kVersionProbeLimit);
// Keeps a copy that reports the current version; replaces any other (a probe that runs past
// `probe_limit` is killed and its copy replaced).
boost::asio::awaitable<void> refresh_shell_copy(
    std::filesystem::path copy, std::filesystem::path wrapper, jov_util::shell::Shell shell,
    std::chrono::milliseconds probe_limit = kVersionProbeLimit);

// ---- work the first window does not wait for

// The refresh of the wrapper's copies (a version probe, a process, per shell) is not needed
// by the first window: while a hold lives (the desktop's start-up keeps one until its windows
// are built), the refresh tasks that `prepare_shell_copy` starts wait for its release; with
// no hold they start at once. They still run to their end, with the same results and logs.
class StartupHold {
 public:
  StartupHold();
  // Releases the hold, unless `release` did.
  ~StartupHold();
  StartupHold(const StartupHold&) = delete;
  StartupHold& operator=(const StartupHold&) = delete;
  // Starts what waited for this hold once no other hold is left.
  void release();

 private:
  bool held_ = true;
};

// Runs `start` now when no hold lives, else at the release of the last one.
void after_startup_holds(std::function<void()> start);

// ---- the input method

// When the input method is installed, stops it, migrates its link and starts it again a
// second later, on a task of its own on `executor`.
void run_input_method_migration(const boost::asio::any_io_executor& executor);
// The same for a given input method (the one above is the application's own).
void run_input_method_migration(const boost::asio::any_io_executor& executor,
                                jov_integrations::input_method::InputMethod input_method);

// ---- the sequence

struct InstallServices {
  update::UpdateServices update;
  DirOptions dir;
  // Editors and their companions: skipped when false (tests).
  bool editors = true;
  // Where the install steps report telemetry events.
  std::shared_ptr<jov_telemetry_core::TelemetryEmitter> telemetry =
      jov_telemetry_core::installed_emitter();
  // The sign-in whose token start URL the reports carry (none: the product's sign-in).
  std::shared_ptr<jov_auth::SignIn> sign_in{};
};

// The post-launch sequence, in its fixed order; never fails.
boost::asio::awaitable<void> run_install(jov_os_shim::Context ctx, bool ignore_immediate_update,
                                         InstallServices services = {});

}  // namespace jov_desktop::install
