/*
 * Starts and awaits the helper process of the cross-process tests, and gives each TempHome a start
 * without a global settings map.
 */
#include "test_support.hpp"

#include <gtest/gtest.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <fstream>
#include <jov_settings/testing.hpp>
#include <sstream>

#include "build_paths.hpp"

extern char** environ;

namespace jov_settings::testing {

TempHome::TempHome() {
  forget_global_backend();  // a store loaded into the global map by an earlier test
}

std::filesystem::path TempHome::data_dir() const {
  return home() / "Library" / "Application Support" / "orvane-yelm";
}

int spawn_child(const std::vector<std::string>& args) {
  std::vector<std::string> all{build_paths::kTestChildPath};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers refer into all, so it must not grow or change after this loop.
  for (auto& arg : all) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawn returns an error number instead of setting errno. Handing over environ gives the
  // child this process's current HOME.
  if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
    ADD_FAILURE() << "cannot start " << argv[0];
    return -1;
  }
  return pid;
}

int wait_child(int pid) {
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // Keeps death by a signal apart from ordinary exit codes: signal 9 gives 137.
  return 128 + WTERMSIG(status);
}

}  // namespace jov_settings::testing
