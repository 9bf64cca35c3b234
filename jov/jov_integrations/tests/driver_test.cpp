// The driver and real shells: the integrations as users meet them, in child processes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

#include "build_paths.hpp"
#include "platform_process/process.hpp"
#include "support.hpp"

namespace jov_integrations {
namespace {

using build_paths::kDriverPath;
using testing::TempHome;
namespace fs = std::filesystem;

platform_process::Output run(const std::vector<std::string>& argv, const TempHome& home,
                             std::map<std::string, std::string> env = {}) {
  platform_process::Command c;
  c.program = argv[0];
  c.args.assign(argv.begin() + 1, argv.end());
  env.emplace("HOME", home.path().string());
  env.emplace("PATH", "/usr/bin:/bin");
  c.env = std::move(env);
  auto out = platform_process::output(c);
  EXPECT_TRUE(out) << argv[0];
  return out ? *out : platform_process::Output{};
}

// A command-line tool whose "init" prints shell code that records which position ran.
void stage_cli(const TempHome& home) {
  testing::write_file(home / ".local/bin/yelm",
                      "#!/bin/sh\n# init <shell> <pre|post> --rcfile <name>\n"
                      "echo \"export YELM_$3=\\\"\\${YELM_$3}$5 \\\"\"\n",
                      0755);
}

void stage_fish_cli(const TempHome& home) {
  testing::write_file(home / ".local/bin/yelm",
                      "#!/bin/sh\necho \"set -gx YELM_$3 \\$YELM_$3 $5\"\n", 0755);
}

TEST(RealShells, ZshReadsTheBlocksFromZdotdirAndYelmZdotdir) {
  if (!fs::exists("/usr/bin/zsh")) GTEST_SKIP() << "zsh is not installed";
  for (const char* var : {"ZDOTDIR", "YELM_ZDOTDIR"}) {
    TempHome home;
    stage_cli(home);
    const fs::path zdot = home / "zdot";
    testing::write_file(zdot / ".zshrc", "export MINE=1\n");
    auto out = run({kDriverPath, "zsh", "install"}, home, {{var, zdot.string()}});
    ASSERT_EQ(out.exit_code, 0) << out.stdout_data;
    EXPECT_EQ(out.stdout_data, "zsh (" + (zdot / ".zshrc").string() + "): installed\nzsh (" +
                                   (zdot / ".zprofile").string() + "): installed\n");
    EXPECT_FALSE(fs::exists(home / ".zshrc"));
    // zsh itself reads ZDOTDIR; the product's own variable only tells the integration where.
    auto shell = run({"/usr/bin/zsh", "-l", "-i", "-c", "echo \"[$MINE][$YELM_pre][$YELM_post]\""},
                     home, {{"ZDOTDIR", zdot.string()}});
    EXPECT_EQ(shell.stdout_data, "[1][zprofile zshrc ][zprofile zshrc ]\n") << shell.stderr_data;
    EXPECT_EQ(run({kDriverPath, "zsh", "status"}, home, {{var, zdot.string()}}).exit_code, 0);
  }
}

TEST(RealShells, BashRunsBothBlocksOfItsStartupFiles) {
  TempHome home;
  stage_cli(home);
  testing::write_file(home / ".bashrc", "export MINE=1\n");
  auto out = run({kDriverPath, "bash", "install"}, home);
  ASSERT_EQ(out.exit_code, 0) << out.stdout_data;
  auto shell = run({"/bin/bash", "-i", "-c", "echo \"[$MINE][$YELM_pre][$YELM_post]\""}, home);
  EXPECT_EQ(shell.stdout_data, "[1][bashrc ][bashrc ]\n") << shell.stderr_data;
  ASSERT_EQ(run({kDriverPath, "bash", "uninstall"}, home).exit_code, 0);
  EXPECT_EQ(testing::read_file(home / ".bashrc"), "export MINE=1\n");
}

TEST(RealShells, FishWithAndWithoutItsConfigDirVariable) {
  if (!fs::exists("/usr/bin/fish")) GTEST_SKIP() << "fish is not installed";
  for (bool custom : {false, true}) {
    TempHome home;
    stage_fish_cli(home);
    std::map<std::string, std::string> env;
    fs::path conf = home / ".config/fish";
    if (custom) {
      conf = home / "myfish";
      env["__fish_config_dir"] = conf.string();
    }
    auto out = run({kDriverPath, "fish", "install"}, home, env);
    ASSERT_EQ(out.exit_code, 0) << out.stdout_data;
    EXPECT_EQ(testing::list_tree(conf), "conf.d/00_jov_pre.fish\nconf.d/99_jov_post.fish\n");
    EXPECT_EQ(testing::read_file(conf / "conf.d/00_jov_pre.fish"),
              "test -x ~/.local/bin/yelm; and eval (~/.local/bin/yelm init fish pre --rcfile "
              "00_jov_pre | string "
              "split0)");
    if (!custom) {
      // fish reads conf.d of its own configuration folder.
      auto shell = run({"/usr/bin/fish", "-c", "echo \"[$YELM_pre][$YELM_post]\""}, home,
                       {{"XDG_CONFIG_HOME", (home / ".config").string()}});
      EXPECT_EQ(shell.stdout_data, "[00_jov_pre][99_jov_post]\n") << shell.stderr_data;
    }
    ASSERT_EQ(run({kDriverPath, "fish", "uninstall"}, home, env).exit_code, 0);
    EXPECT_EQ(testing::list_tree(conf), "");
  }
}

TEST(Driver, PermissionDeniedIsShownWithItsRepairCommand) {
  if (::geteuid() != 0 || !fs::exists("/usr/bin/setpriv"))
    GTEST_SKIP() << "needs root to run as another user";
  TempHome home;
  ::chmod(home.path().c_str(), 0755);  // readable, not writable, for the other user
  testing::write_file(home / ".zshrc", "export A=1\n", 0644);
  fs::create_directories(home / ".orvane-yelm.dotfiles.bak");
  fs::create_directories(home.data_dir());
  for (const fs::path& p : {home / ".orvane-yelm.dotfiles.bak", home / "Library",
                            home / "Library/Application Support", home.data_dir()}) {
    ::chmod(p.c_str(), 0777);
  }
  auto out = run({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                  kDriverPath, "zsh", "install"},
                 home);
  EXPECT_EQ(out.exit_code, 1);
  EXPECT_EQ(out.stdout_data,
            "Permissions denied for \x1b[1m" + (home / ".zshrc").string() +
                "\x1b[0m\n\nTo automatically fix the permissions run: \x1b[35msudo yelm debug "
                "fix-permissions\x1b[39m\n\n  Error: \x1b[31mPermission denied (os error "
                "13)\x1b[39m\n\n");
  EXPECT_EQ(testing::read_file(home / ".zshrc"), "export A=1\n");
}

// An editor's command-line tool: lists what "<name>.listed" in HOME holds, and installs a
// package by listing the companion.
void stage_editor_cli(const fs::path& program, const std::string& name) {
  testing::write_file(
      program,
      "#!/bin/sh\nL=\"$HOME/" + name +
          ".listed\"\n"
          "if [ \"$1\" = --list-extensions ]; then cat \"$L\" 2>/dev/null; exit 0; fi\n"
          "if [ \"$1\" = --install-extension ] && [ -s \"$2\" ]; then\n"
          "  echo varnwell.lanternscribe-for-command-line-companion@1.12.7 > \"$L\"; exit 0\n"
          "fi\nexit 2\n",
      0755);
}

// Editors installed where Linux puts them, in a private HOME: VS Code's program on PATH,
// VSCodium as the user's flatpak, CLion by the JetBrains Toolbox and PyCharm known only by
// the per-user folder it made when it first ran. The driver finds each and gives it its
// companion.
TEST(Driver, EditorsWhereLinuxPutsThemGetTheirCompanions) {
  TempHome home;
  const std::map<std::string, std::string> env = {
      {"PATH", (home / "bin").string() + ":/usr/bin:/bin"}};
  stage_editor_cli(home / "bin/code", "code");
  stage_editor_cli(home / ".local/share/flatpak/exports/bin/com.vscodium.codium", "codium");
  testing::write_file(
      home / ".local/share/JetBrains/Toolbox/apps/clion/ch-0/241.1/product-info.json",
      R"({"productCode": "CL", "dataDirectoryName": "CLion2024.1"})");
  fs::create_directories(home / ".config/JetBrains/CLion2024.1");
  fs::create_directories(home / ".local/share/JetBrains/PyCharm2023.3");

  auto status = run({kDriverPath, "vscode", "status"}, home, env);
  EXPECT_EQ(status.exit_code, 1);
  EXPECT_EQ(status.stdout_data, "Extension not installed\n");
  auto out = run({kDriverPath, "vscode", "install"}, home, env);
  ASSERT_EQ(out.exit_code, 0) << out.stdout_data;
  EXPECT_EQ(out.stdout_data, "VSCode companion: installed\nVSCodium companion: installed\n");
  EXPECT_EQ(run({kDriverPath, "vscode", "status"}, home, env).exit_code, 0);
  // Each editor's settings where it reads them: VS Code's in ~/.config, the flatpak's in its
  // own folder.
  EXPECT_EQ(testing::read_file(home / ".config/Code/User/settings.json"),
            "{\n  \"editor.accessibilitySupport\": \"off\"\n}");
  EXPECT_TRUE(fs::exists(home / ".var/app/com.vscodium.codium/config/VSCodium/User/settings.json"));

  out = run({kDriverPath, "intellij", "install"}, home, env);
  ASSERT_EQ(out.exit_code, 0) << out.stdout_data;
  EXPECT_EQ(out.stdout_data,
            "PyCharm Professional companion: installed\nCLion companion: installed\n");
  const std::string jar =
      "yelm-for-command-line-companion-1.0.4/lib/yelm-for-command-line-companion-1.0.4.jar\n";
  EXPECT_EQ(testing::list_tree(home / ".local/share/JetBrains/CLion2024.1"), jar);
  EXPECT_EQ(testing::list_tree(home / ".local/share/JetBrains/PyCharm2023.3"), jar);
  EXPECT_EQ(run({kDriverPath, "intellij", "status"}, home, env).exit_code, 0);
}

// A configuration the user made read-only is never rewritten, whoever runs the driver (root
// included, whom the permission bits alone would not stop): install and uninstall fail with
// the permission error and leave it byte for byte.
TEST(Driver, AReadOnlySshConfigStaysAsItIs) {
  TempHome home;
  const fs::path config = home / ".ssh/config";
  const std::string mine = "Host example\n  User me\n";
  testing::write_file(config, mine, 0444);
  for (const char* action : {"install", "uninstall"}) {
    auto out = run({kDriverPath, "ssh", action}, home);
    EXPECT_EQ(out.exit_code, 1) << action;
    EXPECT_EQ(out.stdout_data, "IO Error: Permission denied (os error 13)\n") << action;
    EXPECT_EQ(testing::read_file(config), mine) << action;
    EXPECT_EQ(testing::file_mode(config), 0444u) << action;
  }
  // Writable again, it is installed as usual.
  ::chmod(config.c_str(), 0600);
  auto out = run({kDriverPath, "ssh", "install"}, home);
  EXPECT_EQ(out.exit_code, 0) << out.stdout_data;
  EXPECT_NE(testing::read_file(config).find("Match all\n  Include"), std::string::npos);
}

TEST(Driver, UnknownNamesAndOtherFailuresPrintTheirText) {
  TempHome home;
  auto out = run({kDriverPath, "desktop-entry", "install"}, home);
  EXPECT_EQ(out.exit_code, 1);
  EXPECT_EQ(out.stdout_data,
            "Desktop entry installation is only supported for AppImage bundles.\n");
  EXPECT_EQ(run({kDriverPath, "ssh", "status"}, home).exit_code, 1);
  EXPECT_EQ(run({kDriverPath, "nonesuch", "install"}, home).exit_code, 1);
  EXPECT_EQ(run({kDriverPath, "ssh"}, home).exit_code, 2);
}

// A writer killed at any point leaves the start-up file whole: the old bytes or the new ones.
TEST(KillNine, ARewriteOfALargeZshrcIsNeverSeenHalfDone) {
  TempHome home;
  std::string old_text;
  for (int i = 0; old_text.size() < (1u << 20); ++i)
    old_text += "export VARIABLE_" + std::to_string(i) + "=value\n";
  const fs::path zshrc = home / ".zshrc";
  testing::write_file(zshrc, old_text);

  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(run({kDriverPath, "zsh", "install"}, home).exit_code, 0);
  const auto full = std::chrono::steady_clock::now() - start;
  const std::string new_text = testing::read_file(zshrc);
  ASSERT_NE(new_text, old_text);

  std::mt19937 random(12345);
  const auto span = std::chrono::duration_cast<std::chrono::microseconds>(full).count() + 1;
  int killed_midway = 0;
  for (int round = 0; round < 30; ++round) {
    testing::write_file(zshrc, old_text);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::setenv("HOME", home.path().c_str(), 1);
      ::execl(kDriverPath, kDriverPath, "zsh", "install", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    std::this_thread::sleep_for(std::chrono::microseconds(random() % span));
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    if (WIFSIGNALED(status)) ++killed_midway;
    const std::string now = testing::read_file(zshrc);
    ASSERT_TRUE(now == old_text || now == new_text)
        << "round " << round << ": " << now.size() << " bytes";
  }
  EXPECT_GT(killed_midway, 0);
  // What killed writers left does not disturb a later run.
  ASSERT_EQ(run({kDriverPath, "zsh", "install"}, home).exit_code, 0);
  EXPECT_EQ(testing::read_file(zshrc), new_text);
}

}  // namespace
}  // namespace jov_integrations
