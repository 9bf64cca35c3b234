/*
 * The folders exist before the variables point at them. As env_ is declared last, it restores the
 * environment before dir_ removes the tree.
 */
#include "test_support/temp_home.hpp"

namespace test_support {

TempHome::TempHome(std::string_view prefix)
    : dir_(prefix), home_(dir_ / "home"), runtime_(dir_ / "run") {
  std::filesystem::create_directories(home_);
  std::filesystem::create_directories(runtime_);
  std::filesystem::permissions(runtime_, std::filesystem::perms::owner_all);
  env_.set("HOME", home_.native()).set("XDG_RUNTIME_DIR", runtime_.native());
}

}  // namespace test_support
