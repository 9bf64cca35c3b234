/*
 * Reads environment variables, the home folder and the current directory, either from the running
 * process or from an in-memory fake. An Env without fake state is the real one, and each lookup
 * chooses its source by that. Copies of a fake share one state, guarded by its mutex, so a change
 * through one copy is seen by the others. Text lookups build on get_os, which returns raw bytes,
 * and add the UTF-8 check on top.
 */
#include "jov_os_shim/env.hpp"

#include <pwd.h>
#include <unistd.h>

#include <base_error/result.hpp>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "jov_os_shim/utf8.hpp"
#include "platform_utf8/white_space.hpp"

namespace jov_os_shim::env {

namespace inner {
struct Fake {
  // Held for each access to vars and current_dir after construction, since copies of an Env may be
  // used from several threads.
  std::mutex mutex;
  std::map<std::string, std::string> vars;
  std::filesystem::path current_dir;
};
}  // namespace inner

std::string EnvError::display() const {
  if (kind_ == Kind::NotPresent) return "environment variable not found";
  return "environment variable was not valid unicode: " + debug_quoted(raw_);
}

std::string EnvError::debug() const {
  if (kind_ == Kind::NotPresent) return "NotPresent";
  return "NotUnicode(" + debug_quoted(raw_) + ")";
}

Env Env::real() { return Env(nullptr); }

Env Env::fake(std::map<std::string, std::string> vars, std::filesystem::path current_dir) {
  auto state = std::make_shared<inner::Fake>();
  state->vars = std::move(vars);
  state->current_dir = std::move(current_dir);
  return Env(std::move(state));
}

static std::optional<std::string> real_get_os(std::string_view name) {
  // The name must not contain "=" or NUL, or getenv would answer for another variable.
  if (name.empty() || name.find('=') != std::string_view::npos ||
      name.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  // getenv needs a terminated string and a string_view may not end in NUL, hence the temporary.
  // The value is copied at once because a later change to the environment can invalidate the
  // pointer.
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::optional<std::string> Env::get_os(std::string_view name) const {
  if (is_real()) return real_get_os(name);
  // A name that is not valid UTF-8 is never found in a fake, even if the map holds it.
  if (!utf8::is_valid(name)) return std::nullopt;
  std::lock_guard lock(fake_->mutex);
  auto it = fake_->vars.find(std::string(name));
  if (it == fake_->vars.end()) return std::nullopt;
  return it->second;
}

base_error::Result<std::string, EnvError> Env::get(std::string_view name) const {
  auto value = get_os(name);
  if (!value) return std::unexpected(EnvError::not_present());
  // The raw bytes move into the error, so the caller can still show or use them.
  if (!utf8::is_valid(*value)) return std::unexpected(EnvError::not_unicode(std::move(*value)));
  return std::move(*value);
}

static std::optional<std::filesystem::path> user_database_home() {
  long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when it has no suggestion, and then 4096 bytes are the start.
  std::vector<char> buffer(suggested > 0 ? static_cast<size_t>(suggested) : 4096);
  for (;;) {
    passwd entry{};
    passwd* result = nullptr;
    int rc = getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &result);
    // ERANGE means the buffer was too small. It doubles until it reaches 1 MiB: from 4096 that
    // takes eight rounds, and an ERANGE after that ends in nullopt.
    if (rc == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (rc != 0 || result == nullptr || result->pw_dir == nullptr || result->pw_dir[0] == '\0') {
      return std::nullopt;
    }
    // pw_dir points into buffer, so the path must copy it before the buffer is freed.
    return std::filesystem::path(result->pw_dir);
  }
}

std::optional<std::filesystem::path> Env::home() const {
  if (is_real()) {
    auto value = real_get_os("HOME");
    // An empty HOME counts as unset here and the user database decides.
    if (value && !value->empty()) return std::filesystem::path(*value);
    return user_database_home();
  }
  std::lock_guard lock(fake_->mutex);
  auto it = fake_->vars.find("HOME");
  if (it == fake_->vars.end()) return std::nullopt;
  // The fake takes HOME as it stands, even empty, and does not ask the user database.
  return std::filesystem::path(it->second);
}

base_error::Result<std::filesystem::path, IoError> Env::current_dir() const {
  if (is_real()) {
    std::error_code ec;
    auto path = std::filesystem::current_path(ec);
    if (ec) return std::unexpected(IoError::from_error_code(ec));
    return path;
  }
  std::lock_guard lock(fake_->mutex);
  return fake_->current_dir;
}

// Being set is enough: an empty value counts too.
bool Env::in_appimage() const { return get_os("APPIMAGE").has_value(); }

bool is_mirrowen_value(std::string_view value) {
  // The whole Unicode white-space set may surround the value.
  std::string_view trimmed = platform_utf8::trim_white_space(value);
  constexpr std::string_view kWord = "mirrowen";
  if (trimmed.size() != kWord.size()) return false;
  for (size_t i = 0; i < kWord.size(); ++i) {
    char c = trimmed[i];
    // Only ASCII letters are folded, so the result does not depend on the locale.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kWord[i]) return false;
  }
  return true;
}

bool Env::in_mirrowen() const {
  auto value = get("TAZU_EXECUTION_ENV");
  // A missing value and one that is not valid UTF-8 both give false.
  return value && is_mirrowen_value(*value);
}

void Env::set(std::string name, std::string value) const {
  // The process's environment is never changed from here: on a real Env this does nothing.
  if (is_real()) return;
  std::lock_guard lock(fake_->mutex);
  fake_->vars[std::move(name)] = std::move(value);
}

void Env::remove(std::string_view name) const {
  if (is_real()) return;
  std::lock_guard lock(fake_->mutex);
  fake_->vars.erase(std::string(name));
}

}  // namespace jov_os_shim::env
