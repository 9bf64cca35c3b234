#include "support.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace jov_integrations::testing {

TempHome::TempHome() {
  env_.set("HOME", path().string());
  for (const char* name :
       {"ZDOTDIR", "YELM_ZDOTDIR", "__fish_config_dir", "XDG_CONFIG_HOME", "APPIMAGE"}) {
    env_.unset(name);
  }
}

void write_file(const fs::path& p, std::string_view bytes, mode_t mode) {
  test_support::write_file(p, bytes);
  ::chmod(p.c_str(), mode);
}

fs::path only_backup_folder(const TempHome& home) {
  std::vector<fs::path> folders;
  std::error_code ec;
  for (auto it = fs::directory_iterator(home / ".orvane-yelm.dotfiles.bak", ec);
       !ec && it != fs::directory_iterator(); it.increment(ec)) {
    folders.push_back(it->path());
  }
  EXPECT_EQ(folders.size(), 1u);
  return folders.empty() ? fs::path() : folders[0];
}

std::string list_tree(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->is_directory(ec) || it->is_symlink(ec))
      names.push_back(fs::relative(it->path(), dir).string());
  }
  std::sort(names.begin(), names.end());
  std::string out;
  for (auto& n : names) out += n + "\n";
  return out;
}

}  // namespace jov_integrations::testing
