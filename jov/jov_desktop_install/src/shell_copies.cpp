// The terminal wrapper's copy per shell in ~/.local/bin, kept at the application's version.
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "jov_desktop/install.hpp"
#include "jov_log/log.hpp"
#include "platform_async/runtime.hpp"
#include "platform_process/process.hpp"
#include "platform_utf8/utf8.hpp"
#include "src/blocking.hpp"

namespace jov_desktop::install {

namespace fs = std::filesystem;
using jov_util::shell::Shell;

namespace {

constexpr std::string_view kShellCopiesTarget = "jov_desktop::install";
constexpr std::string_view kFormerWrapperName = "wevoterm";
// The probes run while the application starts, and must not take a core from it: they run
// this much nicer than the application.
constexpr int kProbeNicenessIncrement = 10;

std::string_view shell_debug(Shell shell) {
  switch (shell) {
    case Shell::Bash:
      return "Bash";
    case Shell::Zsh:
      return "Zsh";
    case Shell::Fish:
      return "Fish";
    case Shell::Nu:
      return "Nu";
  }
  return "Bash";
}

// Removes a file or link, never a folder.
std::error_code remove_file(const fs::path& path) {
  if (::unlink(path.c_str()) == 0) return {};
  return {errno, std::generic_category()};
}

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Whether the copy says it is the current version: its standard output, less one leading
// wrapper name and the white space around, is the version. A probe that runs past the limit
// is killed, and its copy is not current.
bool copy_is_current(const fs::path& copy, std::chrono::milliseconds limit) {
  std::error_code ec;
  if (!fs::exists(copy, ec)) return false;
  platform_process::Command probe;
  probe.program = copy.string();
  probe.args = {"--version"};
  probe.time_limit = limit;
  // Started from a thread of its own whose niceness is raised (on Linux the niceness is each
  // thread's own, and a child inherits that of the thread that starts it), so that the pool's
  // threads keep theirs.
  std::optional<base_error::Result<platform_process::Output, platform_process::ProcessError>> out;
  std::thread([&] {
    (void)!::nice(kProbeNicenessIncrement);
    out = platform_process::output(probe);
  }).join();
  if (!*out || (*out)->timed_out) return false;
  std::string_view text = (*out)->stdout_data;
  if (!platform_utf8::is_valid(text)) return false;
  if (text.starts_with(kWrapperName)) text.remove_prefix(kWrapperName.size());
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text == kCurrentVersion;
}

std::mutex holds_mutex;
std::size_t holds = 0;
std::vector<std::function<void()>> held_back;

}  // namespace

StartupHold::StartupHold() {
  std::lock_guard lock(holds_mutex);
  ++holds;
}

StartupHold::~StartupHold() { release(); }

void StartupHold::release() {
  if (!held_) return;
  held_ = false;
  std::vector<std::function<void()>> start;
  {
    std::lock_guard lock(holds_mutex);
    if (--holds == 0) start.swap(held_back);
  }
  for (auto& f : start) f();
}

void after_startup_holds(std::function<void()> start) {
  {
    std::lock_guard lock(holds_mutex);
    if (holds != 0) {
      held_back.push_back(std::move(start));
      return;
    }
  }
  start();
}

std::string shell_copy_name(Shell shell, std::string_view wrapper_name) {
  return fmt::format("{} ({})", jov_util::shell::display(shell), wrapper_name);
}

boost::asio::awaitable<void> refresh_shell_copy(fs::path copy, fs::path wrapper, Shell shell,
                                                std::chrono::milliseconds probe_limit) {
  auto work1 = [&copy, probe_limit] { return copy_is_current(copy, probe_limit); };
  const bool current = co_await blocking(std::move(work1));
  if (current) co_return;
  // A missing copy is a failure too (and logged): the file was not there to remove.
  auto work2 = [&copy] { return remove_file(copy); };
  auto removed = co_await blocking(std::move(work2));
  if (removed) {
    JOV_LOG_ERROR(
        kShellCopiesTarget,
        fmt::format("Failed to remove {} shell {} copy", kWrapperName, shell_debug(shell)),
        jov_log::field("err", jov_os_shim::IoError::from_errno(removed.value())));
  }
  auto work3 = [&copy, &wrapper]() -> std::error_code {
    std::error_code ec;
    fs::copy_file(wrapper, copy, fs::copy_options::overwrite_existing, ec);
    if (!ec) fs::permissions(copy, fs::status(wrapper, ec).permissions(), ec);
    return ec;
  };
  auto copied = co_await blocking(std::move(work3));
  if (copied) {
    JOV_LOG_ERROR(kShellCopiesTarget,
                  fmt::format("Failed to copy {} to {}", kWrapperName, copy.string()),
                  jov_log::field("err", jov_os_shim::IoError::from_errno(copied.value())));
  }
}

boost::asio::awaitable<void> prepare_shell_copy(Shell shell, fs::path link_folder, fs::path wrapper,
                                                std::chrono::milliseconds probe_limit) {
  const fs::path copy = link_folder / shell_copy_name(shell);
  // Refreshed on a task of its own that nobody waits for, started once the start-up no
  // longer holds such work back.
  const boost::asio::any_io_executor executor = co_await boost::asio::this_coro::executor;
  after_startup_holds([executor, copy, wrapper, shell, probe_limit] {
    platform_async::spawn(executor, refresh_shell_copy(copy, wrapper, shell, probe_limit));
  });
  const fs::path former = link_folder / shell_copy_name(shell, kFormerWrapperName);
  std::error_code ec;
  if (!fs::exists(former, ec)) co_return;
  auto work4 = [&former] { return remove_file(former); };
  auto removed = co_await blocking(std::move(work4));
  if (removed) {
    JOV_LOG_WARN(
        kShellCopiesTarget,
        fmt::format("Failed to remove legacy pty: {}", jov_os_shim::debug_quoted(former.string())),
        jov_log::field("err", jov_os_shim::IoError::from_errno(removed.value())));
  }
}

}  // namespace jov_desktop::install
