// The data folder's initialisation: the command-line links, the wrapper copies, the launch
// agent, the legacy iTerm2 script, the "shell" folder and the shell integrations.
#include <fmt/format.h>

#include <array>
#include <base_error/result.hpp>
#include <system_error>

#include "jov_desktop/install.hpp"
#include "jov_integrations/shell.hpp"
#include "jov_log/log.hpp"
#include "jov_util/directories.hpp"
#include "jov_util/launchd_plist.hpp"
#include "jov_util/system_info.hpp"
#include "platform_async/blocking_pool.hpp"
#include "platform_process/process.hpp"
#include "src/blocking.hpp"

namespace jov_desktop::install {

namespace fs = std::filesystem;
using jov_util::shell::Shell;

namespace {

constexpr std::string_view kLinksTarget = "jov_desktop::install";
constexpr std::string_view kCliName = "yelm";
constexpr std::string_view kChatName = "yelmchat";
constexpr std::string_view kDesktopName = "yelm_desktop";
constexpr std::array<std::string_view, 1> kFormerWrapperNames = {"wevoterm"};
constexpr std::array<std::string_view, 1> kFormerCliNames = {"wevo"};
constexpr std::array<Shell, 4> kShells = {Shell::Bash, Shell::Zsh, Shell::Fish, Shell::Nu};

std::string quoted(const fs::path& path) { return jov_os_shim::debug_quoted(path.string()); }

bool exists_following_links(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

jov_os_shim::IoError io_error(const std::error_code& ec) {
  return jov_os_shim::IoError::from_errno(ec.value());
}

// Links `link` to `target` on the blocking pool.
boost::asio::awaitable<base_error::Result<void, jov_os_shim::IoError>> link_async(fs::path target,
                                                                                  fs::path link) {
  auto work1 = [target = std::move(target), link = std::move(link)] {
    return symlink(target, link);
  };
  co_return co_await blocking(std::move(work1));
}

// Step 8 of the initialisation as one job for the blocking pool: each shell's script
// integrations installed, then its start-up file integrations migrated, one after another.
void install_shell_integrations(const jov_os_shim::env::Env& env) {
  auto report = [](const auto& integration, const auto& done) {
    if (done) return;
    JOV_LOG_ERROR(kLinksTarget,
                  fmt::format("Failed installing shell integration {}", integration.describe()),
                  jov_log::field("err", done.error()));
  };
  for (Shell shell : kShells) {
    if (auto scripts = jov_integrations::shell::get_script_integrations(shell)) {
      for (const auto& integration : *scripts) report(integration, integration.install());
    }
    if (auto dotfiles = jov_integrations::shell::get_shell_integrations(shell, env)) {
      for (const auto& integration : *dotfiles) report(*integration, integration->migrate());
    }
  }
}

}  // namespace

Layout Layout::current() {
  Layout layout;
  auto exe = jov_util::current_exe_origin();
  if (!exe) return layout;
  layout.executable_dir = exe->parent_path();
  layout.bundle = jov_util::bundle_holding(*exe);
  return layout;
}

std::optional<fs::path> Layout::executable(std::string_view name) const {
  if (bundle) return jov_util::bundle_executable(bundle, name);
  if (executable_dir.empty()) return std::nullopt;
  fs::path candidate = executable_dir / name;
  if (!exists_following_links(candidate)) return std::nullopt;
  return candidate;
}

namespace {
// The normal form of a path without a trailing separator ("/a/b/" is "/a/b"; "/" stays).
fs::path without_trailing_separator(const fs::path& p) {
  fs::path normal = p.lexically_normal();
  if (!normal.has_filename() && normal.has_relative_path()) normal = normal.parent_path();
  return normal;
}
}  // namespace

base_error::Result<void, jov_os_shim::IoError> symlink(const fs::path& target,
                                                       const fs::path& link) {
  std::error_code ec;
  const auto status = fs::symlink_status(link, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) return std::unexpected(io_error(ec));
  if (!ec && status.type() != fs::file_type::not_found) {
    if (status.type() == fs::file_type::symlink) {
      std::error_code read_ec;
      auto current = fs::read_symlink(link, read_ec);
      // Compared component by component: repeated and trailing separators do not matter.
      if (!read_ec && without_trailing_separator(current) == without_trailing_separator(target))
        return {};
    }
    // A directory is never removed: it is left for the link's creation to fail on.
    if (status.type() != fs::file_type::directory) {
      if (!fs::remove(link, ec) && ec) return std::unexpected(io_error(ec));
    }
  }
  fs::create_symlink(target, link, ec);
  if (ec) return std::unexpected(io_error(ec));
  return {};
}

boost::asio::awaitable<jov_util::Result<void>> initialize_jov_dir(const jov_os_shim::env::Env& env,
                                                                  DirOptions options) {
  // 1. The link folder.
  auto local_bin = jov_util::directories::home_local_bin();
  if (!local_bin) co_return std::unexpected(std::move(local_bin.error()));
  {
    std::error_code ec;
    fs::create_directories(*local_bin, ec);
    if (ec) {
      JOV_LOG_ERROR(kLinksTarget, fmt::format("Failed to create {}", quoted(*local_bin)),
                    jov_log::field("err", io_error(ec)));
    }
  }
  const Layout& layout = options.layout;

  // 2. The terminal wrapper, its former names and its copies.
  if (auto wrapper = layout.executable(kWrapperName)) {
    auto linked = co_await link_async(*wrapper, *local_bin / kWrapperName);
    if (!linked) {
      JOV_LOG_ERROR(kLinksTarget,
                    fmt::format("Failed to symlink for {}: {}", kWrapperName, quoted(*wrapper)),
                    jov_log::field("err", linked.error()));
    }
    for (auto former : kFormerWrapperNames) {
      const fs::path path = *local_bin / former;
      if (!exists_following_links(path)) continue;
      auto work2 = [path]() -> base_error::Result<void, jov_os_shim::IoError> {
        std::error_code ec;
        if (!fs::remove(path, ec) && ec) return std::unexpected(io_error(ec));
        return {};
      };
      auto removed = co_await blocking(std::move(work2));
      if (!removed) {
        JOV_LOG_WARN(kLinksTarget, fmt::format("Failed to remove {}: {}", former, quoted(path)),
                     jov_log::field("err", removed.error()));
      }
    }
    for (Shell shell : kShells)
      co_await prepare_shell_copy(shell, *local_bin, *wrapper, options.probe_limit);
  } else {
    JOV_LOG_ERROR(kLinksTarget, fmt::format("Failed to find {} in bundle", kWrapperName));
  }

  // 3. The command-line tool and its former names (re-pointed only when they are links).
  if (auto cli = layout.executable(kCliName)) {
    auto linked = co_await link_async(*cli, *local_bin / kCliName);
    if (!linked) {
      JOV_LOG_ERROR(kLinksTarget, fmt::format("Failed to symlink {}", kCliName),
                    jov_log::field("err", linked.error()));
    }
    for (auto former : kFormerCliNames) {
      const fs::path path = *local_bin / former;
      std::error_code ec;
      if (!fs::is_symlink(fs::symlink_status(path, ec))) continue;
      auto linked = co_await link_async(*cli, path);
      if (!linked) {
        JOV_LOG_WARN(kLinksTarget, fmt::format("Failed to symlink legacy CLI: {}", quoted(path)),
                     jov_log::field("err", linked.error()));
      }
    }
  } else {
    JOV_LOG_ERROR(kLinksTarget, fmt::format("Failed to find {} in bundle", kCliName));
  }

  // 4. The chat tool.
  if (auto chat = layout.executable(kChatName)) {
    auto linked = co_await link_async(*chat, *local_bin / kChatName);
    if (!linked) {
      JOV_LOG_ERROR(kLinksTarget, fmt::format("Failed to symlink {}", kChatName),
                    jov_log::field("err", linked.error()));
    }
  } else {
    JOV_LOG_ERROR(kLinksTarget, fmt::format("Failed to find {} in bundle", kChatName));
  }

  // 5. The launch agent, only for a program that runs from its bundle (elsewhere the
  // autostart entry starts it at login).
  if (layout.bundle) {
    const fs::path program = *layout.bundle / "Contents" / "MacOS" / kDesktopName;
    auto plist = jov_util::launchd_plist::LaunchdPlist(std::string(kLaunchAgentLabel))
                     .program_arguments({program.string(), std::string("--is-startup"),
                                         std::string("--no-dashboard")})
                     .run_at_load(true)
                     .associated_bundle_identifiers({std::string("com.orvane.lanternscribe")});
    if (auto written = jov_util::launchd_plist::create_launch_agent(plist); !written) {
      co_return std::unexpected(std::move(written.error()));
    }
    auto path = plist.get_file_path();
    if (!path) co_return std::unexpected(std::move(path.error()));
    platform_process::Command launchctl;
    launchctl.program = "launchctl";
    launchctl.args = {"load", path->string()};
    (void)platform_process::output(launchctl);  // neither its status nor a failure to start matters
  }

  // 6. The legacy iTerm2 script.
  if (auto home = jov_util::directories::home_dir()) {
    const fs::path script = *home / "Library" / "Application Support" / "iTerm2" / "Scripts" /
                            "AutoLaunch" / "jov-iterm-integration.scpt";
    std::error_code ec;
    if (exists_following_links(script)) fs::remove(script, ec);
  }

  // 7. The data folder's "shell" folder.
  auto data = jov_util::directories::jov_data_dir();
  if (!data) co_return std::unexpected(std::move(data.error()));
  {
    std::error_code ec;
    fs::create_directory(*data / "shell", ec);
  }

  // 8. The shell integrations: script files written, start-up file blocks migrated (an
  // integration the user never installed or removed is reported, not added).
  auto work3 = [&env] { install_shell_integrations(env); };
  co_await blocking(std::move(work3));
  co_return jov_util::Result<void>{};
}

}  // namespace jov_desktop::install
