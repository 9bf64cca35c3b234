#include "jov_integrations/file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "jov_log/testing.hpp"
#include "support.hpp"

namespace jov_integrations {
namespace {

using file::FileIntegration;
using testing::TempHome;

TEST(FileIntegration, InstallMakesTheFolderChainAndIsInstalledComparesEveryByte) {
  TempHome home;
  FileIntegration f(home / "a/b/c/file.sh", "echo hi");
  // A missing folder is reported as a permission failure for the outermost missing one.
  auto missing = f.is_installed();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), Error::Kind::PermissionDenied);
  EXPECT_EQ(missing.error().file_path(), home / "a");

  ASSERT_TRUE(f.install());
  EXPECT_EQ(testing::read_file(home / "a/b/c/file.sh"), "echo hi");
  EXPECT_TRUE(f.is_installed());

  // One more line end is another file.
  testing::write_file(home / "a/b/c/file.sh", "echo hi\n");
  auto differs = f.is_installed();
  ASSERT_FALSE(differs);
  EXPECT_EQ(differs.error().kind(), Error::Kind::ImproperInstallation);
  EXPECT_EQ(differs.error().display(),
            "Improper integration installation: " + (home / "a/b/c/file.sh").string() + " should contain:\necho hi");

  ASSERT_TRUE(f.uninstall());
  EXPECT_EQ(f.is_installed().error().kind(), Error::Kind::FileDoesNotExist);
  EXPECT_TRUE(f.uninstall());  // missing: still success
  EXPECT_TRUE(std::filesystem::is_directory(home / "a/b/c"));
}

TEST(FileIntegration, ModesAndTheUnchangedFileThatIsNotWrittenAgain) {
  TempHome home;
  const mode_t old_mask = ::umask(022);
  FileIntegration secret(home / "ssh", "x", 0600);
  ASSERT_TRUE(secret.install());
  EXPECT_EQ(testing::file_mode(home / "ssh"), 0600u);
  FileIntegration plain(home / "plain", "x");
  ASSERT_TRUE(plain.install());
  EXPECT_EQ(testing::file_mode(home / "plain"), 0644u);
  // An existing file keeps its bits; only the contents change.
  testing::write_file(home / "ssh", "old", 0640);
  ASSERT_TRUE(secret.install());
  EXPECT_EQ(testing::read_file(home / "ssh"), "x");
  EXPECT_EQ(testing::file_mode(home / "ssh"), 0640u);
  ::umask(old_mask);

  jov_log::testing::Capture capture;
  ASSERT_TRUE(secret.install());
  EXPECT_FALSE(capture.contains("Writing file integrations"));
}

TEST(FileIntegration, PermissionFailuresNameTheFolderOrTheFile) {
  if (::geteuid() == 0) GTEST_SKIP() << "root passes every permission check";
  TempHome home;
  std::filesystem::create_directories(home / "locked/inner");
  ::chmod((home / "locked").c_str(), 0500);
  FileIntegration f(home / "locked/inner/file", "x");
  auto checked = f.is_installed();
  EXPECT_EQ(checked.error().kind(), Error::Kind::PermissionDenied);
  EXPECT_EQ(checked.error().file_path(), home / "locked/inner");
  auto installed = f.install();
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error().kind(), Error::Kind::PermissionDenied);
}

}  // namespace
}  // namespace jov_integrations
