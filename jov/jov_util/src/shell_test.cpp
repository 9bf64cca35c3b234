/*
 * Checks the configuration folder chosen for each shell and the shell names. Each row gives its
 * overrides through a fake Env, while the home folder comes from the real process environment.
 */
#include "jov_util/shell.hpp"

#include <gtest/gtest.h>

#include "test_support/scoped_env.hpp"

namespace jov_util::shell {
namespace {

using jov_os_shim::env::Env;

TEST(Shell, ConfigDirectoryTable) {
  test_support::ScopedEnv process;
  // Home must be fixed in the process itself, because a HOME in the fake Env is ignored, as the
  // Bash row shows.
  process.set("HOME", "/home/u");
  struct Case {
    Shell shell;
    std::map<std::string, std::string> vars;
    const char* expected;
  };
  const Case cases[] = {
      {Shell::Bash, {{"HOME", "/elsewhere"}}, "/home/u"},  // home is the process's own
      {Shell::Zsh, {}, "/home/u"},
      {Shell::Zsh, {{"ZDOTDIR", "/z"}, {"YELM_ZDOTDIR", "/y"}}, "/z"},
      {Shell::Zsh, {{"YELM_ZDOTDIR", "/y"}}, "/y"},
      // An empty value counts as unset, so nothing is written into the current folder.
      {Shell::Zsh, {{"ZDOTDIR", ""}, {"YELM_ZDOTDIR", "/y"}}, "/y"},
      {Shell::Zsh, {{"ZDOTDIR", ""}, {"YELM_ZDOTDIR", ""}}, "/home/u"},
      {Shell::Fish, {}, "/home/u/.config/fish"},
      {Shell::Fish, {{"__fish_config_dir", "/f"}}, "/f"},
      {Shell::Fish, {{"__fish_config_dir", ""}}, "/home/u/.config/fish"},
      {Shell::Nu, {}, "/home/u/Library/Application Support/nushell"},
  };
  for (const auto& c : cases) {
    auto dir = get_config_directory(c.shell, Env::fake(c.vars));
    // Stops the test here on an error, since the next line reads the path.
    ASSERT_TRUE(dir.has_value()) << display(c.shell);
    EXPECT_EQ(dir->native(), c.expected) << display(c.shell);
  }
}

// Pins the exact lowercase spelling of the names.
TEST(Shell, DisplayNames) {
  EXPECT_EQ(display(Shell::Bash), "bash");
  EXPECT_EQ(display(Shell::Zsh), "zsh");
  EXPECT_EQ(display(Shell::Fish), "fish");
  EXPECT_EQ(display(Shell::Nu), "nu");
}

}  // namespace
}  // namespace jov_util::shell
