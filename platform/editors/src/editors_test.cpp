/*
 * Checks the editor lookups against fake machines laid out in a temporary folder, so that results
 * do not depend on what the real machine has installed. Most tests build a `FakeMachine`, write
 * programs or product-info.json files below it and compare the paths that the lookup returns. Two
 * table-driven tests cover the search order of each family, and separate ones cover files that are
 * unusable, the lookup by identifier alone and the places taken from the environment. Those last
 * ones change this process's environment variables through `ScopedEnv`.
 */
#include "platform_editors/editors.hpp"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "macos_utils/url.hpp"
#include "test_support/scoped_env.hpp"
#include "test_support/temp_dir.hpp"

namespace platform_editors {
namespace {

namespace fs = std::filesystem;

// A machine in a folder: "home" and "root" (the system's folders) below it.
struct FakeMachine {
  // Declared before `places`, whose paths the constructor derives from it.
  test_support::TempDir dir{"editors"};
  Places places;

  FakeMachine() {
    places.home = dir / "home";
    places.config_home = dir / "home/.config";
    places.data_home = dir / "home/.local/share";
    places.system_root = dir / "root";
    // Three entries on purpose: the user's folder comes first, the system's last, and a relative
    // one between them must be skipped. Tests that put a program in home/bin therefore expect it
    // to win over root/usr/bin.
    places.path = (dir / "home/bin").string() + ":relative/bin:" + (dir / "root/usr/bin").string();
    // Only the home folder is made up front. The other folders appear when a test writes into
    // them, so a lookup on a fresh machine also meets missing folders.
    fs::create_directories(places.home);
  }

  // Mode 0755 gives the file the execute bit that the lookup asks for; the content is not run by
  // these tests.
  void program(const fs::path& p) {
    test_support::write_file(p, "#!/bin/sh\n");
    ::chmod(p.c_str(), 0755);
  }
  void file(const fs::path& p, std::string_view text) { test_support::write_file(p, text); }
};

// Builds the smallest description the lookup understands. An empty `selector` or `suffix` leaves
// its key out altogether, which is how the cases get an install without a selector or a release
// build. The values are inserted without JSON escaping, so they must not hold quotes or
// backslashes.
std::string product_info(std::string_view code, std::string_view selector,
                         std::string_view suffix = "") {
  std::string out = "{\"name\": \"x\", \"productCode\": \"" + std::string(code) + "\"";
  if (!suffix.empty()) out += ", \"versionSuffix\": \"" + std::string(suffix) + "\"";
  if (!selector.empty()) out += ", \"dataDirectoryName\": \"" + std::string(selector) + "\"";
  return out + "}";
}

// Each case lists the programs to create and the one that must be found. Cases with several
// programs pin the precedence between two places; cases with a single one show that the place is
// searched at all.
TEST(CodeEditors, EachPlaceInItsOrder) {
  struct Case {
    const char* what;
    std::string_view bundle;
    std::string_view cli;
    std::vector<std::string> programs;  // relative to the machine's folder
    std::string expected_cli;           // "" for none
    std::string expected_config_root;
  };
  // An empty `expected_cli` means that nothing may be found. The Insiders case also installs a
  // plain "code" on PATH, which must not be taken for it although both rows have "code" as
  // `cli_name`; the Cursor Nightly case does the same with two rows of one identifier.
  const Case cases[] = {
      {"nothing", "com.microsoft.VSCode", "code", {}, "", ""},
      {"the package folder",
       "com.microsoft.VSCode",
       "code",
       {"root/usr/share/code/bin/code"},
       "root/usr/share/code/bin/code",
       "home/.config"},
      {"PATH before the package",
       "com.microsoft.VSCode",
       "code",
       {"root/usr/share/code/bin/code", "root/usr/bin/code"},
       "root/usr/bin/code",
       "home/.config"},
      {"the first PATH entry first",
       "com.microsoft.VSCode",
       "code",
       {"home/bin/code", "root/usr/bin/code"},
       "home/bin/code",
       "home/.config"},
      {"a relative PATH entry is never searched",
       "com.microsoft.VSCode",
       "code",
       {"relative/bin/code"},
       "",
       ""},
      {"the snap",
       "com.microsoft.VSCode",
       "code",
       {"root/snap/bin/code"},
       "root/snap/bin/code",
       "home/.config"},
      {"the user's flatpak before the system's",
       "com.microsoft.VSCode",
       "code",
       {"root/var/lib/flatpak/exports/bin/com.visualstudio.code",
        "home/.local/share/flatpak/exports/bin/com.visualstudio.code"},
       "home/.local/share/flatpak/exports/bin/com.visualstudio.code",
       "home/.var/app/com.visualstudio.code/config"},
      {"the system's flatpak",
       "com.vscodium",
       "codium",
       {"root/var/lib/flatpak/exports/bin/com.vscodium.codium"},
       "root/var/lib/flatpak/exports/bin/com.vscodium.codium",
       "home/.var/app/com.vscodium.codium/config"},
      {"Insiders is code-insiders on Linux",
       "com.microsoft.VSCodeInsiders",
       "code",
       {"root/usr/bin/code", "root/usr/share/code-insiders/bin/code-insiders"},
       "root/usr/share/code-insiders/bin/code-insiders",
       "home/.config"},
      {"Cursor and Cursor Nightly share a bundle",
       "com.todesktop.230313mzl4w4u92",
       "cursor-nightly",
       {"root/usr/bin/cursor", "root/usr/bin/cursor-nightly"},
       "root/usr/bin/cursor-nightly",
       "home/.config"},
      {"Code - OSS",
       "com.visualstudio.code.oss",
       "codium",
       {"root/usr/lib/code-oss/bin/code-oss"},
       "root/usr/lib/code-oss/bin/code-oss",
       "home/.config"},
      {"an editor of another family", "com.apple.Terminal", "code", {"root/usr/bin/code"}, "", ""},
  };
  // A new machine for each case keeps the programs of one from being found in the next.
  for (const auto& c : cases) {
    FakeMachine m;
    for (const auto& p : c.programs) m.program(m.dir / p);
    auto found = find_code_editor(c.bundle, c.cli, m.places);
    // The cases without a result end here, since the checks below dereference `found`.
    if (c.expected_cli.empty()) {
      EXPECT_FALSE(found) << c.what;
      continue;
    }
    ASSERT_TRUE(found) << c.what;
    EXPECT_EQ(found->cli, m.dir / c.expected_cli) << c.what;
    EXPECT_EQ(found->config_root, m.dir / c.expected_config_root) << c.what;
  }
}

// Covers both halves of the program check: a regular file without an execute bit, and a folder
// that bears the program's name. The folder lies in the first PATH entry and the file in the last,
// so the search has to pass over both and still find nothing in the later places.
TEST(CodeEditors, AFileThatIsNoProgramIsNoEditor) {
  FakeMachine m;
  m.file(m.dir / "root/usr/bin/code", "not executable");
  fs::create_directories(m.dir / "home/bin/code");  // a folder
  EXPECT_FALSE(find_code_editor("com.microsoft.VSCode", "code", m.places));
}

// Each case lays out description files, bare folders or neither, and names the folder and selector
// expected. A `selector` of nullopt beside an application means that the install was found but
// names no per-user folder.
TEST(JetBrains, InstallsAndPerUserFolders) {
  struct Case {
    const char* what;
    std::string_view bundle;
    std::vector<std::pair<std::string, std::string>> files;  // path, content
    std::vector<std::string> folders;
    std::string application;  // "" for none
    std::optional<std::string> selector;
  };
  // Several cases hold a decoy: a second build that is older, a neighbour in /opt with another
  // product code, or per-user folders whose names only begin like the right one. In the per-user
  // case PyCharm2024.1 exists only below .config, yet the expected path lies below .local/share.
  // "PyCharmCE2025.1" carries a higher number but belongs to another product, and "PyCharm-x" has
  // no version.
  const Case cases[] = {
      {"nothing", "com.jetbrains.CLion", {}, {}, "", std::nullopt},
      {"a Toolbox install",
       "com.jetbrains.CLion",
       {{"home/.local/share/JetBrains/Toolbox/apps/clion/product-info.json",
         product_info("CL", "CLion2024.1")}},
       {},
       "home/.local/share/JetBrains/Toolbox/apps/clion",
       "CLion2024.1"},
      {"an older Toolbox layout, the newest build",
       "com.jetbrains.CLion",
       {{"home/.local/share/JetBrains/Toolbox/apps/CLion/ch-0/233.1/product-info.json",
         product_info("CL", "CLion2023.3")},
        {"home/.local/share/JetBrains/Toolbox/apps/CLion/ch-0/241.2/product-info.json",
         product_info("CL", "CLion2024.1")}},
       {},
       "home/.local/share/JetBrains/Toolbox/apps/CLion/ch-0/241.2",
       "CLion2024.1"},
      {"the selector among the launch arguments",
       "com.jetbrains.goland",
       {{"root/opt/GoLand-2024.1/product-info.json",
         R"({"productCode": "GO", "launch": [{"additionalJvmArguments":
             ["-Xmx2g", "-Didea.paths.selector=GoLand2024.1"]}]})"}},
       {},
       "root/opt/GoLand-2024.1",
       "GoLand2024.1"},
      {"an archive one folder down in /opt",
       "com.jetbrains.pycharm.ce",
       {{"root/opt/jetbrains/pycharm-community-2024.1/product-info.json",
         product_info("PC", "PyCharmCE2024.1")},
        {"root/opt/jetbrains/pycharm-2024.1/product-info.json",
         product_info("PY", "PyCharm2024.1")}},
       {},
       "root/opt/jetbrains/pycharm-community-2024.1",
       "PyCharmCE2024.1"},
      {"the snap",
       "com.google.android.studio",
       {{"root/snap/android-studio/current/product-info.json",
         product_info("AI", "AndroidStudio2024.1")}},
       {},
       "root/snap/android-studio/current",
       "AndroidStudio2024.1"},
      {"an EAP build is the EAP variant only",
       "com.jetbrains.intellij",
       {{"root/opt/idea-IU-242/product-info.json",
         product_info("IU", "IntelliJIdea2024.2", "EAP")}},
       {},
       "",
       std::nullopt},
      {"and it is found as that",
       "com.jetbrains.intellij-EAP",
       {{"root/opt/idea-IU-242/product-info.json",
         product_info("IU", "IntelliJIdea2024.2", "EAP")}},
       {},
       "root/opt/idea-IU-242",
       "IntelliJIdea2024.2"},
      {"no selector at all",
       "com.jetbrains.CLion",
       {{"root/opt/clion/product-info.json", product_info("CL", "")}},
       {},
       "root/opt/clion",
       std::nullopt},
      {"the newest per-user folder",
       "com.jetbrains.pycharm",
       {},
       {"home/.local/share/JetBrains/PyCharm2023.3", "home/.config/JetBrains/PyCharm2024.1",
        "home/.local/share/JetBrains/PyCharmCE2025.1", "home/.local/share/JetBrains/PyCharm-x"},
       "home/.local/share/JetBrains/PyCharm2024.1",
       "PyCharm2024.1"},
      {"Android Studio's per-user folder is Google's",
       "com.google.android.studio",
       {},
       {"home/.local/share/JetBrains/AndroidStudio2024.1",
        "home/.local/share/Google/AndroidStudio2023.2"},
       "home/.local/share/Google/AndroidStudio2023.2",
       "AndroidStudio2023.2"},
  };
  for (const auto& c : cases) {
    FakeMachine m;
    for (const auto& [p, text] : c.files) m.file(m.dir / p, text);
    for (const auto& f : c.folders) fs::create_directories(m.dir / f);
    // The bundle identifier is the only key here; unlike the VS Code family, no program name is
    // needed.
    auto found = find_jetbrains_ide(c.bundle, m.places);
    if (c.application.empty()) {
      EXPECT_FALSE(found) << c.what;
      continue;
    }
    ASSERT_TRUE(found) << c.what;
    EXPECT_EQ(found->application, m.dir / c.application) << c.what;
    // The variant must hold the optional and not a `DescriptionError`; the optional itself may
    // still be empty, as in the case without a selector.
    const auto* selector = std::get_if<std::optional<std::string>>(&found->selector);
    ASSERT_TRUE(selector) << c.what;
    EXPECT_EQ(*selector, c.selector) << c.what;
  }
}

// Goes through three states of one machine: invalid JSON, a folder in place of the file, and then
// a readable install elsewhere. The folder name "clion" is one the Toolbox uses for this product,
// which is why the error is reported instead of being dropped.
TEST(JetBrains, AnUnreadableDescriptionOfANamedInstallSaysWhy) {
  FakeMachine m;
  const fs::path toolbox = m.dir / "home/.local/share/JetBrains/Toolbox/apps/clion";
  // Cut off after the key, so the JSON reader fails with a parse error.
  m.file(toolbox / "product-info.json", "{\"productCode\": ");
  auto found = find_jetbrains_ide("com.jetbrains.CLion", m.places);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->application, toolbox);
  const auto* error = std::get_if<DescriptionError>(&found->selector);
  ASSERT_TRUE(error);
  // The file was read without trouble, so there is no system error, only the reader's message.
  EXPECT_FALSE(error->io());
  EXPECT_NE(error->invalid().find("parse error"), std::string::npos);
  EXPECT_TRUE(error->display().starts_with("invalid product-info.json: "));

  // A folder where the file should be: the system's own error.
  fs::remove(toolbox / "product-info.json");
  // The entry still exists under the expected name, so the lookup tries to read it, and the read
  // of a folder fails with EISDIR.
  fs::create_directories(toolbox / "product-info.json");
  found = find_jetbrains_ide("com.jetbrains.CLion", m.places);
  ASSERT_TRUE(found);
  // Fetched again because the earlier pointer referred into the old value of `found`.
  error = std::get_if<DescriptionError>(&found->selector);
  ASSERT_TRUE(error);
  ASSERT_TRUE(error->io());
  EXPECT_EQ(error->io()->raw_os_error(), EISDIR);

  // A readable install of the product wins over it; an unknown folder's bad file is ignored.
  m.file(m.dir / "root/opt/clion/product-info.json", product_info("CL", "CLion2024.1"));
  // "other" says nothing about the product, so its parse error must neither be returned nor hide
  // the good install.
  m.file(m.dir / "root/opt/other/product-info.json", "garbage");
  found = find_jetbrains_ide("com.jetbrains.CLion", m.places);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->application, m.dir / "root/opt/clion");
}

// The lookup by bundle identifier alone: the first installed kind that carries the
// identifier, then the JetBrains IDEs; unknown identifiers find nothing.
TEST(PathForApplication, FindsWhatTheIdentifierNames) {
  // The machine gains installs step by step, so each expectation also depends on the ones made
  // before it.
  FakeMachine m;
  EXPECT_EQ(path_for_application("com.todesktop.230313mzl4w4u92", m.places), std::nullopt);
  // Cursor's nightly build shares the stable one's identifier: whichever is installed.
  m.program(m.dir / "root/usr/share/cursor-nightly/bin/cursor-nightly");
  // For a package the answer is its folder, not the program in its bin folder; for a program on
  // PATH, as in the next step, it is the program.
  EXPECT_EQ(path_for_application("com.todesktop.230313mzl4w4u92", m.places),
            m.dir / "root/usr/share/cursor-nightly");
  // Now both builds are installed. The stable one's row comes first in the table, so it wins.
  m.program(m.dir / "home/bin/cursor");
  EXPECT_EQ(path_for_application("com.todesktop.230313mzl4w4u92", m.places),
            m.dir / "home/bin/cursor");

  m.file(m.dir / "root/opt/clion/product-info.json", product_info("CL", "CLion2024.1"));
  EXPECT_EQ(path_for_application("com.jetbrains.CLion", m.places), m.dir / "root/opt/clion");
  EXPECT_EQ(path_for_application("com.example.unknown", m.places), std::nullopt);
  // No row has an empty identifier, so an empty one matches nothing, even with an IDE installed.
  EXPECT_EQ(path_for_application("", m.places), std::nullopt);
}

// Exercises the wrapper in `macos_utils::url`, which builds its `Places` from the environment.
// `system_root` stays "/" there, so the program is put on PATH, the first place searched, and the
// result does not hang on the packages of the real machine.
TEST(PathForApplication, TheProcesssOwnPlaces) {
  FakeMachine m;
  m.program(m.dir / "home/bin/codium");
  test_support::ScopedEnv env;
  env.set("HOME", m.places.home.string());
  env.set("PATH", m.places.path);
  // Without these two variables the XDG folders fall back to ones below the HOME set above.
  env.unset("XDG_CONFIG_HOME");
  env.unset("XDG_DATA_HOME");
  EXPECT_EQ(macos_utils::url::path_for_application("com.vscodium"), m.dir / "home/bin/codium");
  EXPECT_EQ(macos_utils::url::path_for_application("com.example.unknown"), std::nullopt);
}

// Checks only how the paths are put together; nothing below /h or /data has to exist. The relative
// XDG_CONFIG_HOME must be ignored in favour of the home folder's .config, while the absolute
// XDG_DATA_HOME is taken as it is.
TEST(Places, FromTheEnvironment) {
  test_support::ScopedEnv env;
  env.set("HOME", "/h");
  env.set("XDG_CONFIG_HOME", "relative");
  env.set("XDG_DATA_HOME", "/data");
  auto places = Places::from_environment();
  ASSERT_TRUE(places);
  EXPECT_EQ(places->config_home, "/h/.config");
  EXPECT_EQ(places->data_home, "/data");
  // Without HOME, the user database's home folder of this user.
  const passwd* entry = ::getpwuid(::getuid());
  // `entry` points to storage owned by the C library. It stays usable in the loop below because
  // `from_environment` calls getpwuid_r with a buffer of its own.
  ASSERT_NE(entry, nullptr);
  // An empty HOME and an unset one must lead to the same fallback; the null pointer stands for
  // unset.
  for (const char* home : {"", static_cast<const char*>(nullptr)}) {
    if (home) {
      env.set("HOME", home);
    } else {
      env.unset("HOME");
    }
    places = Places::from_environment();
    ASSERT_TRUE(places);
    EXPECT_EQ(places->home, entry->pw_dir);
    // The fallback follows the replaced home folder, since XDG_CONFIG_HOME is still relative; the
    // absolute data folder is unaffected.
    EXPECT_EQ(places->config_home, fs::path(entry->pw_dir) / ".config");
    EXPECT_EQ(places->data_home, "/data");
  }
}

}  // namespace
}  // namespace platform_editors
