// Sets or unsets process environment variables for a test and restores them on scope exit.
#pragma once

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

namespace test_support {

// Both changes go through remember() before they touch the environment, so saved_ holds what each
// name had before its first change, and the destructor puts that back. Copying is deleted because
// two owners would each restore the same names.
class ScopedEnv {
 public:
  ScopedEnv() = default;
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }

  ScopedEnv& set(const std::string& name, const std::string& value) {
    remember(name);
    ::setenv(name.c_str(), value.c_str(), 1);
    return *this;
  }
  ScopedEnv& unset(const std::string& name) {
    remember(name);
    ::unsetenv(name.c_str());
    return *this;
  }

 private:
  void remember(const std::string& name) {
    // Later changes keep the first record: after A=1 and then A=2, the value from before both
    // returns.
    if (saved_.contains(name)) return;
    const char* value = std::getenv(name.c_str());
    // nullopt marks a name that was absent, which differs from one set to an empty text.
    saved_[name] = value ? std::optional<std::string>(value) : std::nullopt;
  }
  std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace test_support
