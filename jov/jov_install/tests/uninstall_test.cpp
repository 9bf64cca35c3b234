/*
 * Checks that uninstalling removes what the product placed in a home folder and leaves the rest.
 * The main test fills a temporary home with product files, look-alikes and the user's own files,
 * runs common::uninstall and compares the remaining tree, the edited files and the log. The others
 * cover unreadable configurations, the difference between systems, and folders that are missing or
 * real instead of links. HOME has to point to the temporary folder before the uninstaller runs,
 * because most tests use the real file system and environment.
 */
#include "jov_install/uninstall.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "jov_log/testing.hpp"
#include "jov_settings/state.hpp"
#include "jov_settings/testing.hpp"
#include "jov_settings/testing/fresh_state.hpp"
#include "test_support/scoped_env.hpp"
#include "test_support/temp_dir.hpp"

namespace jov_install {
namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::write_file;

// Every file, link and folder under `root`, as relative paths ("a/", "a/b", "l -> target").
std::set<std::string> tree(const fs::path& root) {
  std::set<std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    const std::string rel = it->path().lexically_relative(root).native();
    // Links are tested first because is_directory follows them and would list a link to a folder
    // as a folder.
    if (it->is_symlink()) {
      out.insert(rel + " -> " + fs::read_symlink(it->path()).native());
      it.disable_recursion_pending();
    } else if (it->is_directory()) {
      out.insert(rel + "/");
    } else {
      out.insert(rel);
    }
  }
  return out;
}

class UninstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.set("HOME", home_.path().native());
    // Names the AppImage that the first test places and expects to be gone; the other tests leave
    // it missing.
    env_.set("APPIMAGE", (home_ / "Applications/Orvane_Yelm.AppImage").native());
    jov_settings::testing::forget_global_backend();
  }
  fs::path data() const { return home_ / "Library/Application Support/orvane-yelm"; }

  test_support::TempDir home_;
  test_support::ScopedEnv env_;
  jov_settings::testing::FreshState state_;
};

// The integration stands in the middle of one list and at the end of the other, because the comma
// differs: after the first it has one, after the second none.
const std::string kHyper =
    "module.exports = {\n  config: {},\n  plugins: [\"hyper-a\", \"jov-hyper-integration\", "
    "\"hyper-b\"],\n"
    "  localPlugins: [\"x\", \"jov-hyper-integration\"],\n};\n";
// Only the entry and a comma right after it are cut. The middle entry leaves two spaces behind,
// and the last one leaves the comma before it.
const std::string kHyperAfter =
    "module.exports = {\n  config: {},\n  plugins: [\"hyper-a\",  \"hyper-b\"],\n  localPlugins: "
    "[\"x\", ],\n};\n";
const std::string kKitty =
    "font_size 12\nwatcher ${HOME}/.jov/tools/kitty-integration.py\r\ninclude other.conf\n";
// The watcher line loses its text but keeps its own "\r\n", so an empty line remains and the other
// line endings do not change.
const std::string kKittyAfter = "font_size 12\n\r\ninclude other.conf\n";

TEST_F(UninstallTest, RemovesExactlyWhatTheProductPlacedAndKeepsTheData) {
  // Binaries: two links and two per-shell names; a folder and a stranger stay.
  write_file(home_ / "tools/yelm-real", "bin");
  // A folder under one of the product's binary names: removing it fails with a warning, and the
  // run goes on.
  fs::create_directories(home_ / ".local/bin/vudevudi");
  fs::create_symlink(home_ / "tools/yelm-real", home_ / ".local/bin/yelm");
  fs::create_symlink(home_ / "tools/yelm-real", home_ / ".local/bin/yelmchat");
  write_file(home_ / ".local/bin/bash (vudevudi)", "x");
  write_file(home_ / ".local/bin/nu (wevoterm)", "x");
  write_file(home_ / ".local/bin/other-tool", "x");
  // Launch agents.
  write_file(home_ / "Library/LaunchAgents/com.orvane.lanternscribe.launcher.plist", "x");
  // This plist stays although it shares the launcher's prefix. So does the next name, which has no
  // dot after "lanternscribe", while the folder with the dotted prefix goes with its contents.
  write_file(home_ / "Library/LaunchAgents/com.orvane.lanternscribe.daemon.plist", "x");
  write_file(home_ / "Library/LaunchAgents/com.orvane.lanternscribe", "x");
  write_file(home_ / "Library/LaunchAgents/com.orvane.lanternscribe.folder/inner", "x");
  write_file(home_ / "Library/LaunchAgents/org.other.plist", "x");
  // Editor extensions and one iTerm2 script.
  write_file(home_ / ".vscode/extensions/ostrelle.jov-1.0.0/package.json", "{}");
  // A plain file with the extension prefix is removed just like an extension folder.
  write_file(home_ / ".vscode/extensions/ostrelle.jov-file", "x");
  write_file(home_ / ".vscode/extensions/someone.else-1.0/package.json", "{}");
  write_file(home_ / ".cursor/extensions/ostrelle.jov-2", "x");
  write_file(home_ / ".config/iterm2/AppSupport/Scripts/AutoLaunch/jov-iterm-integration.py", "x");
  // Terminal configurations; Hyper's through a link.
  write_file(home_ / "dotfiles/hyper.js", kHyper);
  // The edit must reach the file behind the link and leave the link in place, so the expected tree
  // still lists it with its target.
  fs::create_symlink(home_ / "dotfiles/hyper.js", home_ / ".hyper.js");
  write_file(home_ / ".config/kitty/kitty.conf", kKitty);
  // The data folder, with the anonymous id in the state table.
  ASSERT_TRUE(jov_settings::state::set_value("anonymousId", "anon-1"));
  // The key "other" is there to be dropped: the file is rewritten with the anonymous id alone.
  // credentials.json stays, while settings.json and the shell folder go.
  write_file(data() / "state.json", R"({"anonymousId":"anon-1","other":1})");
  write_file(data() / "credentials.json", "secret");
  write_file(data() / "settings.json", "{}");
  write_file(data() / "shell/bashrc.pre.bash", "x");
  // The previous data folder is a link; its target stays.
  write_file(home_ / "old-data/keep", "x");
  fs::create_symlink(home_ / "old-data", home_ / "Library/Application Support/lanternscribe");
  // Login and the application menu on Linux: the autostart link, the entry and its icon.
  write_file(home_ / ".local/share/applications/orvane-yelm.desktop",
             "[Desktop Entry]\nName=Orvane Yelm\n");
  write_file(home_ / ".local/share/applications/other.desktop", "[Desktop Entry]\n");
  write_file(home_ / ".config/autostart/other.desktop", "[Desktop Entry]\n");
  // Both the link and the entry it points to are removed; the entries named "other" next to them
  // stay.
  fs::create_symlink(home_ / ".local/share/applications/orvane-yelm.desktop",
                     home_ / ".config/autostart/orvane-yelm.desktop");
  // The installation and the user's own files.
  write_file(home_ / "Applications/Orvane_Yelm.AppImage", "ELF");
  write_file(home_ / ".bashrc", "export A=1\n");
  write_file(home_ / "Documents/notes.txt", "mine");

  jov_log::testing::Capture capture;
  int quits = 0;
  UninstallHooks hooks;
  // The hook takes the place of quitting the real application and counts its calls. It must run
  // exactly once, though many components are removed.
  hooks.quit_desktop = [&] { ++quits; };
  const uint32_t components = ComponentFlags::ALL & ~ComponentFlags::INPUT_METHOD;
  // The real context works on the true file system, so it is HOME, set in SetUp, that keeps the
  // removal inside the temporary folder.
  auto r = common::uninstall(components, jov_os_shim::Context::real(), hooks);
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(quits, 1);

  // Folders that the removal empties, such as Applications/ and .cursor/extensions/, are still
  // expected: only the product's own items go.
  const std::set<std::string> expected = {
      ".local/",
      ".local/bin/",
      ".local/bin/vudevudi/",
      ".local/bin/other-tool",
      ".local/share/",
      ".local/share/applications/",
      ".local/share/applications/other.desktop",
      ".config/autostart/",
      ".config/autostart/other.desktop",
      "tools/",
      "tools/yelm-real",
      "Library/",
      "Library/LaunchAgents/",
      "Library/LaunchAgents/com.orvane.lanternscribe.daemon.plist",
      "Library/LaunchAgents/com.orvane.lanternscribe",
      "Library/LaunchAgents/org.other.plist",
      ".vscode/",
      ".vscode/extensions/",
      ".vscode/extensions/someone.else-1.0/",
      ".vscode/extensions/someone.else-1.0/package.json",
      ".cursor/",
      ".cursor/extensions/",
      ".config/",
      ".config/iterm2/",
      ".config/iterm2/AppSupport/",
      ".config/iterm2/AppSupport/Scripts/",
      ".config/iterm2/AppSupport/Scripts/AutoLaunch/",
      ".config/kitty/",
      ".config/kitty/kitty.conf",
      "dotfiles/",
      "dotfiles/hyper.js",
      ".hyper.js -> " + (home_ / "dotfiles/hyper.js").native(),
      "Library/Application Support/",
      "Library/Application Support/orvane-yelm/",
      "Library/Application Support/orvane-yelm/state.json",
      "Library/Application Support/orvane-yelm/credentials.json",
      "old-data/",
      "old-data/keep",
      "Applications/",
      ".bashrc",
      "Documents/",
      "Documents/notes.txt",
  };
  const std::set<std::string> left = tree(home_.path());
  // The sets are compared in both directions, so a failure names each path that was left behind or
  // wrongly removed.
  for (const auto& path : left) EXPECT_TRUE(expected.contains(path)) << "left behind: " << path;
  for (const auto& path : expected) EXPECT_TRUE(left.contains(path)) << "removed: " << path;

  EXPECT_EQ(read_file(data() / "state.json"), R"({"anonymousId":"anon-1"})");
  EXPECT_EQ(read_file(data() / "credentials.json"), "secret");
  EXPECT_EQ(read_file(home_ / "dotfiles/hyper.js"), kHyperAfter);
  EXPECT_EQ(read_file(home_ / ".config/kitty/kitty.conf"), kKittyAfter);
  EXPECT_EQ(read_file(home_ / ".bashrc"), "export A=1\n");

  auto removed = capture.find("Removed binary: ", jov_log::Level::Info);
  // The two links and the two per-shell names. Only the order of the first two is checked.
  ASSERT_EQ(removed.size(), 4u);
  EXPECT_EQ(removed[0].message, "Removed binary: \"" + (home_ / ".local/bin/yelm").native() + "\"");
  EXPECT_EQ(removed[1].message,
            "Removed binary: \"" + (home_ / ".local/bin/yelmchat").native() + "\"");
  auto failed = capture.find("Failed to remove binary: ", jov_log::Level::Warn);
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].message,
            "Failed to remove binary: \"" + (home_ / ".local/bin/vudevudi").native() + "\"");
  EXPECT_TRUE(failed[0].field("err").has_value());
  // The two iTerm2 scripts that were not there.
  EXPECT_EQ(capture.find("Could not remove iTerm integration ", jov_log::Level::Warn).size(), 2u);
  // The message gives the script's path relative to the home folder.
  EXPECT_TRUE(capture.contains(
      "Could not remove iTerm integration Library/Application Support/iTerm2/Scripts/AutoLaunch/"
      "jov-iterm-integration.py: No such file or directory (os error 2)"));
}

TEST_F(UninstallTest, EmptyStateAndBrokenConfigurations) {
  write_file(data() / "state.json", "{}");
  // The byte 0xff cannot occur in UTF-8, so the file cannot be read as text. It must then stay
  // byte for byte, even though it holds the watcher line that would otherwise be cut.
  const std::string not_utf8 = "watcher ${HOME}/.jov/tools/kitty-integration.py\xff\n";
  write_file(home_ / ".config/kitty/kitty.conf", not_utf8);
  write_file(home_ / ".hyper.js", "plugins: []\n");
  jov_log::testing::Capture capture;
  ASSERT_TRUE(macos::uninstall_desktop(jov_os_shim::Context::real()));
  // With no id in the file or the fresh state, the key is still written, as null.
  EXPECT_EQ(read_file(data() / "state.json"), R"({"anonymousId":null})");
  EXPECT_EQ(read_file(home_ / ".config/kitty/kitty.conf"), not_utf8);
  EXPECT_TRUE(capture.contains(jov_log::Level::Warn, "Could not read Kitty config: "));
  // A configuration that does not mention the integration keeps its exact content.
  EXPECT_EQ(read_file(home_ / ".hyper.js"), "plugins: []\n");
  // A missing installation is skipped without a word.
  EXPECT_TRUE(capture.find("Failed to remove").empty());
}

// The autostart link and the application entry are Linux's: a removal for another system
// leaves them.
TEST_F(UninstallTest, DesktopEntriesGoOnlyOnLinux) {
  using jov_os_shim::platform::Os;
  // Both rounds share one home folder, so each places the entry and the link again before it runs
  // the removal.
  for (Os os : {Os::Linux, Os::Mac}) {
    SCOPED_TRACE(std::string(jov_os_shim::platform::os_name(os)));
    const fs::path entry = home_ / ".local/share/applications/orvane-yelm.desktop";
    const fs::path autostart = home_ / ".config/autostart/orvane-yelm.desktop";
    write_file(entry, "[Desktop Entry]\n");
    fs::create_directories(autostart.parent_path());
    // create_symlink fails on an existing name, and remove does nothing when there is none.
    fs::remove(autostart);
    fs::create_symlink(entry, autostart);
    // Only the platform and the environment are fake; the files are real. APPIMAGE is not set
    // here.
    const auto ctx = jov_os_shim::Context::with(
        jov_os_shim::fs::Fs::real(), jov_os_shim::env::Env::fake({{"HOME", home_.path().native()}}),
        jov_os_shim::platform::Platform::fake(os));
    jov_log::testing::Capture capture;
    ASSERT_TRUE(macos::uninstall_desktop(ctx));
    // symlink_status looks at the link itself. A plain exists would follow it to the removed entry
    // and report false even if the link had been left.
    EXPECT_EQ(fs::exists(fs::symlink_status(autostart)), os == Os::Mac);
    EXPECT_EQ(fs::exists(entry), os == Os::Mac);
    EXPECT_TRUE(capture.find("Failed to remove").empty());
  }
}

TEST_F(UninstallTest, AMissingBinaryFolderIsFineAndARealOldFolderStays) {
  // A real folder under the old name may hold data, so unlike the link in the first test it must
  // survive.
  fs::create_directories(home_ / "Library/Application Support/lanternscribe");
  jov_log::testing::Capture capture;
  UninstallHooks hooks;
  hooks.quit_desktop = [] {};
  ASSERT_TRUE(common::uninstall(ComponentFlags::BINARIES | ComponentFlags::DESKTOP_APP,
                                jov_os_shim::Context::real(), hooks));
  // .local/bin was never created, and that must not produce a message about binaries.
  EXPECT_TRUE(capture.find("binary").empty());
  EXPECT_TRUE(fs::is_directory(home_ / "Library/Application Support/lanternscribe"));
}

}  // namespace
}  // namespace jov_install
