// Shared pieces of the store's tests: a private temporary HOME, file helpers, a capture of
// the store's log events, and the child process used by the cross-process tests.
#pragma once

#include <filesystem>
#include <jov_log/testing.hpp>
#include <mutex>
#include <string>
#include <test_support/temp_dir.hpp>
#include <test_support/temp_home.hpp>
#include <vector>

namespace jov_settings::testing {

using test_support::file_mode;
using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;

// A temporary HOME for the test's process (test_support's); the data directory lies below it.
class TempHome {
 public:
  TempHome();
  const std::filesystem::path& home() const { return home_.home(); }
  std::filesystem::path data_dir() const;
  std::filesystem::path settings_file() const { return data_dir() / "settings.json"; }
  std::filesystem::path database_file() const { return data_dir() / "data.sqlite3"; }

 private:
  test_support::TempHome home_;
};

// Starts the test child with the arguments; returns its process id.
int spawn_child(const std::vector<std::string>& args);
// Waits for the child; its exit status (or 128 + signal).
int wait_child(int pid);

}  // namespace jov_settings::testing
