#include "jov_install/uninstall.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <optional>

#include "base_json/nlohmann.hpp"
#include "jov_integrations/desktop_entry.hpp"
#include "jov_integrations/error.hpp"
#include "jov_integrations/input_method.hpp"
#include "jov_integrations/shell.hpp"
#include "jov_integrations/ssh.hpp"
#include "jov_log/log.hpp"
#include "jov_os_shim/atomic_file.hpp"
#include "jov_settings/state.hpp"
#include "jov_util/directories.hpp"
#include "jov_util/error.hpp"
#include "jov_util/shell.hpp"
#include "jov_util/system_info.hpp"
#include "platform_process/process.hpp"
#include "platform_utf8/utf8.hpp"

namespace jov_install {

namespace {

namespace fs = std::filesystem;
using jov_os_shim::IoError;

constexpr std::string_view kCommonTarget = "jov_install::common";
constexpr std::string_view kDesktopTarget = "jov_install::macos";

std::string quoted(const fs::path& p) { return jov_os_shim::debug_quoted(p.native()); }

// ---- command-line binaries ---------------------------------------------------------------

void remove_installed_binary(const fs::path& path) {
  if (::unlink(path.c_str()) == 0) {
    JOV_LOG_INFO(kCommonTarget, fmt::format("Removed binary: {}", quoted(path)));
    return;
  }
  if (errno == ENOENT) return;
  const IoError e = IoError::last_os_error();
  JOV_LOG_WARN(kCommonTarget, fmt::format("Failed to remove binary: {}", quoted(path)),
               jov_log::field("err", e.display()));
}

Result<void> uninstall_binaries() {
  auto bin = jov_util::directories::home_local_bin();
  if (!bin) return std::unexpected(Error(jov_util::Error::directory(std::move(bin).error())));
  for (std::string_view name : {"yelm", "yelmchat", "vudevudi", "wevo", "wevoterm"})
    remove_installed_binary(*bin / name);
  for (std::string_view shell : {"bash", "zsh", "fish", "nu"}) {
    for (std::string_view wrapper : {"vudevudi", "wevoterm"})
      remove_installed_binary(*bin / fmt::format("{} ({})", shell, wrapper));
  }
  return {};
}

void quit_desktop_default() {
  auto out = platform_process::output(
      platform_process::Command{"killall", {"yelm_desktop"}, {}, {}, {}, {}});
  if (!out)
    JOV_LOG_WARN(kCommonTarget, fmt::format("Failed to quit running Jov app: {}",
                                            out.error().io_error().display()));
}

// ---- terminal configurations -------------------------------------------------------------

std::string remove_all(std::string text, std::string_view needle) {
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at))
    text.erase(at, needle.size());
  return text;
}

// Reads a terminal's configuration, takes the product's texts out and writes it back whole.
void edit_terminal_config(const fs::path& path, std::string_view terminal,
                          const std::function<std::string(std::string)>& edit) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    JOV_LOG_WARN(kDesktopTarget, fmt::format("Could not open {} config: {}", terminal,
                                             IoError::last_os_error().display()));
    return;
  }
  std::string text;
  char buf[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      JOV_LOG_WARN(kDesktopTarget, fmt::format("Could not read {} config: {}", terminal,
                                               IoError::last_os_error().display()));
      ::close(fd);
      return;
    }
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  if (!platform_utf8::is_valid(text)) {
    JOV_LOG_WARN(
        kDesktopTarget,
        fmt::format("Could not read {} config: stream did not contain valid UTF-8", terminal));
    return;
  }
  // The new text replaces the file a link leads to in one rename, keeping its mode, so a
  // failed write leaves the old configuration whole.
  if (auto written = jov_os_shim::atomic_file::replace_file(path, edit(std::move(text))); !written)
    JOV_LOG_WARN(kDesktopTarget, fmt::format("Could not write to {} config: {}", terminal,
                                             written.error().display()));
}

// The Linux counterparts of the launch agent: the autostart link and the application entry
// (with its icon) in the user's folders.
void uninstall_desktop_entries(const jov_os_shim::Context& ctx) {
  auto report = [](const jov_integrations::Integration& integration,
                   const jov_integrations::Result<void>& removed) {
    if (!removed)
      JOV_LOG_WARN(kDesktopTarget, fmt::format("Failed to remove {}: {}", integration.describe(),
                                               removed.error().display()));
  };
  if (auto autostart = jov_integrations::desktop_entry::AutostartIntegration::new_(ctx)) {
    report(*autostart, autostart->uninstall());
  } else {
    JOV_LOG_WARN(kDesktopTarget,
                 fmt::format("Failed to remove autostart entry: {}", autostart.error().display()));
  }
  const jov_integrations::desktop_entry::DesktopEntryIntegration entry(ctx, std::nullopt,
                                                                       std::nullopt, std::nullopt);
  report(entry, entry.uninstall());
}

// What the removal deletes of the installation itself: on Linux the AppImage this process
// runs from, else the "Orvane Yelm.app" folder it runs from, else nothing (the files of a
// system package are its package manager's); elsewhere the application bundle.
std::optional<fs::path> installation(const jov_os_shim::Context& ctx) {
  if (ctx.platform().os() != jov_os_shim::platform::Os::Linux) return jov_util::app_bundle_path();
  if (auto appimage = ctx.env().get_os("APPIMAGE"); appimage && !appimage->empty())
    return fs::path(*appimage);
  auto exe = jov_util::current_exe_origin();
  if (!exe) return std::nullopt;
  fs::path bundle = jov_util::app_bundle_path_for(*exe);
  if (bundle != exe->parent_path().parent_path().parent_path()) return std::nullopt;
  return bundle;
}

}  // namespace

namespace macos {

void remove_in_dir_with_prefix_unless(const fs::path& dir, std::string_view prefix,
                                      const std::function<bool(std::string_view)>& keep) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    const std::string name = it->path().filename().native();
    if (!platform_utf8::is_valid(name) || !name.starts_with(prefix) || keep(name)) continue;
    const fs::path entry = dir / name;
    std::error_code ignored;
    ::unlink(entry.c_str());
    fs::remove_all(entry, ignored);
  }
}

void uninstall_terminal_integrations() {
  auto home = jov_util::directories::home_dir();
  if (!home) return;
  for (std::string_view script :
       {"Library/Application Support/iTerm2/Scripts/AutoLaunch/jov-iterm-integration.py",
        ".config/iterm2/AppSupport/Scripts/AutoLaunch/jov-iterm-integration.py",
        "Library/Application Support/iTerm2/Scripts/AutoLaunch/jov-iterm-integration.scpt"}) {
    if (::unlink((*home / script).c_str()) != 0)
      JOV_LOG_WARN(kDesktopTarget, fmt::format("Could not remove iTerm integration {}: {}", script,
                                               IoError::last_os_error().display()));
  }
  for (std::string_view folder :
       {".vscode/extensions", ".vscode-insiders/extensions", ".vscode-oss/extensions",
        ".cursor/extensions", ".cursor-nightly/extensions"}) {
    remove_in_dir_with_prefix_unless(*home / folder, "ostrelle.jov-",
                                     [](std::string_view) { return false; });
  }
  edit_terminal_config(*home / ".hyper.js", "Hyper", [](std::string text) {
    text = remove_all(std::move(text), "\"jov-hyper-integration\",");
    return remove_all(std::move(text), "\"jov-hyper-integration\"");
  });
  edit_terminal_config(*home / ".config" / "kitty" / "kitty.conf", "Kitty", [](std::string text) {
    return remove_all(std::move(text), "watcher ${HOME}/.jov/tools/kitty-integration.py");
  });
}

Result<void> uninstall_desktop(const jov_os_shim::Context& ctx) {
  if (auto home = jov_util::directories::home_dir()) {
    remove_in_dir_with_prefix_unless(
        *home / "Library" / "LaunchAgents", "com.orvane.lanternscribe.",
        [](std::string_view name) { return name.find("daemon") != std::string_view::npos; });
  } else {
    JOV_LOG_WARN(kDesktopTarget, "Could not find home directory");
  }
  if (ctx.platform().os() == jov_os_shim::platform::Os::Linux) uninstall_desktop_entries(ctx);
  // The preference domains live in macOS's defaults store, which Linux does not have.
  uninstall_terminal_integrations();

  if (auto data = jov_util::directories::jov_data_dir()) {
    std::optional<std::string> anonymous_id;
    if (auto id = jov_settings::state::get_string("anonymousId"); id && *id) anonymous_id = **id;
    std::error_code ec;
    fs::directory_iterator it(*data, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
      const fs::path entry = it->path();
      const std::string name = entry.filename().native();
      if (!platform_utf8::is_valid(name) || name == "credentials.json") continue;
      if (name == "state.json") {
        nlohmann::json reduced = nlohmann::json::object();
        reduced["anonymousId"] =
            anonymous_id ? nlohmann::json(*anonymous_id) : nlohmann::json(nullptr);
        if (auto w = jov_os_shim::atomic_file::replace_file(entry, reduced.dump()); !w)
          JOV_LOG_WARN(kDesktopTarget,
                       fmt::format("Failed to write state.json: {}", w.error().display()));
        continue;
      }
      struct stat st {};
      if (::lstat(entry.c_str(), &st) != 0) continue;
      std::error_code rec;
      if (S_ISDIR(st.st_mode)) {
        fs::remove_all(entry, rec);
      } else if (::unlink(entry.c_str()) != 0) {
        rec = std::error_code(errno, std::generic_category());
      }
      if (rec)
        JOV_LOG_WARN(kDesktopTarget, fmt::format("Failed to remove data dir: {}",
                                                 IoError::from_error_code(rec).display()));
    }
  }

  std::error_code ec;
  if (const auto app = installation(ctx); app && fs::exists(*app, ec)) {
    fs::remove_all(*app, ec);
    if (ec)
      JOV_LOG_WARN(kDesktopTarget, fmt::format("Failed to remove {}: {}", quoted(*app),
                                               IoError::from_error_code(ec).display()));
  }

  if (auto old = jov_util::directories::old_jov_data_dir()) {
    struct stat st {};
    if (fs::exists(*old, ec) && ::lstat(old->c_str(), &st) == 0 && S_ISLNK(st.st_mode) &&
        ::unlink(old->c_str()) != 0)
      JOV_LOG_ERROR(kDesktopTarget, fmt::format("Failed to remove the old jov data dir {}: {}",
                                                quoted(*old), IoError::last_os_error().display()));
  }
  return {};
}

}  // namespace macos

namespace common {

Result<void> uninstall(uint32_t components, const jov_os_shim::Context& ctx,
                       const UninstallHooks& hooks) {
  Result<void> ssh_result;
  if (components & ComponentFlags::SSH) {
    auto ssh = jov_integrations::ssh::SshIntegration::new_();
    if (!ssh) return std::unexpected(Error(std::move(ssh).error()));
    if (auto r = ssh->uninstall(); !r) ssh_result = std::unexpected(Error(std::move(r).error()));
  }
  for (auto shell :
       {jov_util::shell::Shell::Bash, jov_util::shell::Shell::Zsh, jov_util::shell::Shell::Fish}) {
    auto integrations = jov_integrations::shell::get_shell_integrations(shell, ctx.env());
    if (!integrations) return std::unexpected(Error(std::move(integrations).error()));
    for (const auto& integration : *integrations) {
      if (auto r = integration->uninstall(); !r)
        return std::unexpected(Error(std::move(r).error()));
    }
  }
  if (components & ComponentFlags::BINARIES) {
    if (auto r = uninstall_binaries(); !r) return r;
  }
  if (components & ComponentFlags::INPUT_METHOD) {
    if (auto r = jov_integrations::input_method::InputMethod::default_().uninstall(); !r) {
      const auto* im = r.error().input_method_error();
      const bool unlistable =
          r.error().kind() == jov_integrations::error::Error::Kind::InputMethod && im != nullptr &&
          im->kind() ==
              jov_integrations::input_method::InputMethodError::Kind::CouldNotListInputSources;
      if (!unlistable) return std::unexpected(Error(std::move(r).error()));
    }
  }
  if (components & ComponentFlags::DESKTOP_APP) {
    (void)macos::uninstall_desktop(ctx);
    if (hooks.quit_desktop) {
      hooks.quit_desktop();
    } else {
      quit_desktop_default();
    }
  }
  return ssh_result;
}

}  // namespace common

}  // namespace jov_install
