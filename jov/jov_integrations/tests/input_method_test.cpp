/*
 * Runs InputMethod against real bundles, processes, links and a settings database inside a
 * temporary home, and tests how the main queue hands steps between threads. Staged builds the
 * setting: an application with a helper bundle whose program is a test executable, and a shell
 * script in place of the command-line tool. The tests steer that script through files in the home,
 * finish-output for the error it prints and finish-ok for success, and read finish-runs to learn
 * how often it ran. Processes start and end in their own time, so changes in instance counts are
 * awaited with wait_until.
 */
#include "jov_integrations/input_method.hpp"

#include <gtest/gtest.h>
#include <plist/plist.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "build_paths.hpp"
#include "jov_integrations/applications.hpp"
#include "jov_integrations/main_queue.hpp"
#include "jov_settings/testing.hpp"
#include "support.hpp"
#include "test_support/wait.hpp"

namespace jov_integrations::input_method {
namespace {

using jov_util::terminal::Terminal;
using testing::TempHome;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

using test_support::wait_until;

std::string info_plist(const std::string& id, const std::string& program) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
         "<key>CFBundleIdentifier</key><string>" +
         id +
         "</string>"
         "<key>CFBundleExecutable</key><string>" +
         program + "</string></dict></plist>\n";
}

// A bundle whose program is the long-running test application.
fs::path stage_bundle(const fs::path& bundle, const std::string& id, const std::string& program) {
  testing::write_file(bundle / "Contents/Info.plist", info_plist(id, program));
  fs::create_directories(bundle / "Contents/MacOS");
  // The file name must equal CFBundleExecutable in the list written above, which is how a bundle
  // names its program.
  fs::copy_file(build_paths::kTestAppPath, bundle / "Contents/MacOS" / program,
                fs::copy_options::overwrite_existing);
  return bundle;
}

// The running instances of a bundle identifier whose bundles lie below `root` (tests run in
// parallel, each with its own bundles).
std::vector<applications::RunningApplication> running(const std::string& id, const fs::path& root) {
  auto apps = applications::running_applications_matching(id);
  std::erase_if(apps, [&](const auto& app) {
    return !app.bundle_path || !app.bundle_path->starts_with(root.string());
  });
  return apps;
}

void stop_all(const std::string& id, const fs::path& root) {
  for (const auto& app : running(id, root)) ::kill(app.process_identifier, SIGKILL);
  // SIGKILL does not wait for the process to go, so poll until none is listed; a home about to be
  // removed should have no program running from it.
  wait_until([&] { return running(id, root).empty(); });
}

// Members are initialised in the order they stand, and later ones use earlier ones: id and the
// paths need home, and bundle needs app and id because its initialiser writes the bundle to disk.
// Destruction runs the other way, so home outlives the rest.
struct Staged {
  TempHome home;
  // Unique, since every running instance on the machine is seen.
  std::string id = "com.example.yelm.inputmethod." + home.path().filename().string();
  fs::path app = home / "Applications/Orvane Yelm.app";
  fs::path bundle = stage_bundle(app / "Contents/Helpers/LanternScribeInputMethod.app", id,
                                 "LanternScribeInputMethod");
  fs::path cli = app / "Contents/MacOS/yelm";
  fs::path link = home / "Library/Input Methods/LanternScribeInputMethod.app";
  jov_settings::state::State state;

  Staged() {
    auto db = jov_settings::testing::open_migrated(home / "state.sqlite3");
    EXPECT_TRUE(db);
    state = jov_settings::state::State(*db);
    // The command-line tool: fails with the text of "finish-output" until "finish-ok" exists,
    // counting its runs. A run is counted once it has decided, so that a count of failures
    // seen by the test is final.
    testing::write_file(
        cli,
        "#!/bin/sh\nif [ -e \"$HOME/finish-ok\" ]; then echo run >> \"$HOME/finish-runs\"; exit 0; "
        "fi\n"
        "cat \"$HOME/finish-output\" 2>/dev/null\necho run >> \"$HOME/finish-runs\"\nexit 1\n",
        0755);
  }
  // Runs before the members are destroyed, so the processes are stopped while home still exists.
  // Kitty is included because the install test launches it.
  ~Staged() {
    stop_all(id, home.path());
    stop_all("net.kovidgoyal.kitty", home.path());
  }
  size_t instances() const { return running(id, home.path()).size(); }
  // The short retry delay keeps the tests quick, and the long default deadline keeps a slow
  // machine from ending the finishing loop early. A test that wants the deadline to pass gives its
  // own.
  InputMethod integration(std::chrono::milliseconds deadline = 60s) const {
    InputMethod::Options o;
    o.bundle_path = bundle;
    o.cli_path = cli;
    o.retry_delay = 10ms;
    o.finish_deadline = deadline;
    o.state = state;
    return InputMethod(std::move(o));
  }
  int finish_runs() const {
    std::string runs = testing::read_file(home / "finish-runs");
    return static_cast<int>(std::count(runs.begin(), runs.end(), '\n'));
  }
};

std::string display_of(const Result<void>& r) { return r ? "ok" : r.error().display(); }

TEST(InputMethod, KeysAndPathsOfTheDefaultValue) {
  Staged s;
  auto im = s.integration();
  EXPECT_EQ(im.input_method_is_enabled_key(), "input-method=" + s.id + ".enabled");
  EXPECT_EQ(im.terminal_instance_requires_restart_key(Terminal::Kind::Kitty, 4242),
            "input-method=" + s.id + ".kitty.process[4242]-requires-restart");
  EXPECT_EQ(*im.target_bundle_path(), s.link);
  InputMethod::Options broken;
  broken.bundle_path = s.home / "missing.app";
  EXPECT_EQ(InputMethod(broken).input_method_is_enabled_key(),
            "input-method=unknown-bundle-id.enabled");
  EXPECT_EQ(InputMethod::default_().bundle_path().filename(), "LanternScribeInputMethod.app");

  // A bundle whose property list is binary reads the same.
  plist_t dict = plist_new_dict();
  plist_dict_set_item(dict, "CFBundleIdentifier", plist_new_string("com.example.binary"));
  char* bin = nullptr;
  uint32_t len = 0;
  plist_to_bin(dict, &bin, &len);
  // Built with an explicit length, since binary data may hold zero bytes that would cut a C string
  // short.
  testing::write_file(s.home / "B.app/Contents/Info.plist", std::string(bin, len));
  plist_to_bin_free(bin);
  plist_free(dict);
  EXPECT_EQ(applications::read_bundle(s.home / "B.app")->identifier, "com.example.binary");

  // A bundle without a readable list, or whose list names no identifier, is refused.
  auto missing = applications::read_bundle(s.home / "missing.app");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), applications::BundleError::Kind::Unreadable);
  EXPECT_EQ(missing.error().display(),
            "Could not load bundle for URL " + (s.home / "missing.app").string());
  testing::write_file(s.home / "N.app/Contents/Info.plist",
                      "<plist version=\"1.0\"><dict></dict></plist>");
  auto unnamed = applications::read_bundle(s.home / "N.app");
  ASSERT_FALSE(unnamed);
  EXPECT_EQ(unnamed.error().kind(), applications::BundleError::Kind::NoIdentifier);

  // Restart flags: a missing or false flag gives true and is removed; true stays.
  const std::string key = im.terminal_instance_requires_restart_key(Terminal::Kind::Kitty, 7);
  EXPECT_TRUE(im.enabled_for_terminal_instance(Terminal::Kind::Kitty, 7));
  EXPECT_FALSE(s.state.get_value(key)->has_value());
  // The stored flag means that a restart is needed, so true gives the answer false, and asking
  // does not clear it.
  ASSERT_TRUE(s.state.set_value(key, true));
  EXPECT_FALSE(im.enabled_for_terminal_instance(Terminal::Kind::Kitty, 7));
  EXPECT_EQ(s.state.get_bool(key)->value_or(false), true);
}

TEST(InputMethod, InstallLinksRegistersEnablesStartsFinishesAndFlagsRunningTerminals) {
  Staged s;
  // A terminal that the input method serves, already running.
  const fs::path kitty =
      stage_bundle(s.home / "Applications/kitty.app", "net.kovidgoyal.kitty", "kitty");
  applications::launch_application(kitty);
  // The new process need not be listed as soon as the launch returns, and [0] below needs an
  // entry.
  ASSERT_TRUE(wait_until([&] { return !running("net.kovidgoyal.kitty", s.home.path()).empty(); }));
  const applications::MacOSApplication app = running("net.kovidgoyal.kitty", s.home.path())[0];
  EXPECT_EQ(app.localized_name, "kitty");
  EXPECT_EQ(app.bundle_path, kitty.string());
  const pid_t kitty_pid = app.process_identifier;
  EXPECT_GT(kitty_pid, 0);

  auto im = s.integration();
  EXPECT_EQ(display_of(im.is_installed()), "Not installed");
  // The tool fails twice with a known error, then succeeds.
  testing::write_file(s.home / "finish-output", "\"NotSelected\"");
  // install blocks this thread while it retries the tool, so a second thread has to make the tool
  // succeed. It waits for two counted failures, which shows that the loop goes on after an error
  // such as NotSelected.
  std::thread helper([&] {
    wait_until([&] { return s.finish_runs() >= 2; });
    testing::write_file(s.home / "finish-ok", "");
  });
  auto installed = im.install();
  // Join before the ASSERT: a failed ASSERT returns from the test, and destroying a thread that is
  // still joinable ends the process.
  helper.join();
  ASSERT_TRUE(installed) << installed.error().display();
  // At least two failures and one success; more failures can fit in before the helper writes
  // finish-ok.
  EXPECT_GE(s.finish_runs(), 3);

  EXPECT_EQ(fs::read_symlink(s.link), s.bundle);
  auto sources = registered_input_sources();
  ASSERT_EQ(sources.size(), 1u);
  EXPECT_EQ(sources[0].bundle_id, s.id);
  EXPECT_EQ(sources[0].path, s.link.string());
  EXPECT_TRUE(sources[0].enabled);
  ASSERT_TRUE(wait_until([&] { return s.instances() == 1; }));
  EXPECT_EQ(s.state.get_bool(im.input_method_is_enabled_key())->value_or(false), true);
  EXPECT_EQ(
      s.state.get_bool(im.terminal_instance_requires_restart_key(Terminal::Kind::Kitty, kitty_pid))
          ->value_or(false),
      true);
  EXPECT_FALSE(im.enabled_for_terminal_instance(Terminal::Kind::Kitty, kitty_pid));
  EXPECT_TRUE(im.is_installed());
}

// Follows the order in which is_installed meets its conditions: first the link, then a running
// instance, then the tool's verdict. Each of the first two has to be put right before the next can
// show, so the steps cannot be swapped.
TEST(InputMethod, EveryStatusOutcome) {
  Staged s;
  auto im = s.integration();
  const std::string key = im.input_method_is_enabled_key();
  EXPECT_EQ(display_of(im.is_installed()), "Not installed");

  fs::create_directories(s.link.parent_path());
  fs::create_directory_symlink(s.home / "elsewhere.app", s.link);
  EXPECT_EQ(display_of(im.is_installed()),
            "Invalid input method bundle: Symbolic link is incorrect");
  // migrate re-points the link, after which that check passes.
  ASSERT_TRUE(im.migrate());
  EXPECT_EQ(fs::read_symlink(s.link), s.bundle);
  EXPECT_EQ(display_of(im.is_installed()), "Input method not running");

  applications::launch_application(s.link);
  ASSERT_TRUE(wait_until([&] { return s.instances() == 1; }));
  testing::write_file(s.home / "finish-output", "{\"NotEnabled\": null}\n");
  EXPECT_EQ(display_of(im.is_installed()), "Input source is not enabled");
  // value_or gives the opposite of the expected value, so a missing flag fails the check as well.
  EXPECT_EQ(s.state.get_bool(key)->value_or(true), false);
  testing::write_file(s.home / "finish-output", "Traceback: something else");
  EXPECT_EQ(display_of(im.is_installed()), "An unknown error occurred");
  testing::write_file(s.home / "finish-ok", "");
  EXPECT_EQ(display_of(im.is_installed()), "ok");
  EXPECT_EQ(s.state.get_bool(key)->value_or(false), true);

  fs::remove(s.cli);
  const std::string not_started = display_of(im.is_installed());
  EXPECT_EQ(not_started.rfind("Could not run yelm cli: ", 0), 0u) << not_started;
  EXPECT_EQ(s.state.get_bool(key)->value_or(false), true);  // untouched

  // A real folder in the link's place is no link.
  fs::remove(s.link);
  fs::create_directories(s.link);
  EXPECT_EQ(im.is_installed().error().kind(), Error::Kind::Io);
}

TEST(InputMethod, MigrateWithoutALinkCreatesNothing) {
  Staged s;
  ASSERT_TRUE(s.integration().migrate());
  EXPECT_FALSE(fs::exists(s.link.parent_path()));
}

TEST(InputMethod, UninstallEndsOnlyTheFirstInstanceAndRemovesTheLink) {
  Staged s;
  testing::write_file(s.home / "finish-ok", "");
  auto im = s.integration();
  ASSERT_TRUE(im.install());
  ASSERT_TRUE(wait_until([&] { return s.instances() == 1; }));
  im.launch();
  ASSERT_TRUE(wait_until([&] { return s.instances() == 2; }));
  const auto before = running(s.id, s.home.path());
  // Selected beforehand, so that the check for a deselected source after uninstall has something
  // to undo.
  ASSERT_TRUE(select_input_source(s.id));

  ASSERT_TRUE(im.uninstall());
  ASSERT_TRUE(wait_until([&] { return s.instances() == 1; }));
  EXPECT_EQ(running(s.id, s.home.path())[0].process_identifier, before[1].process_identifier);
  // symlink_status looks at the link itself; exists on the plain path would follow it and take a
  // dangling link for a missing one.
  EXPECT_FALSE(fs::exists(fs::symlink_status(s.link)));
  auto sources = registered_input_sources();
  ASSERT_EQ(sources.size(), 1u);  // the registration stays, disabled and deselected
  EXPECT_FALSE(sources[0].enabled);
  EXPECT_FALSE(sources[0].selected);
  EXPECT_EQ(s.state.get_bool(im.input_method_is_enabled_key())->value_or(true), false);

  // terminate signals every instance.
  ASSERT_TRUE(im.terminate());
  EXPECT_TRUE(wait_until([&] { return s.instances() == 0; }));
}

TEST(InputMethod, TheFinishingLoopGivesUpAtItsDeadline) {
  Staged s;
  // finish-ok is not written here, so the tool fails on each run and the loop has to end by its
  // deadline.
  testing::write_file(s.home / "finish-output", "{\"OSStatusError\": -50}");
  auto im = s.integration(300ms);
  const auto start = std::chrono::steady_clock::now();
  auto r = im.install();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "OSStatus error code: -50");
  EXPECT_GE(s.finish_runs(), 1);
  // Well under the default deadline of 60 s, so the shorter one must have been used, with room
  // left for a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
  // Nothing of the successful end was recorded.
  EXPECT_FALSE(s.state.get_value(im.input_method_is_enabled_key())->has_value());
}

TEST(MainQueue, StepsRunOnTheUiThreadAndInlineWhenAskedFromIt) {
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::function<void()>> queue;
  bool stop = false;
  std::thread ui([&] {
    std::unique_lock lock(m);
    for (;;) {
      cv.wait(lock, [&] { return stop || !queue.empty(); });
      // While the queue holds steps the loop goes on even after stop, so steps already queued
      // still run.
      if (queue.empty()) return;
      auto step = std::move(queue.front());
      queue.erase(queue.begin());
      // The lock is let go while the step runs, so that the dispatcher, which takes the same
      // mutex, can queue more.
      lock.unlock();
      step();
      lock.lock();
    }
  });
  main_queue::set_dispatcher(
      [&](std::function<void()> step) {
        std::lock_guard lock(m);
        queue.push_back(std::move(step));
        cv.notify_one();
      },
      ui.get_id());
  std::thread::id ran_on;
  main_queue::run_sync([&] { ran_on = std::this_thread::get_id(); });
  EXPECT_EQ(ran_on, ui.get_id());
  // From the UI thread itself: inline, no deadlock.
  bool nested = false;
  // The outer call hands its step to the UI thread, so the inner call is made there. Queued
  // instead, it would wait for a step that this same thread could not reach.
  main_queue::run_sync(
      [&] { main_queue::run_sync([&] { nested = std::this_thread::get_id() == ui.get_id(); }); });
  EXPECT_TRUE(nested);
  // The dispatcher holds references to m, cv and queue, so it has to be taken out before these
  // locals go.
  main_queue::set_dispatcher({}, {});
  {
    std::lock_guard lock(m);
    // Set under the mutex, so the UI thread cannot miss it between testing its condition and going
    // to sleep.
    stop = true;
    cv.notify_one();
  }
  ui.join();
}

}  // namespace
}  // namespace jov_integrations::input_method
