// Temporary folders for tests.
//
//   test_support::TempDir dir;                  // /tmp/jov-test.Ab12Cd, mode 0700
//   test_support::write_file(dir / "a/b.json", "{}");
//   EXPECT_EQ(test_support::read_file(dir / "a/b.json"), "{}");
//
// The folder and everything in it are removed when the TempDir goes, also below folders a
// test made read-only. The path is short enough for a Unix socket inside it.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace test_support {

class TempDir {
 public:
  // A new folder under the system's temporary folder, named `prefix` and six random
  // characters. Throws std::runtime_error when it cannot be made.
  explicit TempDir(std::string_view prefix = "jov-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& relative) const {
    return path_ / relative;
  }

 private:
  std::filesystem::path path_;
};

// The whole content of a file; empty when it cannot be read.
std::string read_file(const std::filesystem::path& path);
// Writes `content` to a file, making its folders first; replaces what was there.
void write_file(const std::filesystem::path& path, std::string_view content);
// The low nine permission bits of a file or folder; 0 when it does not exist.
unsigned file_mode(const std::filesystem::path& path);

}  // namespace test_support
