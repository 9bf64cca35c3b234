// The launch-time and periodic update checks.
#include "jov_desktop/update.hpp"

#include <algorithm>
#include <atomic>
#include <thread>
#include <utility>
#include <variant>

#include "jov_install/release.hpp"
#include "jov_log/log.hpp"
#include "jov_os_shim/context.hpp"
#include "jov_settings/settings.hpp"
#include "platform_async/blocking_pool.hpp"
#include "platform_async/oneshot.hpp"
#include "platform_async/race.hpp"
#include "platform_async/sleep.hpp"

namespace jov_desktop::update {

namespace {

constexpr std::string_view kUpdateTarget = "jov_desktop::update";
using CheckResult = jov_install::Result<std::optional<jov_install::index::UpdatePackage>>;

// An unset clock means real time; a clock handed in drives both the launch deadline and the
// periodic schedule.
std::shared_ptr<platform_async::Clock> clock_of(const UpdateServices& services) {
  return services.clock ? services.clock : platform_async::Clock::real();
}

}  // namespace

// A check in `services` replaces the installer's. Either one blocks its thread, so callers run
// this away from the event loop; setting `cancel` asks a running check to give up.
CheckResult run_check(const UpdateServices& services, bool ignore_rollout,
                      const jov_install::http::Cancel& cancel) {
  if (services.check) return services.check(ignore_rollout, cancel);
  return jov_install::check_for_updates(ignore_rollout, cancel);
}

// Blocks until the update ends, and for good when `on_update` is the progress window's callback,
// which never returns.
jov_install::Result<bool> run_driver(const UpdateServices& services,
                                     jov_install::OnUpdate on_update,
                                     jov_install::UpdateOptions options) {
  if (services.update) return services.update(std::move(on_update), options);
  const auto ctx = jov_os_shim::Context::real();
  return jov_install::update(ctx, std::move(on_update), options);
}

// Failures are logged and not returned, so the periodic loop carries on after one. `services` is
// used by reference on the pool thread and has to outlive the job.
boost::asio::awaitable<void> check_for_update(bool show_window, bool relaunch_dashboard,
                                              const UpdateServices& services) {
  if (jov_settings::settings::get_bool_or("app.disableAutoupdates", false)) co_return;
  jov_install::OnUpdate on_update =
      show_window ? services.progress_window : jov_install::OnUpdate{};
  // In order: `ignore_rollout`, `interactive`, `relaunch_dashboard`. An update started here keeps
  // to the staged rollout.
  const jov_install::UpdateOptions options{false, show_window, relaunch_dashboard};
  // The driver blocks (network, files, child processes).
  auto driver = platform_async::spawn_blocking(
      [&services, on_update = std::move(on_update), options]() mutable {
        return run_driver(services, std::move(on_update), options);
      });
  auto joined = co_await driver.join();
  if (!joined) {
    JOV_LOG_ERROR(kUpdateTarget, "Failed to update",
                  jov_log::field("err", joined.error().to_string()));
    co_return;
  }
  if (!*joined)
    JOV_LOG_ERROR(kUpdateTarget, "Failed to update", jov_log::field("err", joined->error()));
}

// Gives the check at most `launch_limit`, then starts the update with window and relaunch if a
// newer version is offered. Each other outcome is logged and ends the coroutine.
boost::asio::awaitable<void> immediate_update_check(const UpdateServices& services) {
  // The check runs on a thread of its own that nobody waits for: a check given up at the
  // deadline has its transfer cancelled and ends by itself.
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  auto channel = platform_async::oneshot<CheckResult>();
  // Sending moves out of the sender, which the thread's lambda could not do with a captured copy,
  // as its captures are const; through the pointer it can.
  auto sender =
      std::make_shared<platform_async::OneshotSender<CheckResult>>(std::move(channel.first));
  auto rx = std::move(channel.second);
  // `services` is copied because the thread may outlive this coroutine after a timeout.
  std::thread([services, cancel, sender] {
    CheckResult result = run_check(services, true, cancel);
    (void)std::move(*sender).send(std::move(result));
  }).detach();

  auto outcome = rx.recv();
  auto deadline = platform_async::sleep_for(clock_of(services), services.launch_limit);
  auto first = co_await platform_async::race(std::move(outcome), std::move(deadline),
                                             platform_async::RaceBias::First);
  // Index 1 is the deadline, the race's second operand.
  if (first.index() == 1) {
    cancel->store(true);
    JOV_LOG_ERROR(kUpdateTarget, "Update check timed out",
                  jov_log::field("err", "deadline has elapsed"));
    co_return;
  }
  // Three layers, peeled in order: `result` is empty when the thread ended without sending,
  // `*result` holds the check's error, and `**result` is empty when nothing newer is offered.
  auto& result = std::get<0>(first);
  if (!result) {
    JOV_LOG_ERROR(kUpdateTarget, "Failed to check for updates",
                  jov_log::field("err", "the update check ended"));
    co_return;
  }
  if (!*result) {
    JOV_LOG_ERROR(kUpdateTarget, "Failed to check for updates",
                  jov_log::field("err", result->error()));
    co_return;
  }
  if (!**result) {
    JOV_LOG_ERROR(kUpdateTarget, "No update found");
    co_return;
  }
  // The package found is not passed on; the driver looks for the release by itself.
  co_await check_for_update(true, true, services);
}

// The period is read once, at the start, while `app.disableAutoupdates` is read again at each tick
// by `check_for_update`.
boost::asio::awaitable<void> periodic_update_check(const UpdateServices& services) {
  const std::int64_t period_seconds =
      jov_settings::settings::get_int_or("app.autoupdate.check-period", kDefaultCheckPeriodSeconds);
  // A period of 0 cannot drive a timer: like a negative one, it means no periodic checks.
  if (period_seconds <= 0) co_return;
  auto clock = clock_of(services);
  // Periods beyond a century are a century (the clock's range ends a few centuries out).
  constexpr std::int64_t kCentury = std::int64_t{100} * 365 * 24 * 3600;
  // A century is 3,153,600,000 seconds, too many for 32 bits, hence the 64-bit arithmetic.
  const auto period = std::chrono::seconds(std::min(period_seconds, kCentury));
  // The first check comes one full period after the start, not at once.
  auto next = platform_async::deadline_after(clock->now(), period);
  // With a period of 60 s and a first check lasting from 60 to 210, the ticks due at 120 and 180
  // follow without a pause; if they are quick, the loop next sleeps until 240.
  for (;;) {
    co_await platform_async::sleep_until(clock, next);
    co_await check_for_update(false, false, services);
    // Overdue ticks are not skipped: the next check starts at once until the schedule has
    // caught up.
    next = platform_async::deadline_after(next, period);
  }
}

}  // namespace jov_desktop::update
