/*
 * Checks replacing, permission checks and exclusive creation on real files in a fresh temporary
 * folder per test. The tests compare content and permission bits, then list the folder to show
 * that no temporary file stayed behind. Where a result depends on the umask, the test sets it to
 * 022 around the calls and restores it afterwards, since the umask belongs to the whole process.
 */
#include "jov_os_shim/atomic_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "test_support/temp_dir.hpp"

namespace jov_os_shim::atomic_file {
namespace {

namespace fs = std::filesystem;

using test_support::read_file;
using test_support::TempDir;

// A path that cannot be read gives 0, because the zeroed record is left as it was.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 07777;
}

// Only the named files are in the folder: no temporary file is left behind.
void expect_only(const fs::path& folder, std::vector<std::string> names) {
  std::vector<std::string> found;
  for (const auto& entry : fs::directory_iterator(folder)) found.push_back(entry.path().filename());
  // Folder iteration has no fixed order, so both lists are sorted before they are compared.
  std::sort(found.begin(), found.end());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(found, names);
}

TEST(ReplaceFile, NewFileTakesTheCreationModeAndAnExistingOneKeepsItsMode) {
  TempDir dir;
  const fs::path target = dir.path() / "settings.json";
  // Umask 022 removes write permission for group and others; 0640 grants neither, so the file is
  // expected to have exactly 0640.
  const mode_t old_mask = ::umask(022);
  ASSERT_TRUE(replace_file(target, "one", {.create_mode = 0640, .temp_name = ""}).has_value());
  ::umask(old_mask);
  EXPECT_EQ(read_file(target), "one");
  EXPECT_EQ(mode_of(target), 0640u);

  ::chmod(target.c_str(), 0604);
  // Runs once with a unique temporary name and once with a fixed one. The content differs each
  // time, "two" and then "two.settings.json.tmp", so a replacement that did nothing would show.
  for (const std::string temp_name : {"", ".settings.json.tmp"}) {
    SCOPED_TRACE(temp_name);
    ASSERT_TRUE(
        replace_file(target, "two" + temp_name, {.create_mode = 0600, .temp_name = temp_name})
            .has_value());
    EXPECT_EQ(read_file(target), "two" + temp_name);
    // The 0600 passed as create_mode must be ignored for an existing file; 0604 comes from the
    // chmod above.
    EXPECT_EQ(mode_of(target), 0604u);
    expect_only(dir.path(), {"settings.json"});
  }
}

TEST(ReplaceFile, LeftOverTemporaryFileOrLinkOfTheFixedNameIsNotFollowed) {
  TempDir dir;
  const fs::path target = dir.path() / "settings.json";
  const fs::path elsewhere = dir.path() / "elsewhere";
  std::ofstream(elsewhere) << "keep";
  // The link occupies the fixed temporary name. If make_temp opened it instead of unlinking it
  // first, "new" would land in the file called elsewhere.
  fs::create_symlink(elsewhere, dir.path() / ".settings.json.tmp");
  ASSERT_TRUE(replace_file(target, "new", {.temp_name = ".settings.json.tmp"}).has_value());
  EXPECT_EQ(read_file(target), "new");
  EXPECT_EQ(read_file(elsewhere), "keep");
  expect_only(dir.path(), {"settings.json", "elsewhere"});
}

TEST(ReplaceFile, TargetThatIsALinkStaysALinkToTheNewContent) {
  TempDir dir;
  fs::create_directory(dir.path() / "real");
  const fs::path real = dir.path() / "real/settings.json";
  std::ofstream(real) << "old";
  const fs::path link = dir.path() / "settings.json";
  fs::create_symlink(real, link);
  ASSERT_TRUE(replace_file(link, "new").has_value());
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(read_file(real), "new");
  // The temporary file is made in the real file's folder, so that is where a leftover would
  // appear.
  expect_only(dir.path() / "real", {"settings.json"});
}

TEST(ReplaceFile, FailureLeavesNothingBehind) {
  TempDir dir;
  auto missing_folder = replace_file(dir.path() / "no/such/settings.json", "x");
  ASSERT_FALSE(missing_folder.has_value());
  // The error comes from opening the temporary file, since its folder does not exist.
  EXPECT_EQ(missing_folder.error().kind(), IoErrorKind::NotFound);
  // A folder in the target's place: the rename fails and the temporary file goes.
  fs::create_directory(dir.path() / "taken");
  std::ofstream(dir.path() / "taken/inside") << "x";
  EXPECT_FALSE(replace_file(dir.path() / "taken", "x").has_value());
  expect_only(dir.path(), {"taken"});
}

TEST(MayReplace, ANewOrWritableFileMayBeReplacedAReadOnlyOneNotEvenThroughALink) {
  TempDir dir;
  const fs::path target = dir.path() / "rc";
  EXPECT_TRUE(may_replace(target).has_value());
  ASSERT_TRUE(replace_file(target, "old\n", {.create_mode = 0644, .temp_name = ""}).has_value());
  EXPECT_TRUE(may_replace(target).has_value());

  // Mode 0444 lacks the owner's write bit. The check reads the bits alone, so the refusal also
  // holds when the tests run as root.
  ASSERT_EQ(::chmod(target.c_str(), 0444), 0);
  fs::create_symlink(target, dir.path() / "link");
  // Both paths resolve to the same file and must be refused alike, although a link's own bits are
  // different.
  for (const fs::path& p : {target, dir.path() / "link"}) {
    const auto refused = may_replace(p);
    ASSERT_FALSE(refused.has_value()) << p;
    EXPECT_EQ(refused.error().kind(), IoErrorKind::PermissionDenied) << p;
  }
  EXPECT_EQ(read_file(target), "old\n");
}

TEST(CreateFile, CreatesWholeOnceAndNeverReplaces) {
  TempDir dir;
  const fs::path target = dir.path() / "settings.json";
  const mode_t old_mask = ::umask(022);
  auto first = create_file(target, "{}", 0666);
  // The second call also fills a temporary file, but linking it fails with EEXIST, which is
  // reported as false and not as an error.
  auto second = create_file(target, "other", 0666);
  ::umask(old_mask);
  ASSERT_TRUE(first.has_value() && second.has_value());
  EXPECT_TRUE(*first);
  EXPECT_FALSE(*second);
  EXPECT_EQ(read_file(target), "{}");
  // 0666 less the umask 022 is 0644, which shows that creation does not force the exact mode.
  EXPECT_EQ(mode_of(target), 0644u);
  expect_only(dir.path(), {"settings.json"});
}

}  // namespace
}  // namespace jov_os_shim::atomic_file
