#include "jov_desktop/startup.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "jov_api_client/requests.hpp"
#include "jov_auth/oidc.hpp"
#include "jov_auth/requests.hpp"
#include "jov_auth/sign_in.hpp"
#include "jov_desktop/install.hpp"
#include "jov_desktop/platform/state.hpp"
#include "jov_desktop/request_table.hpp"
#include "jov_desktop/update.hpp"
#include "jov_desktop/update_requests.hpp"
#include "jov_desktop/webview/manager.hpp"
#include "jov_install/http.hpp"
#include "jov_ipc/local.hpp"
#include "jov_log/log.hpp"
#include "jov_log/logging.hpp"
#include "jov_os_shim/limits.hpp"
#include "jov_settings/json_store.hpp"
#include "jov_settings/settings.hpp"
#include "jov_settings/sqlite.hpp"
#include "jov_telemetry/requests.hpp"
#include "jov_telemetry/telemetry.hpp"
#include "jov_util/directories.hpp"
#include "jov_util/system_info.hpp"
#include "platform_async/runtime.hpp"
#include "platform_windowing/gtk.hpp"

namespace jov_desktop {

namespace {

constexpr std::string_view kStartupTarget = "jov_desktop";
constexpr std::string_view kProductName = "Orvane Yelm";
constexpr std::string_view kProcessName = "yelm_desktop";

volatile std::sig_atomic_t early_stop_signal = 0;
// While the install steps run: the write end of the pipe that hands a stop signal to the
// thread that ends the process (-1 otherwise).
volatile std::sig_atomic_t stop_pipe = -1;

// Notes SIGTERM and SIGINT until the windowing layer (or the install steps) can act on them.
void note_stop_signal(int signal) {
  early_stop_signal = signal;
  if (const int fd = stop_pipe; fd >= 0) {
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(signal);
    (void)!::write(fd, &byte, 1);
    errno = saved;
  }
}

std::string_view signal_name(int signal) { return signal == SIGINT ? "SIGINT" : "SIGTERM"; }

// A stop signal while the install steps run ends the process at once: the launch-time check
// or download is not waited for (its transfer is cancelled), and no window is built. The
// windowing layer's own handlers are set aside meanwhile and put back after, and a signal
// noted too late for the steps is raised again for the loop.
class StopDuringInstall {
 public:
  explicit StopDuringInstall(std::shared_ptr<update::MainThreadHandoff> handoff) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    read_fd_ = fds[0];
    write_fd_ = fds[1];
    watcher_ = std::thread([fd = read_fd_, handoff = std::move(handoff)] {
      unsigned char byte = 0;
      ssize_t n = 0;
      do {
        n = ::read(fd, &byte, 1);
      } while (n < 0 && errno == EINTR);
      if (n != 1) return;
      const int signal = byte;
      handoff->request([signal] {
        JOV_LOG_INFO(kStartupTarget, "Stop signal received",
                     jov_log::field("signal", signal_name(signal)));
        jov_install::http::cancel_all_transfers();
        JOV_LOG_INFO(kStartupTarget, "Stopping", jov_log::field("code", 0));
        jov_log::stop_outputs();
        ::_exit(0);
      });
    });
    stop_pipe = write_fd_;
    struct sigaction note {};
    note.sa_handler = note_stop_signal;
    sigemptyset(&note.sa_mask);
    sigaction(SIGTERM, &note, &saved_term_);
    sigaction(SIGINT, &note, &saved_int_);
    // One that came before the steps began.
    if (const int signal = early_stop_signal) note_stop_signal(signal);
  }

  ~StopDuringInstall() {
    if (write_fd_ < 0) return;
    sigaction(SIGTERM, &saved_term_, nullptr);
    sigaction(SIGINT, &saved_int_, nullptr);
    stop_pipe = -1;
    ::close(write_fd_);
    watcher_.join();
    ::close(read_fd_);
    if (const int signal = early_stop_signal) ::raise(signal);
  }

  StopDuringInstall(const StopDuringInstall&) = delete;
  StopDuringInstall& operator=(const StopDuringInstall&) = delete;

 private:
  int read_fd_ = -1;
  int write_fd_ = -1;
  std::thread watcher_;
  struct sigaction saved_term_ {};
  struct sigaction saved_int_ {};
};

[[noreturn]] void fatal(const std::string& message) {
  // The process ends without unwinding, so the log guard is never released: write out what
  // is pending, this text included, before leaving.
  jov_log::error(kStartupTarget, message);
  jov_log::stop_outputs();
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(nullptr);
  // At once, without the exit handlers: the runtime's workers and the preparation below may
  // still be running, and must not see the objects they use torn down under them.
  std::_Exit(1);
}

// What the install steps wait for first is made on a thread of its own while the windowing
// toolkit starts: the state store, whose pool opens all its connections before the version
// gate's first read can go, then the installer's shared HTTP client for the launch-time update
// check, with its root store (which reads every certificate of the system) when the check goes
// over TLS. The steps then find them ready, or wait only for the rest. Every return from the
// start-up waits for the thread, so that it never outlives what it builds on.
class InstallPreparation {
 public:
  InstallPreparation()
      : thread_([] {
          (void)jov_settings::sqlite::database();
          jov_install::http::prepare_client();
        }) {}
  ~InstallPreparation() { thread_.join(); }

  InstallPreparation(const InstallPreparation&) = delete;
  InstallPreparation& operator=(const InstallPreparation&) = delete;

 private:
  std::thread thread_;
};

std::optional<std::string> hand_over(platform_async::Runtime& runtime,
                                     std::optional<std::string> route) {
  auto result = runtime.block_on(jov_ipc::open_ui_element(
      jov_proto::proto::local::UI_ELEMENT_MISSION_CONTROL, std::move(route)));
  if (!result) return "background task failed";
  if (!*result) return result->error().display();
  return std::nullopt;
}

}  // namespace

jov_log::LogGuard start_logging_or_exit() {
  auto logs = jov_util::directories::logs_dir();
  if (!logs) fatal("home dir must be set: " + jov_os_shim::error_chain(logs.error()));
  auto guard = jov_log::start_logging(*logs / "jov_desktop.log");
  if (!guard) fatal("Failed to init logging: " + jov_os_shim::error_chain(guard.error()));
  return std::move(*guard);
}

// Every library that serves web-API request kinds registers them here.
constexpr request::Registrar kRequestRegistrars[] = {
    &request::register_handlers, &jov_auth::requests::register_sign_in_requests,
    &jov_telemetry::requests::register_telemetry_requests, &update::register_update_requests,
    &jov_api_client::requests::register_service_requests};

base_error::Result<std::shared_ptr<const request::RequestTable>, request::RegistrationError>
request_table() {
  return request::build_table(kRequestRegistrars);
}

namespace install {

void migrate_data_dir(platform_async::Runtime& runtime) {
  namespace fs = std::filesystem;
  auto old_dir = jov_util::directories::old_jov_data_dir();
  auto new_dir = jov_util::directories::jov_data_dir();
  if (!old_dir || !new_dir) return;
  std::error_code ec;
  if (fs::is_symlink(fs::symlink_status(*old_dir, ec)) || !fs::is_directory(*old_dir, ec) ||
      fs::is_directory(*new_dir, ec)) {
    return;
  }
  auto renamed = runtime
                     .spawn_blocking(
                         [from = *old_dir, to = *new_dir]() -> std::optional<jov_os_shim::IoError> {
                           std::error_code ec;
                           fs::create_directories(to.parent_path(), ec);
                           fs::rename(from, to, ec);
                           if (ec) return jov_os_shim::IoError::from_error_code(ec);
                           return std::nullopt;
                         })
                     .wait();
  if (!renamed || *renamed) {
    JOV_LOG_ERROR("jov_desktop::install", "Failed to migrate user data dir",
                  jov_log::field("err", renamed ? (*renamed)->display()
                                                : std::string("background task failed")));
    return;
  }
  if (auto linked = symlink(*new_dir, *old_dir); !linked) {
    JOV_LOG_ERROR("jov_desktop::install", "Failed to symlink old user data dir",
                  jov_log::field("err", linked.error()));
  }
}

}  // namespace install

void run_install_steps(platform_async::Runtime& runtime, const jov_os_shim::Context& context,
                       bool ignore_immediate_update,
                       const std::shared_ptr<platform_windowing::Backend>& backend,
                       std::shared_ptr<jov_auth::SignIn> sign_in) {
  auto handoff = std::make_shared<update::MainThreadHandoff>();
  install::InstallServices services;
  services.sign_in = std::move(sign_in);
  services.update.progress_window =
      update::progress_window_callback(backend, handoff, [](int code) {
        JOV_LOG_INFO(kStartupTarget, "Stopping", jov_log::field("code", code));
        jov_log::stop_outputs();
        ::_exit(code);
      });
  // However the steps end, the waiting thread is told.
  struct Finish {
    std::shared_ptr<update::MainThreadHandoff> handoff;
    ~Finish() { handoff->finish(); }
  };
  std::optional<std::function<void()>> work;
  {
    StopDuringInstall stop(handoff);
    runtime.spawn(
        [](jov_os_shim::Context ctx, bool ignore, install::InstallServices services,
           std::shared_ptr<update::MainThreadHandoff> handoff) -> boost::asio::awaitable<void> {
          Finish finish{std::move(handoff)};
          co_await install::run_install(std::move(ctx), ignore, std::move(services));
        }(context, ignore_immediate_update, std::move(services), handoff));
    work = handoff->wait();
  }
  // The progress window of an update that started (it handles the stop signals itself), or
  // the end of the process after a stop signal.
  if (work) (*work)();
}

std::vector<ProcessEntry> list_processes() {
  std::vector<ProcessEntry> out;
  DIR* proc = ::opendir("/proc");
  if (!proc) return out;
  while (dirent* entry = ::readdir(proc)) {
    std::string_view name = entry->d_name;
    if (name.empty() ||
        !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; }))
      continue;
    std::string dir = "/proc/" + std::string(name);
    ProcessEntry p;
    p.pid = static_cast<pid_t>(std::stol(std::string(name)));
    std::ifstream comm(dir + "/comm");
    if (!std::getline(comm, p.name)) continue;  // gone meanwhile
    std::ifstream status(dir + "/status");
    for (std::string line; std::getline(status, line);) {
      std::istringstream fields(line);
      std::string key;
      fields >> key;
      long real_id = 0;
      if (key == "Uid:" && (fields >> real_id)) p.uid = static_cast<uid_t>(real_id);
      if (key == "Gid:" && (fields >> real_id)) p.gid = static_cast<gid_t>(real_id);
    }
    char exe[4096];
    ssize_t n = ::readlink((dir + "/exe").c_str(), exe, sizeof exe);
    if (n > 0) p.exe.assign(exe, static_cast<std::size_t>(n));
    out.push_back(std::move(p));
  }
  ::closedir(proc);
  std::sort(out.begin(), out.end(),
            [](const ProcessEntry& a, const ProcessEntry& b) { return a.pid < b.pid; });
  return out;
}

InstanceCheck allow_multiple_running_check(pid_t own_pid, bool kill_old,
                                           const std::optional<std::string>& start_page,
                                           const SingleInstanceSystem& system) {
  uid_t own_uid = system.own_uid();
  for (const auto& p : system.processes()) {
    if (p.name.find(kProcessName) == std::string::npos || p.pid == own_pid) continue;
    const bool ours = p.uid && *p.uid == own_uid;
    if (kill_old) {
      // Every other instance is reported, but only our own user's is sent SIGKILL: run as root,
      // the desktop must not end the desktops of the machine's other users.
      if (ours) system.kill(p.pid);
      system.print_error(fmt::format("Killing instance: {} ({})", p.exe, p.pid));
      continue;
    }
    // Only our own user's instances: another user's desktop is none of our business.
    if (!ours) continue;
    std::string ids = fmt::format("pid={}", p.pid);
    if (p.uid) ids += fmt::format(" uid={}", *p.uid);
    if (p.gid) ids += fmt::format(" gid={}", *p.gid);
    system.print_error(fmt::format("{} is already running: {} ({})", kProductName, p.exe, ids));
    system.print_error(start_page ? fmt::format("Opening /{}...", *start_page)
                                  : fmt::format("Opening {} Window...", kProductName));
    if (auto error = system.hand_over(start_page)) {
      system.print_error("Failed to open Jov: " + *error);
      return InstanceCheck::HandOverFailed;
    }
    return InstanceCheck::HandedOver;
  }
  return InstanceCheck::Start;
}

std::optional<bool> executable_on_read_only_volume() {
  if (std::getenv("APPIMAGE")) return false;
  auto exe = jov_util::current_exe_origin();
  if (!exe) return std::nullopt;
  struct statvfs info {};
  if (::statvfs(exe->c_str(), &info) != 0) return std::nullopt;
  return (info.f_flag & ST_RDONLY) != 0;
}

int run_desktop(int argc, char** argv) {
  // A write to a closed pipe or socket (standard output after `yelm_desktop | head`, a peer
  // that went away) fails with EPIPE, which every writer handles, instead of ending the
  // process. Child processes get the default back (platform_process resets every signal).
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, nullptr);

  // SIGTERM and SIGINT are only noted until the windowing layer can turn them into an
  // orderly stop; one that came early is raised again once it does.
  struct sigaction note {};
  note.sa_handler = note_stop_signal;
  sigemptyset(&note.sa_mask);
  sigaction(SIGTERM, &note, nullptr);
  sigaction(SIGINT, &note, nullptr);

  // 1. Command line.
  auto parsed = cli::parse(argc, argv);
  if (parsed.exit_status) return *parsed.exit_status;
  const cli::Cli& cli = parsed.cli;

  // 2. Logging; released on every way out, which flushes the log.
  jov_log::LogGuard log_guard = start_logging_or_exit();
  JOV_LOG_INFO(kStartupTarget, "Starting", jov_log::field("log_level", jov_log::get_log_level()));
  // A server of many terminal sessions needs more descriptors than the usual soft limit.
  if (auto limit = jov_os_shim::raise_open_file_limit(); !limit) {
    JOV_LOG_WARN(kStartupTarget, "Failed to raise the open file limit",
                 jov_log::field("err", limit.error()));
  }

  // One worker per core and the blocking pool.
  platform_async::Runtime runtime;

  // 3. Telemetry: one emitter, installed for code that holds none and handed to the web API.
  auto telemetry = std::make_shared<jov_telemetry::DispatchingTelemetryEmitter>();
  jov_telemetry_core::init_global_telemetry_emitter(telemetry);
  // 4. The previous product's data folder.
  install::migrate_data_dir(runtime);
  // 5. Settings.
  if (auto loaded = jov_settings::OldSettings::load_into_global(); !loaded) {
    JOV_LOG_ERROR(kStartupTarget, "failed to init global settings",
                  jov_log::field("err", loaded.error()));
  }
  // 6. Launched at login.
  if (cli.is_startup && !jov_settings::settings::get_bool_or("app.launchOnStartup", true)) return 0;
  // 7. Deep link.
  auto page = parse_url_page(cli.url_link);
  if (!page) return page.error();
  std::optional<std::string> start_page = *page;

  // 8. One instance per user.
  if (!cli.allow_multiple) {
    SingleInstanceSystem system;
    system.own_uid = [] { return ::getuid(); };
    system.kill = [](pid_t pid) { ::kill(pid, SIGKILL); };
    system.print_error = [](const std::string& line) {
      std::fprintf(stderr, "%s\n", line.c_str());
      std::fflush(stderr);
    };
    system.hand_over = [&runtime](std::optional<std::string> route) {
      return hand_over(runtime, std::move(route));
    };
    switch (allow_multiple_running_check(::getpid(), cli.kill_old, start_page, system)) {
      case InstanceCheck::Start:
        break;
      case InstanceCheck::HandedOver:
        return 0;
      case InstanceCheck::HandOverFailed:
        return 1;
    }
  }

  // The start-up benchmark measures the start-up without the install steps against the
  // start-up with them.
  const bool install_steps = !std::getenv("YELM_DESKTOP_BENCH_SKIP_INSTALL_STEPS");
  std::optional<InstallPreparation> install_preparation;
  if (install_steps) install_preparation.emplace();

  // The windowing toolkit; without a display nothing below can run.
  auto backend = platform_windowing::gtk::make_backend();
  if (!backend) fatal("Failed to open the display: " + backend.error().text);
  if (int signal = early_stop_signal) ::raise(signal);

  // 9. Not from a read-only volume.
  if (executable_on_read_only_volume() == true) {
    std::string text = fmt::format(
        "Cannot execute {} from within a readonly volume. Please move {} to your applications "
        "folder and try again.",
        kProductName, kProductName);
    (*backend)->show_modal_dialog({"Error", text, platform_windowing::DialogLevel::Info,
                                   platform_windowing::DialogButtons::Ok, std::nullopt});
    return 1;
  }

  // 10-11. The system context and the install steps. A launch-time update that starts hands
  // this thread its progress window, which ends the process.
  auto context = jov_os_shim::Context::real();
  // The one sign-in of the process: handed to the features below, and installed for the
  // service clients' bearer identity, which are handed none. Its refreshes go to telemetry.
  auto sign_in = jov_auth::product_sign_in(telemetry);
  jov_auth::install_sign_in(sign_in);
  // The install steps' work that the first window need not wait for waits until the windows
  // are built.
  std::optional<install::StartupHold> startup_hold;
  if (install_steps) {
    startup_hold.emplace();
    run_install_steps(runtime, context, cli.ignore_immediate_update, *backend, sign_in);
  }
  // 12. Signed in?
  auto logged_in = runtime.block_on(sign_in->is_logged_in());
  bool is_logged_in = logged_in.has_value() && *logged_in;
  if (!is_logged_in) JOV_LOG_INFO(kStartupTarget, "Showing onboarding");
  // 13-14. Accessibility and the autocomplete setting.
  bool accessibility = platform::PlatformState::accessibility_is_enabled();
  bool autocomplete_disabled = jov_settings::settings::get_bool_or("autocomplete.disable", false);

  // 15-17. The web API's dispatch table, the manager and the two windows.
  auto requests = request_table();
  if (!requests) fatal(requests.error().display());
  auto manager = webview::WebviewManager::create(std::move(*backend), context, !cli.no_dashboard,
                                                 runtime.executor(),
                                                 {.publish_process_states = true,
                                                  .requests = std::move(*requests),
                                                  .telemetry = telemetry,
                                                  .sign_in = sign_in});
  if (auto built = manager.build_webview(
          webview::window_id::DASHBOARD_ID,
          webview::DashboardStartParams{start_page, !is_logged_in, !cli.no_dashboard}, true);
      !built) {
    fatal("Failed to build the dashboard window: " + built.error().text);
  }
  if (auto built = manager.build_webview(webview::window_id::AUTOCOMPLETE_ID,
                                         webview::AutocompleteStartParams{},
                                         !autocomplete_disabled && is_logged_in && accessibility);
      !built) {
    fatal("Failed to build the autocomplete window: " + built.error().text);
  }

  if (startup_hold) startup_hold->release();

  // 18. The UI routine; it returns when the loop ends.
  int code = manager.run(runtime);
  JOV_LOG_INFO(kStartupTarget, "Stopping", jov_log::field("code", code));
  // Pending telemetry gets a bounded wait, then the log is flushed on the way out.
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  runtime.spawn([](std::shared_ptr<std::promise<void>> done) -> boost::asio::awaitable<void> {
    co_await jov_telemetry::finish_telemetry();
    done->set_value();
  }(done));
  finished.wait_for(std::chrono::seconds(2));
  // A running update check or download is not waited for.
  jov_install::http::cancel_all_transfers();
  return code;
}

}  // namespace jov_desktop
