#include "jov_integrations/applications.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <plist/plist.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>

namespace jov_integrations::applications {

namespace fs = std::filesystem;

namespace {

std::optional<std::string> string_item(plist_t dict, const char* key) {
  plist_t item = plist_dict_get_item(dict, key);
  if (!item || plist_get_node_type(item) != PLIST_STRING) return std::nullopt;
  char* value = nullptr;
  plist_get_string_val(item, &value);
  if (!value) return std::nullopt;
  std::string out(value);
  std::free(value);
  return out;
}

// The bundle whose program `exe` is: ".../X.app/Contents/MacOS/<program>".
std::optional<fs::path> bundle_of_executable(const fs::path& exe) {
  const fs::path macos = exe.parent_path();
  const fs::path contents = macos.parent_path();
  if (macos.filename() != "MacOS" || contents.filename() != "Contents") return std::nullopt;
  return contents.parent_path();
}

}  // namespace

std::string BundleError::display() const {
  if (kind_ == Kind::NoIdentifier) return "Could find bundle identifier";
  return "Could not load bundle for URL " + bundle_.string();
}

base_error::Result<BundleInfo, BundleError> read_bundle(const fs::path& bundle) {
  std::ifstream in(bundle / "Contents" / "Info.plist", std::ios::binary);
  if (!in) return std::unexpected(BundleError(BundleError::Kind::Unreadable, bundle));
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  plist_t root = nullptr;
  plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &root);
  if (!root || plist_get_node_type(root) != PLIST_DICT) {
    if (root) plist_free(root);
    return std::unexpected(BundleError(BundleError::Kind::Unreadable, bundle));
  }
  auto identifier = string_item(root, "CFBundleIdentifier");
  auto executable = string_item(root, "CFBundleExecutable");
  plist_free(root);
  if (!identifier) return std::unexpected(BundleError(BundleError::Kind::NoIdentifier, bundle));
  return BundleInfo{std::move(*identifier), executable.value_or("")};
}

std::vector<RunningApplication> running_applications() {
  std::vector<RunningApplication> out;
  DIR* proc = ::opendir("/proc");
  if (!proc) return out;
  std::map<fs::path, std::optional<BundleInfo>> bundles;
  while (dirent* entry = ::readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    if (*end != '\0' || pid <= 0) continue;
    std::error_code ec;
    fs::path exe = fs::read_symlink(fs::path("/proc") / entry->d_name / "exe", ec);
    if (ec) continue;
    auto bundle = bundle_of_executable(exe);
    if (!bundle) continue;
    auto [it, fresh] = bundles.try_emplace(*bundle);
    if (fresh) {
      auto info = read_bundle(*bundle);
      if (info && info->executable == exe.filename()) it->second = std::move(*info);
    }
    if (!it->second) continue;
    RunningApplication app;
    app.localized_name = bundle->stem().string();
    app.bundle_identifier = it->second->identifier;
    app.bundle_path = bundle->string();
    app.process_identifier = static_cast<std::int32_t>(pid);
    out.push_back(std::move(app));
  }
  ::closedir(proc);
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
    return a.process_identifier < b.process_identifier;
  });
  return out;
}

std::vector<RunningApplication> running_applications_matching(
    const std::string& bundle_identifier) {
  auto all = running_applications();
  std::erase_if(all, [&](const auto& app) { return app.bundle_identifier != bundle_identifier; });
  return all;
}

void launch_application(const fs::path& bundle) {
  auto info = read_bundle(bundle);
  if (!info || info->executable.empty()) return;
  const std::string program = (bundle / "Contents" / "MacOS" / info->executable).string();
  const pid_t child = ::fork();
  if (child < 0) return;
  if (child == 0) {
    // The grandchild runs the program in a session of its own; the child exits at once so
    // that the program is adopted by init and never waited for here.
    ::setsid();
    if (::fork() != 0) ::_exit(0);
    const int null = ::open("/dev/null", O_RDWR);
    if (null >= 0) {
      ::dup2(null, 0);
      ::dup2(null, 1);
      ::dup2(null, 2);
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace jov_integrations::applications
