// The single-instance rule and the data-folder move.
#include "jov_desktop/startup.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "fixture.hpp"
#include "jov_log/testing.hpp"

namespace jov_desktop {
namespace {

struct Recorded {
  std::vector<pid_t> killed;
  std::vector<std::string> stderr_lines;
  std::vector<std::optional<std::string>> hand_overs;
};

SingleInstanceSystem fake_system(std::vector<ProcessEntry> processes, Recorded& r,
                                 std::optional<std::string> hand_over_error = std::nullopt) {
  SingleInstanceSystem s;
  s.processes = [processes] { return processes; };
  s.own_uid = [] { return uid_t{501}; };
  s.kill = [&r](pid_t pid) { r.killed.push_back(pid); };
  s.print_error = [&r](const std::string& line) { r.stderr_lines.push_back(line); };
  s.hand_over = [&r, hand_over_error](std::optional<std::string> route) {
    r.hand_overs.push_back(route);
    return hand_over_error;
  };
  return s;
}

const std::vector<ProcessEntry> kProcesses = {
    {"bash", 10, 501, 20, "/bin/bash"},
    {"yelm_desktop", 100, 501, 20, "/opt/yelm/yelm_desktop"},  // ourselves
    {"yelm_desktop", 200, 0, 0, "/root/yelm_desktop"},         // another user's
    {"yelm_desktop", 300, 501, 20, "/opt/yelm/yelm_desktop"},
    {"yelm_desktop", 400, 501, std::nullopt, ""},
};

TEST(SingleInstance, HandsOverToTheFirstInstanceOfOurOwnUser) {
  struct Case {
    std::optional<std::string> start_page;
    std::optional<std::string> error;
    InstanceCheck outcome;
    std::vector<std::string> lines;
  } cases[] = {
      {std::nullopt,
       std::nullopt,
       InstanceCheck::HandedOver,
       {"Orvane Yelm is already running: /opt/yelm/yelm_desktop (pid=300 uid=501 gid=20)",
        "Opening Orvane Yelm Window..."}},
      {"/settings",
       std::nullopt,
       InstanceCheck::HandedOver,
       {"Orvane Yelm is already running: /opt/yelm/yelm_desktop (pid=300 uid=501 gid=20)",
        "Opening //settings..."}},
      {std::nullopt,
       "timeout",
       InstanceCheck::HandOverFailed,
       {"Orvane Yelm is already running: /opt/yelm/yelm_desktop (pid=300 uid=501 gid=20)",
        "Opening Orvane Yelm Window...", "Failed to open Jov: timeout"}},
  };
  for (const auto& c : cases) {
    Recorded r;
    EXPECT_EQ(
        allow_multiple_running_check(100, false, c.start_page, fake_system(kProcesses, r, c.error)),
        c.outcome);
    EXPECT_EQ(r.stderr_lines, c.lines);
    EXPECT_EQ(r.hand_overs, (std::vector<std::optional<std::string>>{c.start_page}));
    EXPECT_TRUE(r.killed.empty());
  }
  // Only other users' instances: start.
  Recorded r;
  EXPECT_EQ(allow_multiple_running_check(100, false, std::nullopt,
                                         fake_system({kProcesses[1], kProcesses[2]}, r)),
            InstanceCheck::Start);
  EXPECT_TRUE(r.stderr_lines.empty());
}

// Every other instance is reported, another user's too; only our own user's are killed.
TEST(SingleInstance, KillOldReportsEveryOtherInstanceKillsOurOwnUsersAndStarts) {
  Recorded r;
  EXPECT_EQ(allow_multiple_running_check(100, true, std::nullopt, fake_system(kProcesses, r)),
            InstanceCheck::Start);
  EXPECT_EQ(r.killed, (std::vector<pid_t>{300, 400}));
  EXPECT_EQ(r.stderr_lines,
            (std::vector<std::string>{"Killing instance: /root/yelm_desktop (200)",
                                      "Killing instance: /opt/yelm/yelm_desktop (300)",
                                      "Killing instance:  (400)"}));
  EXPECT_TRUE(r.hand_overs.empty());
}

TEST(SingleInstance, TheProcessListingSeesThisProcess) {
  auto processes = list_processes();
  auto self = std::find_if(processes.begin(), processes.end(),
                           [](const ProcessEntry& p) { return p.pid == ::getpid(); });
  ASSERT_NE(self, processes.end());
  EXPECT_EQ(self->uid, ::getuid());
  EXPECT_EQ(self->gid, ::getgid());
  EXPECT_EQ(self->exe, std::filesystem::read_symlink("/proc/self/exe").string());
  EXPECT_TRUE(
      std::is_sorted(processes.begin(), processes.end(),
                     [](const ProcessEntry& a, const ProcessEntry& b) { return a.pid < b.pid; }));
}

TEST(DataFolderMove, MovesTheOldFolderAndLinksItOnlyWhenThereIsNothingNew) {
  namespace fs = std::filesystem;
  testing::TempHome home;
  platform_async::Runtime runtime{platform_async::RuntimeOptions{1}};
  auto support = home.home() / "Library/Application Support";
  fs::create_directories(support / "lanternscribe");
  std::ofstream(support / "lanternscribe/settings.json") << "{}";
  install::migrate_data_dir(runtime);
  EXPECT_TRUE(fs::is_symlink(support / "lanternscribe"));
  EXPECT_EQ(fs::read_symlink(support / "lanternscribe"), support / "orvane-yelm");
  EXPECT_TRUE(fs::exists(support / "orvane-yelm/settings.json"));

  // Already a link, or the new folder present: nothing changes.
  install::migrate_data_dir(runtime);
  EXPECT_TRUE(fs::is_symlink(support / "lanternscribe"));
  fs::remove(support / "lanternscribe");
  fs::create_directories(support / "lanternscribe");
  install::migrate_data_dir(runtime);
  EXPECT_FALSE(fs::is_symlink(support / "lanternscribe"));
}

TEST(DataFolderMove, AFailedMoveIsLoggedAndLeavesTheOldFolder) {
  namespace fs = std::filesystem;
  testing::TempHome home;
  platform_async::Runtime runtime{platform_async::RuntimeOptions{1}};
  auto support = home.home() / "Library/Application Support";
  fs::create_directories(support / "lanternscribe");
  std::ofstream(support / "orvane-yelm") << "a file where the new folder belongs";
  jov_log::testing::Capture capture;
  install::migrate_data_dir(runtime);
  auto errors = capture.find("Failed to migrate user data dir", jov_log::Level::Error);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].target, "jov_desktop::install");
  EXPECT_EQ(errors[0].fields.at(0).name, "err");
  EXPECT_TRUE(fs::is_directory(support / "lanternscribe"));
  EXPECT_FALSE(fs::is_symlink(support / "lanternscribe"));
}

}  // namespace
}  // namespace jov_desktop
