// Test support: a temporary home folder that HOME points at for the test's length, and file
// helpers.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "test_support/scoped_env.hpp"
#include "test_support/temp_dir.hpp"

namespace jov_integrations::testing {

namespace fs = std::filesystem;

// A fresh folder used as HOME; shell configuration variables are unset. Removed with
// everything in it at the end.
class TempHome {
 public:
  TempHome();

  const fs::path& path() const { return dir_.path(); }
  fs::path operator/(const fs::path& relative) const { return dir_ / relative; }
  fs::path data_dir() const { return dir_ / "Library/Application Support/orvane-yelm"; }
  test_support::ScopedEnv& env() { return env_; }

 private:
  test_support::TempDir dir_{"jov-home"};
  test_support::ScopedEnv env_;
};

using test_support::file_mode;
using test_support::read_file;
// Creates the folders on the way; replaces what was there; sets the permission bits.
void write_file(const fs::path& p, std::string_view bytes, mode_t mode = 0644);
// The one time-stamp folder of ~/.orvane-yelm.dotfiles.bak (a test failure when there is
// not exactly one).
fs::path only_backup_folder(const TempHome& home);
// Every file below `dir`, as paths relative to it, sorted.
std::string list_tree(const fs::path& dir);

}  // namespace jov_integrations::testing
