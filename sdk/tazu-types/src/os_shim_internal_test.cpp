#include "tazu_types/os_shim_internal.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "tazu_types/origin.hpp"

namespace {

using tazu_types::os_shim_internal::Env;
using tazu_types::os_shim_internal::Fs;
using tazu_types::os_shim_internal::IoError;
using tazu_types::os_shim_internal::VarError;

std::string debug(const auto& v) { return debug_render::to_debug(v); }

TEST(EnvShim, RealAndFake) {
  ::setenv("TAZU_SHIM_TEST_EMPTY", "", 1);
  ::setenv("TAZU_SHIM_TEST_BAD", "a\xFF", 1);
  const Env real;
  EXPECT_EQ(real.get("TAZU_SHIM_TEST_EMPTY"), "");
  ASSERT_FALSE(real.get("TAZU_SHIM_TEST_BAD").has_value());
  EXPECT_EQ(real.get("TAZU_SHIM_TEST_BAD").error().kind, VarError::Kind::NotUnicode);
  EXPECT_EQ(real.get("TAZU_SHIM_TEST_UNSET").error().kind, VarError::Kind::NotPresent);
  ::unsetenv("TAZU_SHIM_TEST_EMPTY");
  ::unsetenv("TAZU_SHIM_TEST_BAD");

  const Env fake = Env::from_pairs({{"A", "1"}, {"E", ""}});
  EXPECT_EQ(fake.get("A"), "1");
  EXPECT_EQ(fake.get("E"), "");
  EXPECT_FALSE(fake.get("a").has_value());  // exact, case-sensitive
  // A fixed value that is not UTF-8 reads like one of the real environment.
  EXPECT_EQ(Env::from_pairs({{"B", "a\xFF"}}).get("B").error().kind, VarError::Kind::NotUnicode);
  EXPECT_EQ(debug(real), "Env(Real)");
  EXPECT_EQ(debug(fake), "Env(Fake({\"A\": \"1\", \"E\": \"\"}))");
}

TEST(FsShim, MapFsIsExactAndSharedBetweenCopies) {
  const Fs fs = Fs::from_map({{"/a/b", "x"}});
  EXPECT_EQ(fs.read_file("/a/b"), "x");
  for (const char* other : {"/a//b", "/a/b/", "a/b"}) {
    ASSERT_FALSE(fs.read_file(other).has_value()) << other;
    EXPECT_EQ(fs.read_file(other).error().kind(), IoError::Kind::NotFound);
  }
  const Fs copy = fs;
  ASSERT_TRUE(copy.write_file("/new", "y").has_value());
  EXPECT_EQ(fs.read_file("/new"), "y");
  EXPECT_EQ(debug(Fs()), "Fs(Real)");
}

TEST(FsShim, NamespacedAndReal) {
  const auto dir =
      std::filesystem::temp_directory_path() / ("tazu_shim_test_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir / "sub");
  std::ofstream(dir / "sub" / "f") << "data";

  const Fs ns = Fs::from_test_dir(dir.string(), "/home/u");
  EXPECT_EQ(ns.read_file("/home/u/sub/f"), "data");
  EXPECT_EQ(ns.read_file("/home/user/sub/f").error().kind(),
            IoError::Kind::NotFound);  // whole components
  EXPECT_EQ(ns.read_file("/etc/passwd").error().kind(), IoError::Kind::NotFound);
  ASSERT_TRUE(ns.write_file("/home/u/w", "z").has_value());
  EXPECT_EQ(Fs::real().read_file((dir / "w").string()), "z");

  const auto missing = Fs::real().read_file((dir / "missing").string());
  EXPECT_EQ(missing.error().kind(), IoError::Kind::NotFound);
  EXPECT_EQ(missing.error().to_string(), "No such file or directory (os error 2)");
  EXPECT_EQ(Fs::real().read_file(dir.string()).error().kind(), IoError::Kind::IsADirectory);
  std::filesystem::remove_all(dir);
}

TEST(Origin, DisplayTexts) {
  using tazu_types::origin::Origin;
  EXPECT_EQ(to_string(Origin::Imds), "IMDS");
  EXPECT_EQ(to_string(Origin::ServiceEnvironmentVariable), "service environment variable");
  EXPECT_EQ(to_string(Origin{}), "unknown");
  EXPECT_EQ(to_string(Origin::Unknown), "unknown");
}

}  // namespace
