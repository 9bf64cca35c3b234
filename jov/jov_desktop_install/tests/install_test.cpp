#include "jov_desktop/install.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "fixture.hpp"
#include "jov_integrations/input_method.hpp"
#include "jov_log/testing.hpp"
#include "jov_settings/sqlite.hpp"
#include "jov_settings/state.hpp"
#include "jov_telemetry_core/testing/recording_emitter.hpp"
#include "platform_async/runtime.hpp"
#include "state_store.hpp"
#include "test_support/scoped_env.hpp"
#include "test_support/wait.hpp"

namespace jov_desktop::install {
namespace {

namespace fs = std::filesystem;

void write_file(const fs::path& path, const std::string& text,
                fs::perms mode = fs::perms::owner_read | fs::perms::owner_write) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
  fs::permissions(path, mode);
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), {}};
}

ino_t inode(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

TEST(VersionGate, OpensOnlyForANewerVersion) {
  testing::FreshState fresh;
  struct Case {
    std::optional<nlohmann::json> recorded;
    bool opens;
  };
  const Case cases[] = {
      {std::nullopt, true}, {"1.12.6", true},          {"1.12.7", false}, {"1.13.0", false},
      {"2.0.0", false},     {"1.12.7-beta.1", true},   {"junk", true},    {"1.12", true},
      {12, true},           {"1.12.7+build.1", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.recorded ? c.recorded->dump() : "absent");
    testing::FreshState::empty();
    if (c.recorded) {
      ASSERT_TRUE(jov_settings::state::set_value("desktop.versionAtPreviousLaunch", *c.recorded));
    }
    EXPECT_EQ(should_run_install_script(), c.opens);
  }
  testing::FreshState::empty();
  ASSERT_TRUE(set_previous_version(*jov_install::semver::parse("1.12.7")));
  EXPECT_EQ(jov_settings::state::get_string("desktop.versionAtPreviousLaunch").value(), "1.12.7");
  EXPECT_FALSE(should_run_install_script());
}

// The database file's change counter (bytes 24-27 of its header, big-endian), which every
// committed write moves on.
std::uint32_t database_change_counter() {
  const auto db = jov_settings::sqlite::database();
  EXPECT_TRUE(db);
  const std::string header = read_file(db->get().path()).substr(24, 4);
  std::uint32_t counter = 0;
  for (unsigned char byte : header) counter = counter << 8 | byte;
  return counter;
}

TEST(VersionGate, RecordingTheRecordedVersionWritesNothing) {
  testing::FreshState fresh;
  struct Case {
    std::optional<nlohmann::json> recorded;
    bool writes;
  };
  const Case cases[] = {
      {std::nullopt, true},     {"1.12.6", true}, {"1.12.7", false},
      {"1.12.7+build.1", true}, {"1.13.0", true}, {12, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.recorded ? c.recorded->dump() : "absent");
    testing::FreshState::empty();
    if (c.recorded) {
      ASSERT_TRUE(jov_settings::state::set_value("desktop.versionAtPreviousLaunch", *c.recorded));
    }
    const std::uint32_t before = database_change_counter();
    ASSERT_TRUE(set_previous_version(*jov_install::semver::parse("1.12.7")));
    EXPECT_EQ(jov_settings::state::get_string("desktop.versionAtPreviousLaunch").value(), "1.12.7");
    EXPECT_EQ(database_change_counter() != before, c.writes);
  }
}

TEST(Symlink, MakesKeepsOrRepointsAndNeverRemovesAFolder) {
  testing::TempHome home;
  const fs::path dir = home.home() / "links";
  const fs::path target = home.home() / "target";
  write_file(target, "x");
  fs::create_directories(dir);

  // Made.
  ASSERT_TRUE(symlink(target, dir / "new"));
  EXPECT_EQ(fs::read_symlink(dir / "new"), target);
  // Kept, also when the target is written with a trailing or repeated separator.
  fs::create_symlink(target.string() + "/", dir / "trailing");
  const auto kept = inode(dir / "new");
  ASSERT_TRUE(symlink(target, dir / "new"));
  EXPECT_EQ(inode(dir / "new"), kept);
  const auto trailing = inode(dir / "trailing");
  ASSERT_TRUE(symlink(target, dir / "trailing"));
  EXPECT_EQ(inode(dir / "trailing"), trailing);
  // Re-pointed: a link elsewhere, a dangling one, a regular file.
  fs::create_symlink(home.home() / "elsewhere", dir / "other");
  write_file(dir / "file", "mine");
  for (const char* name : {"other", "file"}) {
    ASSERT_TRUE(symlink(target, dir / name)) << name;
    EXPECT_EQ(fs::read_symlink(dir / name), target) << name;
  }
  // A folder stays and is the error.
  fs::create_directories(dir / "folder" / "inside");
  EXPECT_FALSE(symlink(target, dir / "folder"));
  EXPECT_TRUE(fs::is_directory(dir / "folder" / "inside"));
  // A link in a missing folder: the creation's error.
  auto missing = symlink(target, dir / "missing" / "link");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), jov_os_shim::IoError::from_errno(ENOENT).kind());
}

// A staged application bundle with the three programs; the wrapper prints its version.
struct StagedInstall : ::testing::Test {
  testing::TempHome home;
  testing::FreshState fresh;
  platform_async::Runtime runtime{platform_async::RuntimeOptions{2}};
  fs::path bundle = home.home() / "Applications" / "Orvane Yelm.app";
  fs::path macos = bundle / "Contents" / "MacOS";
  fs::path bin = home.home() / ".local" / "bin";
  const fs::perms exec = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec;
  // Each run of the wrapper (or a copy) leaves a line with its niceness in `probes`.
  fs::path probes = home.home() / "probes";
  const std::string wrapper_text =
      "#!/bin/sh\nnice >> '" + probes.string() + "'\necho \"vudevudi 1.12.7\"\n";
  int probe_runs() {
    auto text = read_file(probes);
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
  }

  void SetUp() override {
    write_file(macos / "vudevudi", wrapper_text, exec);
    write_file(macos / "yelm", "#!/bin/sh\necho yelm\n", exec);
    write_file(macos / "yelmchat", "#!/bin/sh\necho chat\n", exec);
  }

  DirOptions options() {
    DirOptions o;
    o.layout = Layout{bundle, macos};
    o.probe_limit = std::chrono::milliseconds(5000);
    return o;
  }

  // Whether the whole sequence ran; a step that ended it is reported with its text.
  bool initialize() {
    auto done = runtime.block_on(initialize_jov_dir(jov_os_shim::env::Env::real(), options()));
    EXPECT_TRUE(done);
    if (done && !*done) ADD_FAILURE() << done->error().display();
    return done && *done;
  }

  bool copies_current() {
    for (const char* shell : {"bash", "zsh", "fish", "nu"}) {
      const fs::path copy = bin / (std::string(shell) + " (vudevudi)");
      std::error_code ec;
      if (!fs::exists(copy, ec) || read_file(copy) != wrapper_text) return false;
      if (fs::status(copy).permissions() != exec) return false;
    }
    return true;
  }
};

TEST_F(StagedInstall, LinksLaunchAgentFormerNamesAndCopiesThenASecondRunChangesNothing) {
  // What earlier versions and the user left in the link folder.
  fs::create_directories(bin);
  fs::create_symlink(home.home() / "old-yelm", bin / "yelm");         // points elsewhere
  write_file(bin / "yelmchat", "a file of the user's");               // a regular file
  write_file(bin / "wevo", "the user's own wevo");                    // a regular former name: kept
  fs::create_symlink(home.home() / "gone", bin / "wevoterm");         // dangling: counts as absent
  write_file(bin / "zsh (wevoterm)", "old copy");                     // a former copy: removed
  fs::create_symlink(home.home() / "gone", bin / "fish (wevoterm)");  // dangling former copy: kept
  const fs::path iterm =
      home.home() /
      "Library/Application Support/iTerm2/Scripts/AutoLaunch/jov-iterm-integration.scpt";
  write_file(iterm, "tell application");

  jov_log::testing::Capture log("jov_desktop::install=debug");
  ASSERT_TRUE(initialize());
  for (const char* name : {"vudevudi", "yelm", "yelmchat"})
    EXPECT_EQ(fs::read_symlink(bin / name), macos / name);
  EXPECT_EQ(read_file(bin / "wevo"), "the user's own wevo");
  EXPECT_TRUE(fs::is_symlink(bin / "wevoterm"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(bin / "zsh (wevoterm)")));
  EXPECT_TRUE(fs::is_symlink(bin / "fish (wevoterm)"));
  EXPECT_FALSE(fs::exists(iterm));
  const fs::path scripts = home.home() / "Library/Application Support/orvane-yelm/shell";
  for (const char* name :
       {"bashrc.pre.bash", "bashrc.post.bash", "zshrc.pre.zsh", "zshrc.post.zsh"})
    EXPECT_TRUE(fs::is_regular_file(scripts / name)) << name;
  // Start-up files the user never had are reported, shell by shell in order, not made.
  std::vector<std::string> reported;
  for (const auto& event : log.find("Failed installing shell integration"))
    reported.push_back(event.message);
  EXPECT_EQ(reported, (std::vector<std::string>{
                          "Failed installing shell integration bash pre post into .bashrc",
                          "Failed installing shell integration bash pre post into .profile",
                          "Failed installing shell integration zsh pre post into .zshrc",
                          "Failed installing shell integration zsh pre post into .zprofile"}));
  EXPECT_FALSE(fs::exists(home.home() / ".bashrc"));

  const std::string agent =
      read_file(home.home() / "Library/LaunchAgents/com.orvane.lanternscribe.launcher.plist");
  for (std::string piece :
       {std::string("<string>com.orvane.lanternscribe.launcher</string>"),
        "<string>" + (macos / "yelm_desktop").string() + "</string>",
        std::string("<string>--is-startup</string>"),
        std::string("<string>--no-dashboard</string>"), std::string("<key>RunAtLoad</key>"),
        std::string("<string>com.orvane.lanternscribe</string>")}) {
    EXPECT_NE(agent.find(piece), std::string::npos) << piece;
  }
  EXPECT_EQ(agent.find("<key>KeepAlive</key>"), std::string::npos);

  // The copies appear with the wrapper's text and mode; each first run logs the removal
  // of a copy that was not there.
  ASSERT_TRUE(test_support::wait_until([&] { return copies_current(); }));
  ASSERT_TRUE(test_support::wait_until(
      [&] { return log.find("Failed to remove vudevudi shell").size() == 4; }));
  EXPECT_EQ(probe_runs(), 0);  // no copy existed to be asked
  EXPECT_EQ(log.find("Failed to remove vudevudi shell Zsh copy").size(), 1u);
  EXPECT_TRUE(log.find("Failed to find").empty());

  // A second run changes nothing: the links, the copies and the former names stay as they are.
  std::map<std::string, ino_t> before;
  for (const auto& entry : fs::directory_iterator(bin))
    before[entry.path().filename()] = inode(entry.path());
  log.clear();
  ASSERT_TRUE(initialize());
  // The four probes run, at a lower priority than the application's, and find current
  // copies: nothing is removed or copied.
  ASSERT_TRUE(test_support::wait_until([&] { return probe_runs() == 4; }));
  std::istringstream niceness(read_file(probes));
  const int expected = std::min(::getpriority(PRIO_PROCESS, 0) + 10, 19);
  for (int nice = 0; niceness >> nice;) EXPECT_EQ(nice, expected);
  std::map<std::string, ino_t> after;
  for (const auto& entry : fs::directory_iterator(bin))
    after[entry.path().filename()] = inode(entry.path());
  EXPECT_EQ(after, before);
  EXPECT_TRUE(log.find("Failed to remove vudevudi").empty());
  EXPECT_TRUE(log.find("Failed to copy").empty());
}

TEST_F(StagedInstall, CopiesWaitForTheStartupHoldsAndThenRefreshAlike) {
  jov_log::testing::Capture log("jov_desktop::install=debug");
  std::optional<StartupHold> outer(std::in_place);
  std::optional<StartupHold> inner(std::in_place);
  ASSERT_TRUE(initialize());
  // The links are there at once; the copies' refresh waits while a hold lives.
  EXPECT_EQ(fs::read_symlink(bin / "vudevudi"), macos / "vudevudi");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(fs::exists(bin / "bash (vudevudi)"));
  EXPECT_TRUE(log.find("Failed to remove vudevudi shell").empty());
  inner->release();
  inner->release();  // a second release of the same hold changes nothing
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(fs::exists(bin / "bash (vudevudi)"));
  // Released by the end of the last hold: the copies appear with the same logs as without.
  outer.reset();
  ASSERT_TRUE(test_support::wait_until([&] { return copies_current(); }));
  ASSERT_TRUE(test_support::wait_until(
      [&] { return log.find("Failed to remove vudevudi shell").size() == 4; }));
  // With no hold left, work starts at once.
  bool ran = false;
  after_startup_holds([&] { ran = true; });
  EXPECT_TRUE(ran);
}

TEST_F(StagedInstall, ABundleWithoutProgramsAndAProgramWithoutBundle) {
  fs::remove_all(macos);
  fs::create_directories(macos);
  jov_log::testing::Capture log("jov_desktop::install=debug");
  ASSERT_TRUE(initialize());
  for (const char* name : {"vudevudi", "yelm", "yelmchat"}) {
    EXPECT_EQ(
        log.find(fmt::format("Failed to find {} in bundle", name), jov_log::Level::Error).size(),
        1u);
    EXPECT_FALSE(fs::exists(fs::symlink_status(bin / name)));
  }
  // The launch agent is written whenever the bundle is known.
  EXPECT_TRUE(
      fs::exists(home.home() / "Library/LaunchAgents/com.orvane.lanternscribe.launcher.plist"));

  // Without a bundle: programs beside the running one, and no launch agent.
  fs::remove(home.home() / "Library/LaunchAgents/com.orvane.lanternscribe.launcher.plist");
  const fs::path beside = home.home() / "opt" / "yelm";
  write_file(beside / "yelm", "#!/bin/sh\n", exec);
  DirOptions o = options();
  o.layout = Layout{std::nullopt, beside};
  auto done = runtime.block_on(initialize_jov_dir(jov_os_shim::env::Env::real(), o));
  ASSERT_TRUE(done && *done);
  EXPECT_EQ(fs::read_symlink(bin / "yelm"), beside / "yelm");
  EXPECT_FALSE(
      fs::exists(home.home() / "Library/LaunchAgents/com.orvane.lanternscribe.launcher.plist"));
}

TEST_F(StagedInstall, FormerCliLinkIsRepointedAndAFolderAtALinkPathStays) {
  fs::create_directories(bin / "yelmchat" / "inside");
  fs::create_symlink(home.home() / "gone", bin / "wevo");  // a dangling link is re-pointed too
  jov_log::testing::Capture log("jov_desktop::install=debug");
  ASSERT_TRUE(initialize());
  EXPECT_EQ(fs::read_symlink(bin / "wevo"), macos / "yelm");
  EXPECT_TRUE(fs::is_directory(bin / "yelmchat" / "inside"));
  EXPECT_EQ(log.find("Failed to symlink yelmchat", jov_log::Level::Error).size(), 1u);
}

TEST_F(StagedInstall, AStaleOrHangingCopyIsReplaced) {
  fs::create_directories(bin);
  struct Case {
    const char* name;
    std::string copy_text;
  };
  const Case cases[] = {
      {"other version", "#!/bin/sh\necho \"vudevudi 1.12.6\"\n"},
      {"says nothing", "#!/bin/sh\n"},
      {"version alone, failing", "#!/bin/sh\necho 1.12.7x\nexit 1\n"},
      {"hangs", "#!/bin/sh\nexec sleep 600\n"},
      {"name with blanks before it", "#!/bin/sh\necho '  vudevudi 1.12.7'\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path copy = bin / "bash (vudevudi)";
    write_file(copy, c.copy_text, exec);
    ASSERT_TRUE(runtime.block_on(refresh_shell_copy(
        copy, macos / "vudevudi", jov_util::shell::Shell::Bash, std::chrono::milliseconds(300))));
    EXPECT_EQ(read_file(copy), wrapper_text);
  }
  // Current copies stay, also one that fails after telling the version.
  const fs::path copy = bin / "zsh (vudevudi)";
  for (std::string text :
       {"#!/bin/sh\necho 1.12.7\nexit 3\n", "#!/bin/sh\necho 'vudevudi  1.12.7 '\n"}) {
    write_file(copy, text, exec);
    ASSERT_TRUE(runtime.block_on(
        refresh_shell_copy(copy, macos / "vudevudi", jov_util::shell::Shell::Zsh)));
    EXPECT_EQ(read_file(copy), text);
  }
}

TEST_F(StagedInstall, ThePreviousProductsUserIsReportedOnce) {
  write_file(home.home() / "Library/Application Support/jov/credentials.json", "{}");
  InstallServices services;
  services.dir = options();
  services.editors = false;
  auto telemetry = std::make_shared<jov_telemetry_core::testing::RecordingEmitter>();
  services.telemetry = telemetry;
  auto events = [&] {
    int n = 0;
    for (auto& e : telemetry->events()) {
      n += e.ty ==
               jov_telemetry_core::EventType(jov_telemetry_core::event_type::JovUserMigrated{}) &&
           !e.credential_start_url && e.created_time;
    }
    (void)telemetry->take_tags();
    return n;
  };
  ASSERT_TRUE(runtime.block_on(run_install(jov_os_shim::Context::real(), true, services)));
  EXPECT_EQ(events(), 1);
  EXPECT_TRUE(jov_settings::state::get_bool_or("desktop.migratedFromJov", false));
  EXPECT_EQ(jov_settings::state::get_string("desktop.versionAtPreviousLaunch").value(), "1.12.7");
  ASSERT_TRUE(runtime.block_on(run_install(jov_os_shim::Context::real(), true, services)));
  EXPECT_EQ(events(), 0);
}

// The input-method migration runs on the first launch of a newer version only; an input
// method that was never installed is reported, and nothing is started or stopped.
TEST_F(StagedInstall, TheInputMethodMigrationRunsOncePerUpgrade) {
  InstallServices services;
  services.dir = options();
  services.editors = false;
  jov_log::testing::Capture capture;
  auto reported = [&] {
    auto found = capture.find("Input method bundle path does not exist", jov_log::Level::Warn);
    capture.clear();
    for (const auto& e : found) EXPECT_EQ(e.target, "jov_desktop::install");
    return found.size();
  };
  ASSERT_TRUE(runtime.block_on(run_install(jov_os_shim::Context::real(), true, services)));
  EXPECT_EQ(reported(), 1u);  // nothing recorded yet: the first launch of this version
  ASSERT_TRUE(runtime.block_on(run_install(jov_os_shim::Context::real(), true, services)));
  EXPECT_EQ(reported(), 0u);  // the same version again
  ASSERT_TRUE(set_previous_version(*jov_install::semver::parse("1.11.0")));
  ASSERT_TRUE(runtime.block_on(run_install(jov_os_shim::Context::real(), true, services)));
  EXPECT_EQ(reported(), 1u);  // an upgrade from 1.11.0
}

TEST_F(StagedInstall, AnInstalledInputMethodIsMigratedAndRelaunchedEvenWhenMigrationFails) {
  const auto input_method = jov_integrations::input_method::InputMethod::default_();
  const fs::path target = *input_method.target_bundle_path();
  jov_log::testing::Capture capture;
  // The migration task's steps as it logs them, in order: the stop, a failed migration, the
  // launch.
  auto input_method_steps = [&] {
    std::vector<std::string> steps;
    for (const auto& e : capture.events()) {
      if (e.message == "Terminating input method..." ||
          e.message == "Failed to migrate input method" || e.message == "Launching input method...")
        steps.push_back(e.message);
    }
    return steps;
  };

  // An input method whose bundle names no file has no place to be installed at.
  run_input_method_migration(runtime.executor(), jov_integrations::input_method::InputMethod({}));
  auto no_path = capture.find("Failed to get input method bundle path", jov_log::Level::Warn);
  ASSERT_EQ(no_path.size(), 1u);
  EXPECT_EQ(no_path[0].target, "jov_desktop::install");
  EXPECT_TRUE(no_path[0].field("err").has_value());
  capture.clear();

  // A dangling link counts as absent and stays.
  fs::create_directories(target.parent_path());
  fs::create_symlink(home.home() / "gone", target);
  run_input_method_migration(runtime.executor());
  EXPECT_TRUE(capture.contains(jov_log::Level::Warn, "Input method bundle path does not exist"));
  EXPECT_EQ(fs::read_symlink(target), home.home() / "gone");
  capture.clear();

  // A link into an older bundle: re-pointed at the running application's input method.
  fs::remove(target);
  fs::create_directories(home.home() / "old.app");
  fs::create_symlink(home.home() / "old.app", target);
  run_input_method_migration(runtime.executor());
  ASSERT_TRUE(test_support::wait_until([&] {
    std::error_code ec;
    return fs::read_symlink(target, ec) == input_method.bundle_path();
  }));
  // The relaunch a second later is the last step; nothing was reported.
  ASSERT_TRUE(test_support::wait_until(
      [&] { return capture.contains(jov_log::Level::Debug, "Launching input method..."); }));
  EXPECT_TRUE(capture.find("", jov_log::Level::Warn).empty());
  EXPECT_EQ(input_method_steps(),
            (std::vector<std::string>{"Terminating input method...", "Launching input method..."}));
  capture.clear();

  // A link that is already current: still stopped, and launched again a second later.
  jov_integrations::input_method::InputMethod::Options shipped;
  shipped.bundle_path =
      home.home() / "Orvane Yelm.app/Contents/Helpers" / input_method.bundle_path().filename();
  fs::create_directories(shipped.bundle_path);
  fs::remove(target);
  fs::create_symlink(shipped.bundle_path, target);
  const ino_t current = inode(target);
  auto start = std::chrono::steady_clock::now();
  run_input_method_migration(runtime.executor(),
                             jov_integrations::input_method::InputMethod(shipped));
  ASSERT_TRUE(test_support::wait_until(
      [&] { return capture.contains(jov_log::Level::Debug, "Launching input method..."); }));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
  EXPECT_EQ(input_method_steps(),
            (std::vector<std::string>{"Terminating input method...", "Launching input method..."}));
  EXPECT_TRUE(capture.find("", jov_log::Level::Warn).empty());
  EXPECT_EQ(inode(target), current);
  EXPECT_EQ(fs::read_symlink(target), shipped.bundle_path);
  capture.clear();

  // Something that is no link cannot be migrated: reported, and launched all the same.
  fs::remove(target);
  fs::create_directories(target);
  start = std::chrono::steady_clock::now();
  run_input_method_migration(runtime.executor());
  ASSERT_TRUE(test_support::wait_until(
      [&] { return capture.contains(jov_log::Level::Debug, "Launching input method..."); }));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
  auto failed = capture.find("Failed to migrate input method", jov_log::Level::Warn);
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].target, "jov_desktop::install");
  EXPECT_TRUE(failed[0].field("err").has_value());
  EXPECT_EQ(input_method_steps(), (std::vector<std::string>{"Terminating input method...",
                                                            "Failed to migrate input method",
                                                            "Launching input method..."}));
  EXPECT_TRUE(fs::is_directory(target));
}

// Steps 6 to 8 on a private HOME: editors found where Linux puts them get their companion
// once, a failing one is logged and the next one is still handled, and the SSH file is
// refreshed only when the SSH integration is in use.
TEST_F(StagedInstall, EditorCompanionsAndTheSshRefresh) {
  test_support::ScopedEnv env;
  env.set("PATH", (home.home() / "bin").string() + ":/usr/bin:/bin");
  env.unset("XDG_CONFIG_HOME");
  env.unset("XDG_DATA_HOME");
  auto editor = [&](const fs::path& program, const std::string& name, bool refuse) {
    write_file(program,
               "#!/bin/sh\nL=\"$HOME/" + name +
                   ".listed\"\n"
                   "if [ \"$1\" = --list-extensions ]; then cat \"$L\" 2>/dev/null; exit 0; fi\n" +
                   (refuse ? std::string("echo refused; exit 1\n")
                           : std::string("echo varnwell.lanternscribe-for-command-line-"
                                         "companion@1.12.7 > \"$L\"; exit 0\n")),
               exec);
  };
  editor(home.home() / "bin/code", "code", false);
  editor(home.home() / ".local/share/flatpak/exports/bin/com.vscodium.codium", "codium", true);
  write_file(home.home() / ".local/share/JetBrains/Toolbox/apps/clion/product-info.json",
             R"({"productCode": "CL", "dataDirectoryName": "CLion2024.1"})");
  fs::create_directories(home.home() / ".config/JetBrains/CLion2024.1");

  InstallServices services;
  services.dir = options();
  jov_log::testing::Capture capture;
  auto messages = [&](jov_log::Level level, std::string_view text) {
    std::vector<std::string> out;
    for (const auto& e : capture.find(text, level)) out.push_back(e.message);
    return out;
  };
  ASSERT_TRUE(runtime.block_on(run_install(jov_os_shim::Context::real(), true, services)));
  EXPECT_EQ(
      messages(jov_log::Level::Info, "Attempting to install"),
      (std::vector<std::string>{"Attempting to install vscode integration for variant VSCode",
                                "Attempting to install vscode integration for variant VSCodium",
                                "Attempting to install intellij integration for variant CLion"}));
  auto failed = capture.find("integration for variant", jov_log::Level::Error);
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].message, "Failed installing vscode integration for variant VSCodium");
  EXPECT_EQ(failed[0].field("err"), "error installing extension. stdout: \"refused\\n\"");
  EXPECT_TRUE(fs::exists(home.home() / ".local/share/JetBrains/CLion2024.1/"
                                       "yelm-for-command-line-companion-1.0.4/lib/"
                                       "yelm-for-command-line-companion-1.0.4.jar"));
  // The SSH integration is not in use: nothing written, nothing logged.
  const fs::path ssh = home.home() / "Library/Application Support/orvane-yelm/ssh";
  EXPECT_FALSE(fs::exists(ssh));
  EXPECT_TRUE(capture.find("ssh integration").empty());

  // Installed companions are left alone; only the failing editor is tried again. An SSH file
  // of an earlier version is written again from the current template.
  write_file(ssh, "Match exec \"old\"\n");
  capture.clear();
  ASSERT_TRUE(runtime.block_on(run_install(jov_os_shim::Context::real(), true, services)));
  EXPECT_EQ(
      messages(jov_log::Level::Info, "Attempting to install"),
      (std::vector<std::string>{"Attempting to install vscode integration for variant VSCodium"}));
  EXPECT_NE(read_file(ssh).find("internal generate-ssh"), std::string::npos);
  EXPECT_TRUE(capture.find("Failed updating ssh integration").empty());
}

// A JetBrains IDE that was never started cannot get its companion, and an SSH file of the
// data folder that cannot be written again: both logged, the sequence ends all the same.
TEST_F(StagedInstall, AFailingIdeCompanionAndAFailingSshRefreshAreLogged) {
  test_support::ScopedEnv env;
  env.set("PATH", (home.home() / "bin").string() + ":/usr/bin:/bin");
  env.unset("XDG_CONFIG_HOME");
  env.unset("XDG_DATA_HOME");
  write_file(home.home() / ".local/share/JetBrains/Toolbox/apps/goland/product-info.json",
             R"({"productCode": "GO", "dataDirectoryName": "GoLand2024.2"})");
  const fs::path ssh = home.home() / "Library/Application Support/orvane-yelm/ssh";
  fs::create_directories(ssh);  // in use, but no file can take its place

  InstallServices services;
  services.dir = options();
  jov_log::testing::Capture capture;
  ASSERT_TRUE(runtime.block_on(run_install(jov_os_shim::Context::real(), true, services)));
  auto failed = capture.find("integration for variant", jov_log::Level::Error);
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].target, "jov_desktop::install");
  EXPECT_EQ(failed[0].message, "Failed installing intellij integration for variant GoLand");
  EXPECT_EQ(failed[0].field("err"),
            "Application folder does not exist for GoLand: \"" +
                (home.home() / ".local/share/JetBrains/GoLand2024.2").string() + "\"");
  auto ssh_failed = capture.find("Failed updating ssh integration", jov_log::Level::Error);
  ASSERT_EQ(ssh_failed.size(), 1u);
  EXPECT_EQ(ssh_failed[0].target, "jov_desktop::install");
  ASSERT_TRUE(ssh_failed[0].field("err").has_value());
  EXPECT_NE(ssh_failed[0].field("err")->find("directory"), std::string::npos)
      << *ssh_failed[0].field("err");
  EXPECT_TRUE(fs::is_directory(ssh));
}

}  // namespace
}  // namespace jov_desktop::install
