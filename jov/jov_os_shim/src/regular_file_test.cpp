/*
 * Exercises the regular-file readers on real files: the size bound, the refusal of other kinds of
 * file, and the bound when the reported size is of no use. Each failure is checked by its error
 * kind, and some also by a fragment of the message.
 */
#include "jov_os_shim/regular_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "test_support/temp_dir.hpp"

namespace jov_os_shim::regular_file {
namespace {

class RegularFile : public ::testing::Test {
 protected:
  test_support::TempDir folder_{"regular_file_test"};
  // Initialised from folder_, so it must stay declared after it.
  const std::filesystem::path& dir_ = folder_.path();
};

TEST_F(RegularFile, ReadsARegularFileThroughALinkUpToTheBound) {
  const auto file = dir_ / "file";
  std::ofstream(file) << "0123456789";
  std::filesystem::create_symlink(file, dir_ / "link");
  // Ten bytes pass a bound of 10, so the bound is inclusive; the same file fails with 9.
  EXPECT_EQ(read_regular(dir_ / "link", 10).value(), "0123456789");
  auto over = read_regular(file, 9);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().kind(), IoErrorKind::InvalidData);
  EXPECT_NE(over.error().display().find("is larger than 9 bytes"), std::string::npos);
}

// None of these waits: a FIFO without a writer, a device that never ends, a folder.
TEST_F(RegularFile, RefusesWhatIsNotARegularFileNamingIt) {
  ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  std::filesystem::create_symlink("/dev/zero", dir_ / "zero");
  std::filesystem::create_directory(dir_ / "folder");
  for (const char* name : {"fifo", "zero", "folder"}) {
    SCOPED_TRACE(name);
    auto read = read_regular(dir_ / name, 1 << 20);
    ASSERT_FALSE(read);
    // InvalidInput, not the InvalidData of an oversized file: the refusal must come from the kind
    // of file, as /dev/zero would exceed any bound.
    EXPECT_EQ(read.error().kind(), IoErrorKind::InvalidInput);
    EXPECT_NE(read.error().display().find((dir_ / name).native() + " is not a regular file"),
              std::string::npos);
  }
  auto missing = open_regular(dir_ / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), IoErrorKind::NotFound);
}

// A file whose size says nothing (as under /proc) is still bounded by what is read.
TEST_F(RegularFile, BoundsWhatIsReadWhenTheSizeSaysNothing) {
  auto fd = open_regular("/proc/self/maps");
  ASSERT_TRUE(fd);
  // The mappings of a running process take far more than 16 bytes of text.
  auto read = read_bounded(fd->get(), "/proc/self/maps", 16);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().kind(), IoErrorKind::InvalidData);
}

}  // namespace
}  // namespace jov_os_shim::regular_file
