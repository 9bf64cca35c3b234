#include "jov_integrations/file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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
            "Improper integration installation: " + (home / "a/b/c/file.sh").string() +
                " should contain:\necho hi");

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

// Runs `check` as an unprivileged user when this process is root (permission checks do not
// apply to root), in a child process; its exit status tells whether every expectation held.
template <typename F>
void as_unprivileged(F check) {
  if (::geteuid() != 0) {
    check();
    return;
  }
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
    check();
    ::_exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0)
      << "an expectation failed in the unprivileged child (see above)";
}

TEST(FileIntegration, PermissionFailuresNameTheFolderOrTheFile) {
  TempHome home;
  ::chmod(home.path().c_str(), 0777);  // the first folder the unprivileged user may use
  std::filesystem::create_directories(home / "locked/inner");
  ::chmod((home / "locked").c_str(), 0555);
  ::chmod((home / "locked/inner").c_str(), 0555);
  as_unprivileged([&] {
    FileIntegration f(home / "locked/inner/file", "x");
    auto checked = f.is_installed();
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().kind(), Error::Kind::PermissionDenied);
    // The outermost failing folder below the first accessible one.
    EXPECT_EQ(checked.error().file_path(), home / "locked");
    auto installed = f.install();
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error().kind(), Error::Kind::PermissionDenied);
    EXPECT_EQ(installed.error().display(),
              "Permission denied: " + (home / "locked/inner/file").string());
  });
}

}  // namespace
}  // namespace jov_integrations
