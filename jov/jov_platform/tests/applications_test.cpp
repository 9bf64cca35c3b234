#include "jov_platform/applications.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>

#include "test_support/temp_dir.hpp"
#include "test_support/wait.hpp"

namespace {

using jov_platform::OperatingSystemVersion;

TEST(TerminalForApp, BundleIdsFirstThenLinuxIdsAndClassesInAnyCase) {
  struct Case {
    const char* key;
    std::optional<std::string> id;  // the terminal's internal id, none when not a terminal
  };
  const Case cases[] = {
      {"com.googlecode.iterm2", "iterm"},
      {"com.jetbrains.CLion", "intellij-clion"},
      {"org.gnome.Terminal", "gnome-terminal"},
      {"gnome-terminal-server", "gnome-terminal"},
      {"ORG.KDE.KONSOLE", "konsole"},
      {"kgx", "gnome-console"},
      {"Alacritty", "alacritty"},
      {"code - insiders", "vscode-insiders"},
      {"jetbrains-idea", "intellij"},
      {"JetBrains-CLion", "intellij"},
      // Near misses: a prefix, a suffix, the bare family name, other applications.
      {"org.gnome.Terminal.Preferences", std::nullopt},
      {"gnome", std::nullopt},
      {"jetbrains", std::nullopt},
      {"firefox", std::nullopt},
      {"", std::nullopt},
  };
  // A missing terminal becomes an empty optional, so hits and misses go through the same
  // comparison.
  for (const auto& c : cases) {
    auto terminal = jov_platform::terminal_for_app(c.key);
    std::optional<std::string> id;
    if (terminal) id = terminal->internal_id();
    EXPECT_EQ(id, c.id) << c.key;
  }
}

TEST(OperatingSystemVersion, KernelReleasesGiveTheirLeadingNumbers) {
  struct Case {
    const char* release;
    OperatingSystemVersion version;
  };
  const Case cases[] = {
      {"6.1.0-18-amd64", {6, 1, 0}},
      {"5.15.153.1-microsoft-standard-WSL2", {5, 15, 153}},
      {"6.8", {6, 8, 0}},
      {"4", {4, 0, 0}},
      {"6.10-rc3", {6, 10, 0}},
      {"6..1", {6, 0, 0}},
      {"6.", {6, 0, 0}},
      {"", {0, 0, 0}},
      {"linux", {0, 0, 0}},
      {"99999999999999999999.1", {0, 0, 0}},  // out of range: nothing is made up
  };
  for (const auto& c : cases)
    EXPECT_EQ(OperatingSystemVersion::parse(c.release), c.version) << c.release;
}

TEST(OperatingSystemVersion, ThisMachineReportsAKernelVersion) {
  // Every kernel this runs on is at least 2.6; a failed uname would give 0.0.0.
  const auto v = OperatingSystemVersion::get();
  EXPECT_GE(v.major, 2);
  EXPECT_GE(v.minor, 0);
  EXPECT_GE(v.patch, 0);
}

TEST(ExtensionOf, TextAfterTheLastDotOfTheLastComponent) {
  struct Case {
    const char* path;
    std::optional<std::string> extension;
  };
  // A leading dot marks a hidden file, so .profile has no extension while .config.json has one.
  // "name." gives an empty extension, which differs from none.
  const Case cases[] = {
      {"/nowhere/report.pdf", "pdf"},
      {"archive.tar.gz", "gz"},
      {"/a.dir/Makefile", std::nullopt},
      {"/home/u/.profile", std::nullopt},
      {"/home/u/.config.json", "json"},
      {"name.", ""},
      {".", std::nullopt},
      {"..", std::nullopt},
      {"/", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(jov_platform::extension_of(c.path), c.extension) << c.path;
}

// Puts `folder` alone on PATH for the life of the object.
class PathOnly {
 public:
  // The old value is copied into a string before setenv, which may invalidate the pointer getenv
  // returned.
  explicit PathOnly(const std::filesystem::path& folder) {
    if (const char* p = getenv("PATH")) saved_ = p;
    setenv("PATH", folder.c_str(), 1);
  }
  ~PathOnly() {
    if (saved_)
      setenv("PATH", saved_->c_str(), 1);
    else
      unsetenv("PATH");
  }
  PathOnly(const PathOnly&) = delete;
  PathOnly& operator=(const PathOnly&) = delete;

 private:
  // Empty when PATH was not set at all, in which case the destructor removes it instead of setting
  // it to an empty text.
  std::optional<std::string> saved_;
};

TEST(OpenAccessibility, StartsTheSettingsProgramAtItsAccessibilityPanel) {
  test_support::TempDir dir;
  const auto program = dir / "bin/gnome-control-center";
  // Each argument is written with a bar after it, so one extra argument would change the recorded
  // text.
  test_support::write_file(program, "#!/bin/sh\nprintf '%s|' \"$@\" > \"$0.args\"\n");
  ASSERT_EQ(chmod(program.c_str(), 0700), 0);
  {
    PathOnly path(dir / "bin");
    EXPECT_TRUE(jov_platform::open_accessibility());
  }
  // PATH holds only the stand-in while it runs, so it uses nothing but shell built-ins.
  const auto args = dir / "bin/gnome-control-center.args";
  // The script runs in its own process and its redirection creates the file before filling it, so
  // the wait is for the full text, not for the file to exist.
  EXPECT_TRUE(test_support::wait_until([&] {
    return test_support::read_file(args) == "universal-access|";
  })) << test_support::read_file(args);
}

TEST(OpenAccessibility, WithoutTheSettingsProgramNothingOpens) {
  test_support::TempDir dir;
  std::filesystem::create_directories(dir / "empty");
  PathOnly path(dir / "empty");
  EXPECT_FALSE(jov_platform::open_accessibility());
}

}  // namespace
