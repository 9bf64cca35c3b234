// Update checks of the desktop and the update progress window.
//
// At launch the desktop asks the release server within 3 seconds whether a newer version is
// offered (`immediate_update_check`) and, when one is, runs the update driver with the
// progress window; afterwards it checks on a timer ("app.autoupdate.check-period" seconds,
// default 10800; 0 or less: never), silently. Both honour "app.disableAutoupdates".
//
// The progress window is a small centred window without title bar whose page shows the
// update's reports: its own event loop (user event `jov_install::UpdateStatus`) runs on the
// main thread, fed by the status relay thread; `Exit` or a close request ends the process
// with status 0.
#pragma once

#include <base_error/error.hpp>
#include <base_error/result.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "jov_install/http.hpp"
#include "jov_install/index.hpp"
#include "jov_install/status.hpp"
#include "jov_install/update.hpp"
#include "platform_async/clock.hpp"
#include "platform_windowing/backend.hpp"
#include "platform_windowing/event_loop.hpp"

namespace jov_desktop::update {

inline constexpr std::string_view kProductName = "Orvane Yelm";
inline constexpr std::string_view kCurrentVersion = "1.12.7";
inline constexpr std::chrono::milliseconds kLaunchCheckLimit{3000};
inline constexpr std::int64_t kDefaultCheckPeriodSeconds = 10800;
inline constexpr std::chrono::milliseconds kRelayPause{500};

// What the checks call; every empty member takes the product's own.
struct UpdateServices {
  // The update check (default: jov_install::check_for_updates).
  std::function<jov_install::Result<std::optional<jov_install::index::UpdatePackage>>(
      bool ignore_rollout, const jov_install::http::Cancel& cancel)>
      check;
  // The update driver (default: jov_install::update with a new real context).
  std::function<jov_install::Result<bool>(jov_install::OnUpdate on_update,
                                          jov_install::UpdateOptions options)>
      update;
  // What shows a launch-time update's progress (default: none, the update runs without).
  jov_install::OnUpdate progress_window;
  std::shared_ptr<platform_async::Clock> clock;
  std::chrono::milliseconds launch_limit = kLaunchCheckLimit;
};

// The update check and the update driver as `services` gives them (for an empty member the
// product's own: jov_install::check_for_updates, jov_install::update with a new real
// context). Both block: async callers run them on the blocking pool.
[[nodiscard]] jov_install::Result<std::optional<jov_install::index::UpdatePackage>> run_check(
    const UpdateServices& services, bool ignore_rollout,
    const jov_install::http::Cancel& cancel = {});
[[nodiscard]] jov_install::Result<bool> run_driver(const UpdateServices& services,
                                                   jov_install::OnUpdate on_update,
                                                   jov_install::UpdateOptions options);

// Runs the update driver unless "app.disableAutoupdates" is true: with the progress window
// when `show_window` (then interactive), relaunching the dashboard when asked. A failure is
// logged as "Failed to update".
boost::asio::awaitable<void> check_for_update(bool show_window, bool relaunch_dashboard,
                                              const UpdateServices& services = {});

// The launch-time check: the index asked with the rollout ignored, given up after
// `launch_limit` (its transfer cancelled, "Update check timed out"); a newer version leads to
// check_for_update(true, true).
boost::asio::awaitable<void> immediate_update_check(const UpdateServices& services = {});

// Checks one period after the start and then every period; overdue checks run back to back.
// Returns at once when the period is 0 or negative.
boost::asio::awaitable<void> periodic_update_check(const UpdateServices& services = {});

// ---- the progress window

// The page: HTML text built into the program.
std::string_view progress_page();

// The percent shown for a progress report: truncated toward zero, saturating at the limits of
// a 32-bit integer, 0 for not-a-number.
std::int32_t progress_percent(float progress);

// The script statement that shows a report: "updateProgress(42);", "updateMessage(\"...\");",
// "updateError(\"...\");"; none for Exit.
std::optional<std::string> progress_script(const jov_install::UpdateStatus& status);

// Posts every report of `statuses` to the window's loop in order, after `pause`; a report
// the loop can no longer take is dropped. Returns once every sender is gone.
void status_relay(platform_windowing::EventLoopProxy<jov_install::UpdateStatus> proxy,
                  jov_install::StatusReceiver statuses,
                  std::chrono::milliseconds pause = kRelayPause);

// The progress window or its webview could not be made.
class ProgressWindowError final : public base_error::StdError {
 public:
  enum class Kind { Window, Webview };

  ProgressWindowError(Kind kind, platform_windowing::Error cause)
      : kind_(kind), cause_(std::move(cause)) {}

  Kind kind() const { return kind_; }
  // "Failed to create the update window: <toolkit text>" (or "... update webview: ...").
  std::string display() const override;

 private:
  Kind kind_;
  platform_windowing::Error cause_;
};

// Opens the window on `backend` (main thread), starts the relay on a thread of its own and
// runs the window's loop until `Exit` or a close request; returns the exit code (0), or the
// error when the window or its webview cannot be made.
base_error::Result<int, ProgressWindowError> run_progress_window(
    const std::shared_ptr<platform_windowing::Backend>& backend,
    jov_install::StatusReceiver statuses, std::chrono::milliseconds relay_pause = kRelayPause);

// Hands work from another thread to the thread that waits in `wait` (the main thread of the
// start-up, while it waits for the install steps).
class MainThreadHandoff {
 public:
  // From any thread: asks the waiting thread to run `work` (the first request wins).
  void request(std::function<void()> work);
  // From the task being waited for: it has ended.
  void finish();
  // Waits until `finish` or a request; returns the requested work, or none after `finish`.
  std::optional<std::function<void()>> wait();

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool finished_ = false;
  std::optional<std::function<void()>> work_;
};

// The progress-window callback of the launch-time update: hands the status receiver to the
// thread waiting on `handoff`, which runs the window on `backend` and then ends the process
// with the window's code through `exit_process`; the calling (driver's) thread never returns.
jov_install::OnUpdate progress_window_callback(std::shared_ptr<platform_windowing::Backend> backend,
                                               std::shared_ptr<MainThreadHandoff> handoff,
                                               std::function<void(int)> exit_process);

}  // namespace jov_desktop::update
