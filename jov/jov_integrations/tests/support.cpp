#include "support.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

namespace jov_integrations::testing {

TempHome::TempHome() {
  std::string templ = (fs::temp_directory_path() / "jov-home.XXXXXX").string();
  if (!::mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
  home_ = templ;
  env_.set("HOME", home_.string());
  for (const char* name : {"ZDOTDIR", "YELM_ZDOTDIR", "__fish_config_dir", "XDG_CONFIG_HOME", "APPIMAGE"}) {
    env_.unset(name);
  }
}

TempHome::~TempHome() {
  std::error_code ec;
  // Give back every permission a test took away, so that everything can be removed.
  for (auto it = fs::recursive_directory_iterator(home_, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (it->is_directory(ec) && !it->is_symlink(ec)) ::chmod(it->path().c_str(), 0700);
  }
  ::chmod(home_.c_str(), 0700);
  fs::remove_all(home_, ec);
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const fs::path& p, std::string_view bytes, mode_t mode) {
  fs::create_directories(p.parent_path());
  {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  ::chmod(p.c_str(), mode);
}

unsigned file_mode(const fs::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 0777;
}

fs::path only_backup_folder(const TempHome& home) {
  std::vector<fs::path> folders;
  std::error_code ec;
  for (auto it = fs::directory_iterator(home / ".orvane-yelm.dotfiles.bak", ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    folders.push_back(it->path());
  }
  EXPECT_EQ(folders.size(), 1u);
  return folders.empty() ? fs::path() : folders[0];
}

std::string list_tree(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (!it->is_directory(ec) || it->is_symlink(ec)) names.push_back(fs::relative(it->path(), dir).string());
  }
  std::sort(names.begin(), names.end());
  std::string out;
  for (auto& n : names) out += n + "\n";
  return out;
}

}  // namespace jov_integrations::testing
