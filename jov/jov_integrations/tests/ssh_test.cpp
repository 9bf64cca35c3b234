#include "jov_integrations/ssh.hpp"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform_process/process.hpp"
#include "support.hpp"

namespace jov_integrations {
namespace {

using testing::TempHome;
namespace fs = std::filesystem;

const std::string kBlock =
    "# Orvane Yelm SSH Integration. Keep at the bottom of this file.\nMatch all\n  Include "
    "\"~/Library/Application Support/orvane-yelm/ssh\"\n";

std::string generated(const TempHome& home) {
  return "Match exec \"command -v yelm && yelm internal generate-ssh --remote-host '%h' "
         "--remote-port '%p' "
         "--remote-username '%r'\"\n    Include \"" +
         (home.data_dir() / "ssh_inner").string() + "\"\n";
}

TEST(Ssh, InstallWithoutAnSshFolderMakesItPrivate) {
  TempHome home;
  const mode_t old_mask = ::umask(002);
  auto ssh = ssh::SshIntegration::new_();
  ASSERT_TRUE(ssh);
  // The generated file's folder does not exist yet.
  EXPECT_EQ(ssh->is_installed().error().kind(), Error::Kind::PermissionDenied);
  ASSERT_TRUE(ssh->install());
  ::umask(old_mask);
  EXPECT_EQ(testing::read_file(home / ".ssh/config"), kBlock);
  EXPECT_EQ(testing::file_mode(home / ".ssh"), 0700u);
  EXPECT_EQ(testing::file_mode(home / ".ssh/config"), 0600u);  // not group-writable under umask 002
  EXPECT_EQ(testing::read_file(home.data_dir() / "ssh"), generated(home));
  EXPECT_EQ(testing::file_mode(home.data_dir() / "ssh"), 0600u);
  EXPECT_TRUE(ssh->is_installed());
  EXPECT_FALSE(fs::exists(home / ".orvane-yelm.dotfiles.bak"));
}

TEST(Ssh, ConfigurationsBeforeAndAfterInstall) {
  struct Case {
    std::string before;
    std::string after;
  };
  const Case cases[] = {
      {"", "\n\n" + kBlock},  // an empty file: the trimmed text is one line end, then one more
      {"Host a\n  User b\n\n\n\n", "Host a\n  User b\n\n" + kBlock},
      {"Host a\n" + kBlock + "\n\nHost c\n",
       "Host a\n" + kBlock + "\n\nHost c\n"},  // in place: untouched
      {"Match all\n\tInclude \"~/Library/Application Support/orvane-yelm/ssh\"\nHost z\n",
       "Match all\n\tInclude \"~/Library/Application Support/orvane-yelm/ssh\"\nHost z\n"},
      // A stale block for another path stays; the current one is appended.
      {"Match all\n  Include \"~/old/ssh\"\n", "Match all\n  Include \"~/old/ssh\"\n\n" + kBlock},
  };
  for (const auto& c : cases) {
    TempHome home;
    testing::write_file(home / ".ssh/config", c.before, 0640);
    auto ssh = ssh::SshIntegration::new_();
    ASSERT_TRUE(ssh->install());
    EXPECT_EQ(testing::read_file(home / ".ssh/config"), c.after) << c.before;
    EXPECT_EQ(testing::file_mode(home / ".ssh/config"), 0640u);
    EXPECT_TRUE(ssh->is_installed());
    // Installing twice never gives two blocks.
    ASSERT_TRUE(ssh->install());
    EXPECT_EQ(testing::read_file(home / ".ssh/config"), c.after);
    if (c.before != c.after) {
      EXPECT_EQ(testing::read_file(testing::only_backup_folder(home) / "config"), c.before);
    } else {
      EXPECT_FALSE(fs::exists(home / ".orvane-yelm.dotfiles.bak"));
    }
  }
}

TEST(Ssh, UninstallRemovesTheBlockTheGeneratedFileAndThePerConnectionFile) {
  TempHome home;
  testing::write_file(home / ".ssh/config", "Host a\n", 0600);
  auto ssh = ssh::SshIntegration::new_();
  ASSERT_TRUE(ssh->install());
  testing::write_file(home.data_dir() / "ssh_inner", "User x\n");
  // More line ends after the block than it takes: trimming ends the file with one.
  testing::write_file(home / ".ssh/config",
                      "\n\n" + testing::read_file(home / ".ssh/config") + "\n\n\n\n", 0600);
  EXPECT_TRUE(ssh->is_installed());  // blank lines before the block are stripped for the check
  ASSERT_TRUE(ssh->uninstall());
  EXPECT_EQ(testing::read_file(home / ".ssh/config"), "Host a\n");
  EXPECT_EQ(testing::list_tree(home.data_dir()), "");
  EXPECT_EQ(ssh->is_installed().error().kind(), Error::Kind::FileDoesNotExist);

  // Nothing there at all: still success.
  fs::remove(home / ".ssh/config");
  ASSERT_TRUE(ssh->uninstall());
  ASSERT_TRUE(ssh->get_file_integration()->install());
  fs::remove(home / ".ssh/config");
  EXPECT_EQ(ssh->is_installed().error().display(),
            "Integration not installed: \"" + (home / ".ssh/config").string() +
                "\" does not exist: No such file or directory (os error 2)");
  testing::write_file(home / ".ssh/config", "Host q\n");
  EXPECT_EQ(ssh->is_installed().error().display(),
            "Integration not installed: \"" + (home / ".ssh/config").string() +
                "\" does not source Orvane Yelm's ssh integration");
  // reinstall refreshes the generated file only when it exists.
  fs::remove(home.data_dir() / "ssh");
  ASSERT_TRUE(ssh->reinstall());
  EXPECT_FALSE(fs::exists(home.data_dir() / "ssh"));
}

TEST(Ssh, OpenSshReadsTheInstalledConfigurationAndRunsTheMatchCommand) {
  if (!fs::exists("/usr/bin/ssh")) GTEST_SKIP() << "no OpenSSH client";
  TempHome home;
  auto ssh = ssh::SshIntegration::new_();
  ASSERT_TRUE(ssh->install());
  // A command-line tool that records its arguments and writes the per-connection file.
  const fs::path bin = home / "bin";
  testing::write_file(
      bin / "yelm",
      "#!/bin/sh\nfor a in \"$@\"; do printf '<%s>' \"$a\"; done > \"$HOME/args\"\n"
      "printf 'User from-yelm\\n' > \"$HOME/Library/Application Support/orvane-yelm/ssh_inner\"\n",
      0755);
  platform_process::Command command;
  command.program = "/usr/bin/ssh";
  command.args = {"-G", "-F", (home / ".ssh/config").string(), "-p", "2222", "example.org"};
  command.env = {{"PATH", bin.string() + ":/usr/bin:/bin"}, {"HOME", home.path()}};
  auto out = platform_process::output(command);
  ASSERT_TRUE(out);
  ASSERT_TRUE(out->success()) << out->stderr_data;
  EXPECT_NE(out->stdout_data.find("\nuser from-yelm\n"), std::string::npos) << out->stdout_data;
  EXPECT_EQ(testing::read_file(home / "args"),
            std::string("<internal><generate-ssh><--remote-host><example.org><--remote-port><2222><"
                        "--remote-username><") +
                ::getpwuid(::getuid())->pw_name + ">");
}

}  // namespace
}  // namespace jov_integrations
