#include "jov_integrations/desktop_entry.hpp"

#include <gtest/gtest.h>

#include "support.hpp"

namespace jov_integrations {
namespace {

using desktop_entry::AutostartIntegration;
using desktop_entry::DesktopEntryIntegration;
using desktop_entry::EntryContents;
using testing::TempHome;
namespace fs = std::filesystem;

jov_os_shim::Context real_context() {
  return jov_os_shim::Context::with(
      jov_os_shim::fs::Fs::real(), jov_os_shim::env::Env::real(),
      jov_os_shim::platform::Platform::fake(jov_os_shim::platform::Os::Linux));
}

TEST(EntryContents, KeyLinesLaterLinesAndTheTextForm) {
  auto c = EntryContents::parse(
      "[Desktop Entry]\r\nExec=first\r\nName=A=B\r\n lower=x\nname=y\n[Desktop Action "
      "New]\nExec=second\n");
  EXPECT_EQ(c.get_field("Exec"), "second");  // the later line counts
  EXPECT_EQ(c.get_field("Name"), "A=B");     // everything after the first "="
  EXPECT_FALSE(c.get_field("name"));
  EXPECT_FALSE(c.get_field(" lower"));
  c.set_field("Exec", "new");
  c.set_field("Icon", "/i.png");
  c.set_field("name", "z");  // not a key line: appended, and found from now on
  EXPECT_EQ(c.to_string(),
            "[Desktop Entry]\nExec=first\nName=A=B\n lower=x\nname=y\n[Desktop Action "
            "New]\nExec=new\nIcon=/i.png\n"
            "name=z");
  EXPECT_EQ(EntryContents::parse("").to_string(), "");
}

TEST(DesktopEntry, ExecIsQuotedByTheDesktopEntryRulesOnlyWhenNeeded) {
  const std::pair<const char*, const char*> cases[] = {
      {"/opt/Yelm.AppImage", "/opt/Yelm.AppImage"},
      {"/home/u/My Apps/Yelm.AppImage", "\"/home/u/My Apps/Yelm.AppImage\""},
      {"/a$b/y`z\"q\\r", "\"/a\\\\$b/y\\\\`z\\\\\"q\\\\\\\\r\""},
      {"/x/100%/y", "/x/100%%/y"},
  };
  for (const auto& [path, value] : cases) EXPECT_EQ(desktop_entry::exec_value(path), value) << path;
}

TEST(DesktopEntry, AnExecPathThatNeedsQuotingIsStillRecognisedAsInstalled) {
  TempHome home;
  const fs::path program = home / "odd $dir\\x/100% Yelm.AppImage";
  testing::write_file(home / "t.desktop", "[Desktop Entry]\nExec=x\n");
  testing::write_file(home / "i.png", "png");
  DesktopEntryIntegration entry(real_context(), home / "t.desktop", home / "i.png", program);
  ASSERT_TRUE(entry.install());
  EXPECT_TRUE(entry.is_installed());
}

TEST(DesktopEntry, InstallFromACrlfTemplateWithAppImageSetThenUninstall) {
  TempHome home;
  home.env().set("APPIMAGE", (home / "My Apps/Yelm.AppImage").string());
  const fs::path share = home / "mnt/share";
  testing::write_file(
      share / "applications/yelm-desktop.desktop",
      "[Desktop Entry]\r\nType=Application\r\nName=Yelm\r\nExec=AppRun %U\r\nIcon=yelm-desktop\r\n"
      "Categories=Utility;\r\n");
  testing::write_file(share / "icons/hicolor/128x128/apps/yelm-desktop.png", "\x89PNG icon");
  auto ctx = real_context();
  DesktopEntryIntegration entry(ctx, share / "applications/yelm-desktop.desktop",
                                share / "icons/hicolor/128x128/apps/yelm-desktop.png",
                                *ctx.env().get_os("APPIMAGE"));
  const fs::path local = home / ".local/share/applications/orvane-yelm.desktop";
  const fs::path icon = home.data_dir() / "yelm_desktop.png";
  EXPECT_EQ(entry.is_installed().error().display(), "File does not exist: " + local.string());
  ASSERT_TRUE(entry.install());
  EXPECT_EQ(testing::read_file(local),
            "[Desktop Entry]\nType=Application\nName=Orvane Yelm\nExec=\"" +
                (home / "My Apps/Yelm.AppImage").string() + "\"\nIcon=" + icon.string() +
                "\nCategories=Utility;");
  EXPECT_EQ(testing::read_file(icon), "\x89PNG icon");
  EXPECT_TRUE(entry.is_installed());

  // Without exec path only Icon is checked; a doubled separator in Icon is the same path.
  DesktopEntryIntegration status_only(ctx, std::nullopt, std::nullopt, std::nullopt);
  testing::write_file(local,
                      "Icon=" + home.data_dir().string() + "//yelm_desktop.png\nExec=/elsewhere\n");
  EXPECT_TRUE(status_only.is_installed());
  EXPECT_EQ(entry.is_installed().error().display(),
            "Improper integration installation: Invalid field: Exec. Expected " +
                (home / "My Apps/Yelm.AppImage").string() + ", found /elsewhere");
  testing::write_file(local, "Exec=/elsewhere\n");
  EXPECT_EQ(status_only.is_installed().error().display(),
            "Improper integration installation: Field Icon is missing");
  EXPECT_EQ(status_only.install().error().display(),
            "entry, icon, and exec paths are required for installation");

  // The user's own entry is the template once it exists: its other lines stay.
  testing::write_file(local, "[Desktop Entry]\nComment=mine\nExec=/old\n");
  ASSERT_TRUE(entry.install());
  EXPECT_EQ(testing::read_file(local), "[Desktop Entry]\nComment=mine\nExec=\"" +
                                           (home / "My Apps/Yelm.AppImage").string() +
                                           "\"\nName=Orvane Yelm\nIcon=" + icon.string());

  ASSERT_TRUE(entry.uninstall());
  EXPECT_FALSE(fs::exists(local));
  EXPECT_FALSE(fs::exists(icon));
  EXPECT_TRUE(fs::exists(share / "applications/yelm-desktop.desktop"));
  EXPECT_TRUE(entry.uninstall());
}

TEST(Autostart, TheLinkToTheApplicationEntry) {
  TempHome home;
  auto ctx = real_context();
  const fs::path link = home / ".config/autostart/orvane-yelm.desktop";
  {
    auto system = AutostartIntegration::new_(ctx);
    EXPECT_EQ(system->entry_path(), "/usr/share/applications/orvane-yelm.desktop");
  }
  home.env().set("APPIMAGE", "/opt/y.AppImage");
  auto autostart = AutostartIntegration::new_(ctx);
  ASSERT_TRUE(autostart);
  const fs::path entry = home / ".local/share/applications/orvane-yelm.desktop";
  EXPECT_EQ(autostart->entry_path(), entry);

  ASSERT_TRUE(autostart->install());
  EXPECT_EQ(fs::read_symlink(link), entry);
  // The entry does not exist yet: the link dangles, which counts as nothing there.
  EXPECT_EQ(autostart->is_installed().error().kind(), Error::Kind::FileDoesNotExist);
  testing::write_file(entry, "[Desktop Entry]\n");
  EXPECT_TRUE(autostart->is_installed());

  // A regular file in its place: Io on check, replaced by a link on install.
  fs::remove(link);
  testing::write_file(link, "not a link");
  EXPECT_EQ(autostart->is_installed().error().kind(), Error::Kind::Io);
  ASSERT_TRUE(autostart->install());
  EXPECT_EQ(fs::read_symlink(link), entry);
  // A link elsewhere.
  fs::remove(link);
  testing::write_file(home / "other.desktop", "x");
  fs::create_symlink(home / "other.desktop", link);
  EXPECT_EQ(autostart->is_installed().error().display(),
            "Improper integration installation: Unexpected link path: " +
                (home / "other.desktop").string());
  ASSERT_TRUE(autostart->install());
  EXPECT_TRUE(autostart->is_installed());

  ASSERT_TRUE(autostart->uninstall());
  EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
  EXPECT_TRUE(fs::exists(entry));
  EXPECT_TRUE(autostart->uninstall());
}

TEST(Autostart, WorksUnderAFolderTakenAsTheRoot) {
  TempHome home;
  auto fs_root = jov_os_shim::fs::Fs::chroot();
  ASSERT_TRUE(fs_root);
  auto ctx = jov_os_shim::Context::with(
      *fs_root, jov_os_shim::env::Env::fake({{"HOME", "/home/u"}, {"APPIMAGE", ""}}),
      jov_os_shim::platform::Platform::fake(jov_os_shim::platform::Os::Linux));
  auto autostart = AutostartIntegration::new_(ctx);
  ASSERT_TRUE(autostart);
  ASSERT_TRUE(autostart->install());
  const fs::path root = fs_root->root();
  EXPECT_EQ(fs::read_symlink(root / "home/u/.config/autostart/orvane-yelm.desktop"),
            root / "home/u/.local/share/applications/orvane-yelm.desktop");
  testing::write_file(root / "home/u/.local/share/applications/orvane-yelm.desktop", "x");
  EXPECT_TRUE(autostart->is_installed());
}

}  // namespace
}  // namespace jov_integrations
