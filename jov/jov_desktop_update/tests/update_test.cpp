#include "jov_desktop/update.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "fixture.hpp"
#include "jov_install/semver.hpp"
#include "jov_log/testing.hpp"
#include "jov_settings/testing.hpp"
#include "platform_async/runtime.hpp"
#include "test_support/scoped_env.hpp"
#include "test_support/silent_listener.hpp"
#include "test_support/wait.hpp"

namespace jov_desktop::update {
namespace {

using jov_install::index::UpdatePackage;
using CheckResult = jov_install::Result<std::optional<UpdatePackage>>;

UpdatePackage package(std::string version) {
  return UpdatePackage{*jov_install::semver::parse(version),
                       *jov_install::Url::parse("https://example.invalid/u"), "", 0, std::nullopt};
}

// The driver calls a test sees: the options of each, and whether a progress callback came.
struct Driver {
  std::mutex mutex;
  std::vector<std::string> calls;
  std::atomic<int> count{0};
  jov_install::Result<bool> result = false;

  std::vector<std::string> take() {
    std::lock_guard lock(mutex);
    return std::exchange(calls, {});
  }
};

UpdateServices services_with(
    Driver& driver, std::function<CheckResult(bool, const jov_install::http::Cancel&)> check) {
  UpdateServices s;
  s.check = std::move(check);
  s.update = [&driver](jov_install::OnUpdate on_update,
                       jov_install::UpdateOptions o) -> jov_install::Result<bool> {
    {
      std::lock_guard lock(driver.mutex);
      driver.calls.push_back(fmt::format(
          "update ignore_rollout={} interactive={} relaunch_dashboard={} window={}",
          o.ignore_rollout, o.interactive, o.relaunch_dashboard, static_cast<bool>(on_update)));
    }
    ++driver.count;
    return driver.result;
  };
  s.progress_window = [](jov_install::StatusReceiver) {};
  return s;
}

struct UpdateChecks : ::testing::Test {
  jov_desktop::testing::TempHome home;
  platform_async::Runtime runtime{platform_async::RuntimeOptions{1}};
  jov_log::testing::Capture log{"jov_desktop::update=debug"};
  Driver driver;

  std::vector<std::string> messages() {
    std::vector<std::string> out;
    for (const auto& e : log.take())
      out.push_back(e.message + (e.field("err") ? " err=" + *e.field("err") : ""));
    return out;
  }
};

TEST_F(UpdateChecks, TheLaunchCheckActsOnEachOutcome) {
  struct Case {
    const char* name;
    CheckResult check;
    bool disabled;
    std::vector<std::string> log;
    std::vector<std::string> driver;
  };
  const std::string newer_driver =
      "update ignore_rollout=false interactive=true relaunch_dashboard=true window=true";
  Case cases[] = {
      {"no update", std::optional<UpdatePackage>{}, false, {"No update found"}, {}},
      {"check failed",
       std::unexpected(jov_install::Error::update_in_progress()),
       false,
       {"Failed to check for updates err=Update in progress"},
       {}},
      {"newer", std::optional<UpdatePackage>(package("1.13.0")), false, {}, {newer_driver}},
      // The server is still asked; only the update is not started.
      {"newer, updates disabled", std::optional<UpdatePackage>(package("1.13.0")), true, {}, {}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    home.write_settings({{"app.disableAutoupdates", c.disabled}});
    jov_settings::testing::forget_global_backend();
    std::atomic<int> asked{0};
    auto s = services_with(driver, [&](bool ignore_rollout, const jov_install::http::Cancel&) {
      EXPECT_TRUE(ignore_rollout);
      ++asked;
      return c.check;
    });
    // The deadline stays out of the way on a clock of the test's own: on a loaded machine a
    // real 3 s could pass first, and the check's thread would then outlive this case's locals.
    s.clock = std::make_shared<platform_async::ManualClock>();
    auto done = runtime.block_on(immediate_update_check(s));
    ASSERT_TRUE(done);
    EXPECT_EQ(asked.load(), 1);
    EXPECT_EQ(messages(), c.log);
    EXPECT_EQ(driver.take(), c.driver);
  }
}

TEST_F(UpdateChecks, AFailedUpdateIsLogged) {
  driver.result = std::unexpected(jov_install::Error::update_in_progress());
  auto s = services_with(driver, {});
  ASSERT_TRUE(runtime.block_on(check_for_update(false, false, s)));
  EXPECT_EQ(messages(), std::vector<std::string>{"Failed to update err=Update in progress"});
  EXPECT_EQ(
      driver.take(),
      std::vector<std::string>{
          "update ignore_rollout=false interactive=false relaunch_dashboard=false window=false"});
}

// A check that outlasts the limit is given up at the deadline and its transfer cancelled.
TEST_F(UpdateChecks, ASlowCheckIsGivenUpAtTheDeadlineAndCancelled) {
  auto clock = std::make_shared<platform_async::ManualClock>();
  std::atomic<bool> saw_cancel{false};
  auto s = services_with(driver, [&](bool, const jov_install::http::Cancel& cancel) -> CheckResult {
    while (!cancel->load()) std::this_thread::yield();
    saw_cancel = true;
    return std::unexpected(jov_install::Error::update_in_progress());
  });
  s.clock = clock;
  auto check = runtime.spawn(immediate_update_check(s));
  ASSERT_TRUE(test_support::wait_until([&] { return clock->sleepers() == 1; }));
  clock->advance(std::chrono::milliseconds(2999));
  EXPECT_FALSE(check.is_finished());
  clock->advance(std::chrono::milliseconds(1));
  ASSERT_TRUE(check.wait());
  ASSERT_TRUE(test_support::wait_until([&] { return saw_cancel.load(); }));
  EXPECT_EQ(messages(),
            std::vector<std::string>{"Update check timed out err=deadline has elapsed"});
  EXPECT_EQ(driver.count.load(), 0);
}

// Against a loopback release server that never answers: the real check gives up after
// 3 s and its connection is closed, so nothing is left waiting on the server.
TEST_F(UpdateChecks, ASilentReleaseServerIsGivenUpAfterThreeSeconds) {
  test_support::SilentListener server;
  test_support::ScopedEnv env;
  env.set("YELM_DESKTOP_RELEASE_URL", server.url());

  UpdateServices s;
  s.update = services_with(driver, {}).update;
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(runtime.block_on(immediate_update_check(s)));
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, std::chrono::milliseconds(2990));
  EXPECT_EQ(messages(),
            std::vector<std::string>{"Update check timed out err=deadline has elapsed"});

  EXPECT_EQ(driver.count.load(), 0);
  // On a loaded machine the transfer can be given up before it connects, and then nothing
  // reaches the server at all. When it did connect, the cancelled transfer closes its end:
  // reading finds the request, then the end.
  if (!server.wait_for_connection(std::chrono::seconds(5))) return;
  int connection = ::accept4(server.fd(), nullptr, nullptr, SOCK_CLOEXEC);
  ASSERT_GE(connection, 0);
  pollfd p{connection, POLLIN, 0};
  char buffer[4096];
  ssize_t n = 1;
  while (n > 0 && ::poll(&p, 1, 30000) == 1) n = ::read(connection, buffer, sizeof buffer);
  EXPECT_EQ(n, 0);
  ::close(connection);
}

TEST_F(UpdateChecks, PeriodicChecksKeepTheirScheduleOnTheClock) {
  home.write_settings({{"app.autoupdate.check-period", 60}});
  auto clock = std::make_shared<platform_async::ManualClock>();
  auto s = services_with(driver, {});
  s.clock = clock;
  auto task = runtime.spawn(periodic_update_check(s));
  auto asleep = [&] { return test_support::wait_until([&] { return clock->sleepers() == 1; }); };
  ASSERT_TRUE(asleep());
  clock->advance(std::chrono::seconds(59));
  ASSERT_TRUE(asleep());
  EXPECT_EQ(driver.count.load(), 0);
  clock->advance(std::chrono::seconds(1));
  ASSERT_TRUE(test_support::wait_until([&] { return driver.count.load() == 1; }));
  ASSERT_TRUE(asleep());
  // Three periods at once: the overdue checks follow back to back.
  clock->advance(std::chrono::seconds(180));
  ASSERT_TRUE(test_support::wait_until([&] { return driver.count.load() == 4; }));
  ASSERT_TRUE(asleep());
  EXPECT_EQ(driver.count.load(), 4);
  EXPECT_EQ(driver.take().front(),
            "update ignore_rollout=false interactive=false relaunch_dashboard=false window=false");
  EXPECT_FALSE(task.is_finished());
}

TEST_F(UpdateChecks, APeriodOfZeroOrLessMeansNoPeriodicChecks) {
  auto s = services_with(driver, {});
  for (int period : {0, -1}) {
    home.write_settings({{"app.autoupdate.check-period", period}});
    jov_settings::testing::forget_global_backend();
    EXPECT_TRUE(runtime.block_on(periodic_update_check(s)));
  }
  EXPECT_EQ(driver.count.load(), 0);
}

TEST_F(UpdateChecks, DisabledUpdatesStartNoPeriodicUpdate) {
  home.write_settings({{"app.disableAutoupdates", true}, {"app.autoupdate.check-period", 1}});
  auto clock = std::make_shared<platform_async::ManualClock>();
  auto s = services_with(driver, {});
  s.clock = clock;
  auto task = runtime.spawn(periodic_update_check(s));
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(test_support::wait_until([&] { return clock->sleepers() == 1; }));
    clock->advance(std::chrono::seconds(1));
  }
  ASSERT_TRUE(test_support::wait_until([&] { return clock->sleepers() == 1; }));
  EXPECT_EQ(driver.count.load(), 0);
}

}  // namespace
}  // namespace jov_desktop::update
