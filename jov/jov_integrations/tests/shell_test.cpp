#include "jov_integrations/shell.hpp"

#include <gtest/gtest.h>

#include "support.hpp"

namespace jov_integrations {
namespace {

using shell::DotfileShellIntegration;
using shell::Shell;
using shell::When;
using testing::TempHome;
namespace fs = std::filesystem;

const std::string kData = "Library/Application Support/orvane-yelm";

std::string pre_block(const std::string& script) {
  return "# Orvane Yelm pre block. Keep at the top of this file.\n[[ -f \"${HOME}/" + kData +
         "/shell/" + script + "\" ]] && builtin source \"${HOME}/" + kData + "/shell/" + script +
         "\"\n";
}
std::string post_block(const std::string& script) {
  return "# Orvane Yelm post block. Keep at the bottom of this file.\n[[ -f \"${HOME}/" + kData +
         "/shell/" + script + "\" ]] && builtin source \"${HOME}/" + kData + "/shell/" + script +
         "\"\n";
}

DotfileShellIntegration zshrc(const TempHome& home) {
  return DotfileShellIntegration(home.path(), ".zshrc", true, true, Shell::Zsh);
}

TEST(ShellScripts, TheTextOfEveryShellsScriptFile) {
  TempHome home;
  struct Case {
    fs::path path;
    When when;
    Shell shell;
    std::string text;
  };
  const Case cases[] = {
      {home.data_dir() / "shell/zshrc.pre.zsh", When::Pre, Shell::Zsh,
       "[ -x ~/.local/bin/yelm ] && eval \"$(~/.local/bin/yelm init zsh pre --rcfile zshrc)\""},
      {home.data_dir() / "shell/bash_profile.post.bash", When::Post, Shell::Bash,
       "[ -x ~/.local/bin/yelm ] && eval \"$(~/.local/bin/yelm init bash post --rcfile "
       "bash_profile)\""},
      {home / ".config/fish/conf.d/00_jov_pre.fish", When::Pre, Shell::Fish,
       "test -x ~/.local/bin/yelm; and eval (~/.local/bin/yelm init fish pre --rcfile 00_jov_pre | "
       "string split0)"},
      {home / ".config/fish/conf.d/99_jov_post.fish", When::Post, Shell::Fish,
       "test -x ~/.local/bin/yelm; and eval (~/.local/bin/yelm init fish post --rcfile 99_jov_post "
       "| string split0)"},
      {home / "nodot", When::Post, Shell::Zsh,
       "[ -x ~/.local/bin/yelm ] && eval \"$(~/.local/bin/yelm init zsh post --rcfile nodot)\""},
  };
  for (const auto& c : cases) {
    shell::ShellScriptShellIntegration script(c.path, c.when, c.shell);
    ASSERT_TRUE(script.install()) << c.path;
    EXPECT_EQ(testing::read_file(c.path), c.text);
    EXPECT_TRUE(script.is_installed());
  }
  shell::ShellScriptShellIntegration fish_post(home / "x/99_jov_post.fish", When::Post,
                                               Shell::Fish);
  EXPECT_EQ(fish_post.describe(), "fish post");
  EXPECT_EQ(fish_post.display(), "fish (" + (home / "x/99_jov_post.fish").string() + ")");
  EXPECT_EQ(shell::ShellScriptShellIntegration("/a/..", When::Pre, Shell::Zsh).file_name(),
            "unknown_script");
  EXPECT_EQ(shell::integration_file_name(".zprofile", When::Post, Shell::Zsh), "zprofile.post.zsh");
  EXPECT_EQ(shell::integration_file_name("00_jov_pre.fish", When::Pre, Shell::Fish),
            "00_jov_pre.fish.pre.fish");

  auto bash = shell::ShellExt{Shell::Bash}.get_script_integrations();
  ASSERT_TRUE(bash);
  std::string names;
  for (auto& s : *bash) names += s.file_name() + " ";
  EXPECT_EQ(names,
            "bashrc.pre.bash bashrc.post.bash bash_profile.pre.bash bash_profile.post.bash "
            "bash_login.pre.bash "
            "bash_login.post.bash profile.pre.bash profile.post.bash ");
  EXPECT_EQ(shell::ShellExt::get_script_integrations(Shell::Zsh)->size(), 4u);
  EXPECT_TRUE(shell::ShellExt::get_script_integrations(Shell::Fish)->empty());
}

TEST(ShellExt, ZshGetsBothStartUpFilesAndEachHandleCopiesItself) {
  TempHome home;
  const auto env = jov_os_shim::env::Env::fake({{"HOME", home.path().string()}});
  auto listed = shell::ShellExt{Shell::Zsh}.get_shell_integrations(env);
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ((*listed)[0]->display(), "zsh (" + (home / ".zshrc").string() + ")");
  EXPECT_EQ((*listed)[1]->file_name(), ".zprofile");
  EXPECT_EQ(shell::ShellExt::get_shell_integrations(Shell::Nu, env)->size(), 0u);

  const shell::ShellIntegrationClone& original = *(*listed)[0];
  std::unique_ptr<shell::ShellIntegration> copy = original.clone_box();
  ASSERT_NE(copy.get(), (*listed)[0].get());
  EXPECT_EQ(copy->path(), home / ".zshrc");
  EXPECT_EQ(copy->get_shell(), Shell::Zsh);
  EXPECT_EQ(copy->describe(), "zsh pre post into .zshrc");
  listed->clear();  // the copy does not depend on the list it came from
  ASSERT_TRUE(copy->install());
  EXPECT_TRUE(copy->is_installed());
}

TEST(DotfileBlocks, InstallIntoAMissingZshrcWritesBothBlocksAndScripts) {
  TempHome home;
  auto z = zshrc(home);
  EXPECT_EQ(z.describe(), "zsh pre post into .zshrc");
  EXPECT_EQ(z.is_installed().error().kind(), Error::Kind::FileDoesNotExist);
  ASSERT_TRUE(z.install());
  EXPECT_EQ(testing::read_file(home / ".zshrc"),
            pre_block("zshrc.pre.zsh") + "\n" + post_block("zshrc.post.zsh"));
  EXPECT_EQ(testing::list_tree(home.data_dir()), "shell/zshrc.post.zsh\nshell/zshrc.pre.zsh\n");
  EXPECT_TRUE(z.is_installed());
  EXPECT_FALSE(fs::exists(home / ".orvane-yelm.dotfiles.bak"));  // nothing to back up

  // Installed: a second install writes nothing and takes no backup.
  const auto stamp = fs::last_write_time(home / ".zshrc");
  ASSERT_TRUE(z.install());
  EXPECT_EQ(fs::last_write_time(home / ".zshrc"), stamp);
  EXPECT_FALSE(fs::exists(home / ".orvane-yelm.dotfiles.bak"));

  // Uninstall of a file holding only the blocks leaves one line end and removes the scripts.
  ASSERT_TRUE(z.uninstall());
  EXPECT_EQ(testing::read_file(home / ".zshrc"), "\n");
  EXPECT_EQ(testing::list_tree(home.data_dir()), "");
}

TEST(DotfileBlocks, ShebangFileRoundTripsToItsOriginalBytesWithABackup) {
  TempHome home;
  const std::string original = "#!/usr/bin/env zsh\nexport EDITOR=vim\nalias ll='ls -l'\n";
  testing::write_file(home / ".zshrc", original, 0640);
  auto z = zshrc(home);
  EXPECT_EQ(z.is_installed().error().display(),
            "Integration not installed: " + (home / ".zshrc").string() +
                " does not source pre integration");
  ASSERT_TRUE(z.install());
  EXPECT_EQ(testing::read_file(home / ".zshrc"),
            "#!/usr/bin/env zsh\n" + pre_block("zshrc.pre.zsh") +
                "export EDITOR=vim\nalias ll='ls -l'\n\n" + post_block("zshrc.post.zsh"));
  EXPECT_EQ(testing::file_mode(home / ".zshrc"), 0640u);
  EXPECT_TRUE(z.is_installed());
  const fs::path backup = testing::only_backup_folder(home);
  EXPECT_EQ(testing::read_file(backup / ".zshrc"), original);

  ASSERT_TRUE(z.uninstall());
  EXPECT_EQ(testing::read_file(home / ".zshrc"), original);
}

TEST(DotfileBlocks, PositionsAreCheckedOnTheFilteredText) {
  TempHome home;
  auto z = zshrc(home);
  ASSERT_TRUE(z.install());
  const std::string file = (home / ".zshrc").string();
  struct Case {
    std::string text;
    const char* display;  // empty: installed
  };
  const Case cases[] = {
      // Comments and empty lines around the blocks do not count.
      {"# mine\n\n" + pre_block("zshrc.pre.zsh") + "ls\n\n# end\n" + post_block("zshrc.post.zsh") +
           "\n# x\n\n",
       ""},
      // Without comment lines the blocks still count.
      {pre_block("zshrc.pre.zsh").substr(55) + "ls\n" + post_block("zshrc.post.zsh").substr(58),
       ""},
      {"ls\n" + pre_block("zshrc.pre.zsh") + post_block("zshrc.post.zsh"),
       "Improper integration installation: {} does not source pre integration first"},
      {pre_block("zshrc.pre.zsh") + post_block("zshrc.post.zsh") + "ls\n",
       "Improper integration installation: {} does not source post integration last"},
      {pre_block("zshrc.pre.zsh") + "ls\n",
       "Integration not installed: {} does not source post integration"},
  };
  for (const auto& c : cases) {
    testing::write_file(home / ".zshrc", c.text);
    auto r = z.is_installed();
    std::string expected = c.display;
    if (auto at = expected.find("{}"); at != std::string::npos) expected.replace(at, 2, file);
    EXPECT_EQ(r ? std::string() : r.error().display(), expected) << c.text;
  }
  // Improper: install rewrites the file with the block at the top.
  testing::write_file(home / ".zshrc",
                      "ls\n" + pre_block("zshrc.pre.zsh") + post_block("zshrc.post.zsh"));
  ASSERT_TRUE(z.install());
  EXPECT_EQ(testing::read_file(home / ".zshrc"),
            pre_block("zshrc.pre.zsh") + "ls\n\n" + post_block("zshrc.post.zsh"));

  // Both blocks in place, a script file missing from its folder: the script's own error.
  fs::remove(home.data_dir() / "shell/zshrc.pre.zsh");
  EXPECT_EQ(z.is_installed().error().kind(), Error::Kind::FileDoesNotExist);
}

TEST(DotfileBlocks, EveryLegacyFormOfBashAndZshIsReportedAndMigrated) {
  for (Shell sh : {Shell::Bash, Shell::Zsh}) {
    const std::string s = sh == Shell::Bash ? "bash" : "zsh";
    const std::string name = sh == Shell::Bash ? ".bashrc" : ".zshrc";
    const std::string pre_script = sh == Shell::Bash ? "bashrc.pre.bash" : "zshrc.pre.zsh";
    const std::string post_script = sh == Shell::Bash ? "bashrc.post.bash" : "zshrc.post.zsh";
    const std::string rel_pre = kData + "/shell/" + pre_script;
    const std::string old_post = "Library/Application Support/lanternscribe/shell/" + post_script;
    struct Case {
      std::string legacy;
      When when;
    };
    const Case cases[] = {
        {"[ -s ~/.jov/shell/pre.sh ] && source ~/.jov/shell/pre.sh\n", When::Pre},
        {"[ -s ~/.jov/jov.sh ] && source ~/.jov/jov.sh\n", When::Post},
        {"# LanternScribe pre block. Keep at the top of this file.\nexport "
         "PATH=\"${PATH}:${HOME}/.local/bin\"\neval "
         "\"$(yelm init " +
             s + " pre)\"\n\n",
         When::Pre},
        {"eval \"$(yelm init " + s + " post)\"\n", When::Post},
        {". \"$HOME/" + rel_pre + "\"\n", When::Pre},
        {"# LanternScribe pre block. Keep at the top of this file.\n[[ -f \"$HOME/" + rel_pre +
             "\" ]] && . \"$HOME/" + rel_pre + "\"\n",
         When::Pre},
        {"  # LanternScribe post block. Keep at the bottom of this file.  \n  [[   -f \"${HOME}/" +
             old_post + "\"]]&&builtin  source \"${HOME}/" + old_post + "\"  \n",
         When::Post},
    };
    for (const auto& c : cases) {
      TempHome home;
      DotfileShellIntegration d(home.path(), name, true, true, sh);
      // The current blocks beside a legacy one still count as legacy.
      const std::string text =
          c.when == When::Pre
              ? c.legacy + pre_block(pre_script) + "alias g=git\n" + post_block(post_script)
              : pre_block(pre_script) + "alias g=git\n" + post_block(post_script) + c.legacy;
      testing::write_file(home / name, text);
      ASSERT_TRUE(d.script_integration(When::Pre)->install());
      ASSERT_TRUE(d.script_integration(When::Post)->install());
      auto r = d.is_installed();
      ASSERT_FALSE(r) << c.legacy;
      EXPECT_EQ(r.error().display(), "Legacy integration: " + (home / name).string() +
                                         " has legacy " + std::string(shell::display(c.when)) +
                                         " integration.")
          << c.legacy;
      ASSERT_TRUE(d.migrate()) << c.legacy;
      EXPECT_EQ(testing::read_file(home / name),
                pre_block(pre_script) + "alias g=git\n\n" + post_block(post_script))
          << c.legacy;
      EXPECT_EQ(testing::read_file(testing::only_backup_folder(home) / name), text);
      EXPECT_TRUE(d.is_installed());
    }
  }
}

TEST(DotfileBlocks, TheIgnoreMarkerExemptsAFileFromInstallButNotFromUninstall) {
  TempHome home;
  auto z = zshrc(home);
  for (const char* marker : {"# jov ignore\n", "  #JOV IGNORE please\n", "#  Jov Ignore"}) {
    const std::string text = std::string("ls\n") + marker;
    testing::write_file(home / ".zshrc", text);
    EXPECT_TRUE(z.is_installed()) << marker;
    ASSERT_TRUE(z.install());
    EXPECT_EQ(testing::read_file(home / ".zshrc"), text);
  }
  EXPECT_FALSE(fs::exists(home / ".orvane-yelm.dotfiles.bak"));
  testing::write_file(home / ".zshrc",
                      pre_block("zshrc.pre.zsh") + "# jov ignore\n" + post_block("zshrc.post.zsh"));
  ASSERT_TRUE(z.uninstall());
  EXPECT_EQ(testing::read_file(home / ".zshrc"), "# jov ignore\n");
  // Not the marker: "# jovignore", and a marker that is not a comment.
  testing::write_file(home / ".zshrc", "# jovignore\necho jov ignore\n");
  EXPECT_FALSE(z.is_installed());
}

}  // namespace
}  // namespace jov_integrations
