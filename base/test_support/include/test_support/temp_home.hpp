// A private home for a test: HOME and XDG_RUNTIME_DIR point into a new temporary folder
// while the TempHome lives, and get their earlier values back after.
//
//   test_support::TempHome home;
//   test_support::write_file(home.home() / ".bashrc", "# mine\n");
//
// The runtime folder has mode 0700, as the system's own has. The environment is the
// process's: tests that use a TempHome must not start threads that read it meanwhile.
#pragma once

#include <filesystem>
#include <string_view>

#include "test_support/scoped_env.hpp"
#include "test_support/temp_dir.hpp"

namespace test_support {

class TempHome {
 public:
  explicit TempHome(std::string_view prefix = "jov-home");
  const std::filesystem::path& root() const { return dir_.path(); }
  const std::filesystem::path& home() const { return home_; }
  const std::filesystem::path& runtime() const { return runtime_; }
  // Further variables for the test's life (restored with HOME).
  ScopedEnv& env() { return env_; }

 private:
  TempDir dir_;
  std::filesystem::path home_;
  std::filesystem::path runtime_;
  ScopedEnv env_;
};

}  // namespace test_support
