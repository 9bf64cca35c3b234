#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <functional>
#include <thread>

#include "jov_integrations/companions.hpp"
#include "jov_integrations/intellij.hpp"
#include "jov_integrations/vscode.hpp"
#include "jov_log/testing.hpp"
#include "support.hpp"

namespace jov_integrations {
namespace {

using testing::TempHome;
namespace fs = std::filesystem;
using jov_util::terminal::IntelliJVariant;

std::string bytes_of(std::span<const std::uint8_t> s) { return std::string(s.begin(), s.end()); }

// Runs `f` on a thread of its own whose capabilities no longer let it read or search past
// permission bits, so that a file's mode holds for root too. Capabilities belong to each
// thread: the others keep theirs.
std::string without_read_override(const std::function<std::string()>& f) {
  std::string result;
  std::thread([&] {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (::syscall(SYS_capget, &header, data) == 0) {
      for (const unsigned cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH})
        data[cap / 32].effective &= ~(1u << (cap % 32));
      ::syscall(SYS_capset, &header, data);
    }
    result = f();
  }).join();
  return result;
}

// A VS Code whose command-line tool (the program "code" on PATH) lists what "listed" holds
// and installs a package by keeping a copy of it and listing the companion.
struct StagedEditor {
  TempHome home;
  vscode::VSCodeIntegration code{vscode::variants()[0]};
  fs::path settings = home / ".config/Code/User/settings.json";

  StagedEditor() {
    home.env().set("PATH", (home / "bin").string() + ":/usr/bin:/bin");
    testing::write_file(
        home / "bin/code",
        "#!/bin/sh\nH=\"$HOME\"\n"
        "if [ \"$1\" = --list-extensions ]; then cat \"$H/listed\" 2>/dev/null; exit 0; fi\n"
        "if [ \"$1\" = --install-extension ]; then\n"
        "  [ -e \"$H/refuse\" ] && { echo nope; exit 1; }\n"
        "  cp \"$2\" \"$H/installed.vsix\"; echo \"$2\" > \"$H/installed-from\"\n"
        "  printf "
        "'other.ext@1.0.0\\r\\nvarnwell.lanternscribe-for-command-line-companion@1.12.7\\n' "
        "> \"$H/listed\"; exit 0\nfi\nexit 2\n",
        0755);
  }
};

TEST(VSCode, InstallWritesTheEmbeddedPackageInAPrivateFolderAndRemovesIt) {
  StagedEditor e;
  testing::write_file(e.home / ".vscode/extensions/ostrelle.jov-0.1/package.json", "{}");
  testing::write_file(e.home / ".vscode/extensions/ms-python.python-1/package.json", "{}");
  testing::write_file(e.home / "listed",
                      "varnwell.lanternscribe-for-command-line-companion@1.12.6\n");
  EXPECT_EQ(e.code.is_installed().error().display(), "Extension not installed");

  ASSERT_TRUE(e.code.install());
  EXPECT_EQ(testing::read_file(e.home / "installed.vsix"), bytes_of(companions::vscode_package()));
  const fs::path from = testing::read_file(e.home / "installed-from")
                            .substr(0, testing::read_file(e.home / "installed-from").size() - 1);
  EXPECT_EQ(from.filename(), "lanternscribe-for-command-line-helper.vsix");
  EXPECT_FALSE(fs::exists(from.parent_path()));  // the private folder is gone
  EXPECT_FALSE(fs::exists(e.home / ".vscode/extensions/ostrelle.jov-0.1"));
  EXPECT_TRUE(fs::exists(e.home / ".vscode/extensions/ms-python.python-1"));
  EXPECT_EQ(testing::read_file(e.settings), "{\n  \"editor.accessibilitySupport\": \"off\"\n}");
  EXPECT_TRUE(e.code.is_installed());

  // Listed in the expected version: install does nothing at all.
  fs::remove(e.settings);
  ASSERT_TRUE(e.code.install());
  EXPECT_FALSE(fs::exists(e.settings));

  fs::remove(e.home / "listed");
  testing::write_file(e.home / "refuse", "");
  EXPECT_EQ(e.code.install().error().display(), "error installing extension. stdout: \"nope\\n\"");
}

TEST(VSCode, TheEditorSettingsRewrite) {
  StagedEditor e;
  struct Case {
    const char* before;
    const char* after;  // null: the file is left as it was
  };
  const Case cases[] = {
      {"{\"editor.accessibilitySupport\": \"on\", \"z\": 1}", nullptr},
      {"{\"zoom\": 2, \"editor.accessibilitySupport\": \"auto\", \"a\": [1, {\"b\": \"\u00e9\"}]}",
       "{\n  \"a\": [\n    1,\n    {\n      \"b\": \"\u00e9\"\n    }\n  ],\n  "
       "\"editor.accessibilitySupport\": \"off\",\n"
       "  \"zoom\": 2\n}"},
      {"{}", "{\n  \"editor.accessibilitySupport\": \"off\"\n}"},
      {"// mine\n{\"a\": 1}", nullptr},  // comments: a JSON error, file untouched
  };
  for (const auto& c : cases) {
    testing::write_file(e.settings, c.before, 0640);
    auto r = e.code.update_settings();
    EXPECT_EQ(testing::read_file(e.settings), c.after ? c.after : c.before);
    EXPECT_EQ(testing::file_mode(e.settings), 0640u);
    if (std::string(c.before).starts_with("//")) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().kind(), Error::Kind::Json);
    } else {
      EXPECT_TRUE(r);
    }
  }
  // A failed settings update is logged and the extension is still installed.
  jov_log::testing::Capture capture;
  ASSERT_TRUE(e.code.install());
  EXPECT_TRUE(capture.contains(jov_log::Level::Error, "error updating VSCode settings: Json("));
  EXPECT_EQ(testing::read_file(e.settings), "// mine\n{\"a\": 1}");
}

TEST(VSCode, AnEditorThatIsNotThere) {
  TempHome home;
  home.env().set("PATH", (home / "bin").string());
  vscode::VSCodeIntegration cursor(vscode::variants()[4]);
  EXPECT_FALSE(cursor.application_path());
  EXPECT_EQ(cursor.is_installed().error().display(), "Application not installed: Cursor");
  EXPECT_EQ(cursor.install().error().display(), "Application not installed: Cursor");
  // The earlier steps ran: the settings were written.
  EXPECT_TRUE(fs::exists(home / ".config/Cursor/User/settings.json"));
}

std::string product_info(const std::string& code, const std::string& selector) {
  return "{\"productCode\": \"" + code + "\", \"dataDirectoryName\": \"" + selector + "\"}";
}

// CLion installed by the JetBrains Toolbox; its plug-ins go to its per-user data folder.
struct StagedIde {
  TempHome home;
  fs::path toolbox = home / ".local/share/JetBrains/Toolbox/apps/clion";
  fs::path plugins = home / ".local/share/JetBrains/CLion2024.1";
  StagedIde() {
    testing::write_file(toolbox / "product-info.json", product_info("CL", "CLion2024.1"));
  }
};

TEST(IntelliJ, ThePluginFolderBeforeAndAfter) {
  StagedIde ide;
  intellij::IntelliJIntegration clion(IntelliJVariant::CLion);
  // Never started: no application folder, nothing written.
  EXPECT_EQ(clion.install().error().display(),
            "Application folder does not exist for CLion: \"" + ide.plugins.string() + "\"");
  EXPECT_FALSE(fs::exists(ide.plugins));
  EXPECT_EQ(*clion.application_path(), ide.toolbox);

  // Started once: its configuration folder is there, the data folder is made.
  fs::create_directories(ide.home / ".config/JetBrains/CLion2024.1");
  ASSERT_TRUE(clion.install());
  EXPECT_TRUE(clion.is_installed());
  fs::remove_all(ide.plugins);

  testing::write_file(ide.plugins / "yelm-for-command-line-companion-1.0.3/lib/old.jar", "old");
  testing::write_file(ide.plugins / "lanternscribe-for-command-line-companion/lib/x.jar", "x");
  testing::write_file(ide.plugins / "jetbrains-extension-2.0.0-beta/lib/y.jar", "y");
  testing::write_file(ide.plugins / "other-vendor-plugin/lib/z.jar", "z");
  EXPECT_EQ(clion.is_installed().error().display(), "Plugin not installed");
  ASSERT_TRUE(clion.install());
  EXPECT_EQ(
      testing::list_tree(ide.plugins),
      "other-vendor-plugin/lib/z.jar\n"
      "yelm-for-command-line-companion-1.0.4/lib/yelm-for-command-line-companion-1.0.4.jar\n");
  EXPECT_EQ(testing::read_file(ide.plugins / "yelm-for-command-line-companion-1.0.4/lib/"
                                             "yelm-for-command-line-companion-1.0.4.jar"),
            bytes_of(companions::intellij_package()));
  EXPECT_TRUE(clion.is_installed());

  // The versioned folder without its archive is not an installed plug-in.
  fs::remove(ide.plugins /
             "yelm-for-command-line-companion-1.0.4/lib/yelm-for-command-line-companion-1.0.4.jar");
  EXPECT_FALSE(clion.is_installed());
  ASSERT_TRUE(clion.install());
  EXPECT_TRUE(clion.is_installed());
}

TEST(IntelliJ, MissingIdesSelectorsAndUnreadableDescriptions) {
  StagedIde ide;
  EXPECT_FALSE(intellij::IntelliJIntegration(IntelliJVariant::GoLand).application_path());
  EXPECT_EQ(intellij::IntelliJIntegration(IntelliJVariant::GoLand).is_installed().error().display(),
            "Couldn't get JVM properties for GoLand: ApplicationNotInstalled(\"GoLand\")");
  const fs::path studio = ide.home / ".local/share/JetBrains/Toolbox/apps/android-studio";
  testing::write_file(studio / "product-info.json", R"({"productCode": "AI"})");
  intellij::IntelliJIntegration android(IntelliJVariant::AndroidStudio);
  EXPECT_EQ(android.is_installed().error().display(),
            "Could not read `idea.paths.selector` from jvm options for Android Studio");
  testing::write_file(studio / "product-info.json", product_info("AI", "AndroidStudio2024"));
  EXPECT_EQ(*android.application_folder(), ide.home / ".local/share/Google/AndroidStudio2024");

  // The reader's own cause, not a missing file: a description that is no JSON, and one that
  // cannot be read.
  intellij::IntelliJIntegration clion(IntelliJVariant::CLion);
  testing::write_file(ide.toolbox / "product-info.json", "{\"productCode\": ");
  const std::string json_error = clion.is_installed().error().display();
  EXPECT_TRUE(json_error.starts_with(
      "Couldn't get JVM properties for CLion: Custom(\"Could not read plist file: Serde(\\\""))
      << json_error;
  EXPECT_NE(json_error.find("parse error"), std::string::npos) << json_error;
  fs::remove(ide.toolbox / "product-info.json");
  fs::create_directories(ide.toolbox / "product-info.json");
  EXPECT_EQ(clion.is_installed().error().display(),
            "Couldn't get JVM properties for CLion: Custom(\"Could not read plist file: Io(Os { "
            "code: 21, kind: IsADirectory, message: \\\"Is a directory\\\" })\")");

  // A description that may not be read.
  fs::remove(ide.toolbox / "product-info.json");
  testing::write_file(ide.toolbox / "product-info.json", product_info("CL", "CLion2024.1"));
  fs::permissions(ide.toolbox / "product-info.json", fs::perms::none);
  EXPECT_EQ(without_read_override([&] { return clion.is_installed().error().display(); }),
            "Couldn't get JVM properties for CLion: Custom(\"Could not read plist file: Io(Os { "
            "code: 13, kind: PermissionDenied, message: \\\"Permission denied\\\" })\")");
}

TEST(Companions, ThePackagesAreZipArchivesOfOurManifests) {
  for (auto bytes : {companions::vscode_package(), companions::intellij_package()}) {
    ASSERT_GT(bytes.size(), 100u);
    EXPECT_EQ(bytes_of(bytes.first(4)), "PK\x03\x04");
  }
  EXPECT_NE(bytes_of(companions::vscode_package()).find("extension.vsixmanifest"),
            std::string::npos);
  EXPECT_NE(bytes_of(companions::intellij_package()).find("META-INF/plugin.xml"),
            std::string::npos);
}

}  // namespace
}  // namespace jov_integrations
