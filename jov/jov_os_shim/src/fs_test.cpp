/*
 * Exercises the path mapping, the chroot and the fake. The mapping is checked as a pure function
 * from a table. The chroot cases touch the disk below a temporary directory, and cover its
 * removal, links, non-UTF-8 contents and a locked folder. The fake cases cover key comparison,
 * shared state and the operations that are refused.
 */
#include "jov_os_shim/fs.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

namespace jov_os_shim::fs {
namespace {

TEST(ChrootAppend, MapsEveryPathUnderTheRoot) {
  struct Case {
    const char* input;
    const char* expected;
  };
  const Case cases[] = {
      {"/etc/hosts", "/tmp/r/etc/hosts"},
      {"relative/x", "/tmp/r/relative/x"},
      {"///a", "/tmp/r/a"},
      {"/tmp/r/a", "/tmp/r/a"},        // already mapped
      {"/tmp/r/tmp/r/a", "/tmp/r/a"},  // mapped twice
      {"/tmp/rx/y", "/tmp/r/x/y"},     // byte prefix, not a component match
      {"/tmp/r", "/tmp/r/"},           // the root itself
      {"", "/tmp/r/"},
  };
  for (const auto& c : cases) {
    // Compares the raw text, because path equality would take "/tmp/r//a" and "/tmp/r/a" as the
    // same and hide a doubled slash.
    EXPECT_EQ(append("/tmp/r", c.input).native(), c.expected) << c.input;
  }
}

TEST(RealFs, ChrootPathIsIdentity) {
  EXPECT_EQ(Fs::real().chroot_path("/etc/hosts"), "/etc/hosts");
  EXPECT_EQ(Fs::fake().chroot_path("/etc/hosts"), "/etc/hosts");
}

TEST(ChrootFs, WorksUnderItsRootAndRemovesItWhenReleased) {
  // Kept outside the block so that the directory can be looked for after every Fs that holds it is
  // gone.
  std::filesystem::path root;
  {
    auto fs = Fs::chroot();
    ASSERT_TRUE(fs.has_value()) << fs.error().display();
    root = fs->root();
    ASSERT_TRUE(std::filesystem::is_directory(root));
    ASSERT_TRUE(fs->create_dir_all("/home/me/.config").has_value());
    ASSERT_TRUE(fs->write("/home/me/.config/x", "hello").has_value());
    // Goes around Fs to show that the file really lies below the root on disk.
    EXPECT_TRUE(std::filesystem::exists(root / "home/me/.config/x"));
    EXPECT_EQ(fs->read_to_string("/home/me/.config/x").value(), "hello");
    EXPECT_EQ(fs->chroot_path("/home/me"), root / "home/me");

    Fs copy = *fs;
    // The copy reports its size, and "hello" has 5 bytes.
    EXPECT_EQ(copy.copy("/home/me/.config/x", "/home/me/y").value(), 5u);
    EXPECT_TRUE(copy.symlink("/home/me/y", "/home/me/link").has_value());
    // The target comes back with the root in front because symlink maps both of its paths.
    EXPECT_EQ(copy.read_link("/home/me/link").value(), root / "home/me/y");
    EXPECT_TRUE(copy.remove_file("/home/me/y").has_value());
    // The link now dangles: its own metadata exists, its target does not.
    EXPECT_TRUE(copy.symlink_exists("/home/me/link"));
    EXPECT_FALSE(copy.exists("/home/me/link"));
    EXPECT_FALSE(copy.symlink_exists("/home/me/missing"));

    auto missing = copy.read_to_string("/nope");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().kind(), IoErrorKind::NotFound);
  }
  // Both fs and its copy have ended here, so the last owner has deleted the tree.
  EXPECT_FALSE(std::filesystem::exists(root));
}

TEST(RealFs, ReadingNonUtf8AsTextIsInvalidData) {
  auto fs = Fs::chroot().value();
  // The explicit length of 2 fixes the size of the contents without relying on a terminator.
  ASSERT_TRUE(fs.write("/bin.dat", std::string("\xff\xfe", 2)).has_value());
  auto text = fs.read_to_string("/bin.dat");
  ASSERT_FALSE(text.has_value());
  EXPECT_EQ(text.error().kind(), IoErrorKind::InvalidData);
  // The same file reads without error as bytes, so only the text form refuses it.
  EXPECT_EQ(fs.read("/bin.dat").value(), (std::vector<uint8_t>{0xff, 0xfe}));
}

TEST(RealFs, SymlinkExistsAnswersYesWhenTheFolderCannotBeSearched) {
  // Root would get past the mode set below, and exists would then find the file.
  if (geteuid() == 0) GTEST_SKIP() << "root ignores permission bits";
  auto fs = Fs::chroot().value();
  ASSERT_TRUE(fs.create_dir_all("/locked").has_value());
  ASSERT_TRUE(fs.write("/locked/f", "x").has_value());
  // Without search permission on the folder, both lstat and stat fail with EACCES, though the file
  // is there. The mode is put back at the end so that the chroot can be emptied on release.
  ASSERT_EQ(::chmod(fs.chroot_path("/locked").c_str(), 0), 0);
  // The two answers differ on purpose: symlink_exists says yes unless the entry is known to be
  // missing, and exists says no unless stat succeeds.
  EXPECT_TRUE(fs.symlink_exists("/locked/f"));
  EXPECT_FALSE(fs.exists("/locked/f"));
  ::chmod(fs.chroot_path("/locked").c_str(), 0700);
}

TEST(FakeFs, KeysCompareAsPaths) {
  Fs fs = Fs::fake({{"/etc/hosts", "127.0.0.1 localhost\n"}});
  // No folder "a" is made first, since the fake needs none.
  ASSERT_TRUE(fs.write("a/b", "written").has_value());
  EXPECT_EQ(fs.read_to_string("a//b").value(), "written");
  EXPECT_EQ(fs.read_to_string("a/./b/").value(), "written");
  EXPECT_EQ(fs.read_to_string("//etc///hosts").value(), "127.0.0.1 localhost\n");
  EXPECT_TRUE(fs.exists("/etc/hosts"));
  // ".." is a component of its own, not resolved.
  EXPECT_FALSE(fs.exists("/etc/../etc/hosts"));

  // Copies share the map.
  Fs copy = fs;
  ASSERT_TRUE(copy.write("a/b", "replaced").has_value());
  EXPECT_EQ(fs.read_to_string("a/b").value(), "replaced");
}

TEST(FakeFs, ErrorsAndUnsupportedOperations) {
  Fs fs = Fs::fake();
  auto missing = fs.read_to_string("/x");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind(), IoErrorKind::NotFound);
  EXPECT_EQ(missing.error().display(), "not found");
  EXPECT_EQ(fs.read("/x").error().display(), "not found");

  // 0xc3 starts a two-byte sequence but 0x28 cannot continue it, so one byte is bad at index 0.
  ASSERT_TRUE(fs.write("/bin", std::string("\xc3\x28", 2)).has_value());
  auto text = fs.read_to_string("/bin");
  ASSERT_FALSE(text.has_value());
  EXPECT_EQ(text.error().kind(), IoErrorKind::InvalidData);
  // The validation error must hang below the InvalidData error, as the next check reads its text.
  ASSERT_NE(text.error().source(), nullptr);
  EXPECT_EQ(text.error().source()->display(), "invalid utf-8 sequence of 1 bytes from index 0");
  EXPECT_EQ(fs.read("/bin").value(), (std::vector<uint8_t>{0xc3, 0x28}));

  // These three return the same result type and so fit in one list; copy and read_link return
  // others and are checked after the loop.
  for (auto result : {fs.create_dir_all("/d"), fs.remove_file("/bin"), fs.symlink("/a", "/b")}) {
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind(), IoErrorKind::Other);
    EXPECT_EQ(result.error().display(), "unimplemented");
  }
  EXPECT_FALSE(fs.copy("/bin", "/c").has_value());
  // "/bin" is in the map, so the failure comes from the operation and not from a missing file.
  EXPECT_FALSE(fs.read_link("/bin").has_value());
}

}  // namespace
}  // namespace jov_os_shim::fs
