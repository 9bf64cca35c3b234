// Start-up of yelm_desktop against the least GTK + WebKitGTK program (one window, one empty
// webview) in the same run, under the same X server:
//
//   MinimalWebview      baseline: exec until its window is viewable
//   MinimalTwoContexts  the same program built as the desktop is: a second, hidden window
//                       whose webview has a web context (and data folder) of its own
//   YelmDesktop         exec until the dashboard window is viewable and the autocomplete
//                       window exists (hidden: nobody is signed in)
//   InstallSteps        yelm_desktop again, run from a staged folder that holds it beside
//                       stand-ins for the terminal wrapper, the command-line tool and the chat
//                       tool (as an installation does, so the links are checked and every
//                       wrapper copy is asked its version), in a HOME that one earlier launch
//                       has set up (so the install steps find nothing to change), its
//                       launch-time update check answered by a loopback release server that
//                       offers no newer version, paired with the same start-up with the
//                       install steps skipped (in a HOME of its own): each iteration launches
//                       both, in alternating order, so that a change of the machine's load
//                       during the run weighs on both sides alike; the ratios of their means and
//                       of their medians are printed
//
// Both run in a fresh HOME and runtime folder. Time is wall time from posix_spawn until the
// windows are there (manual time). Memory is read 3 s later, when the pages have loaded, over
// the process and all its descendants (WebKit's web and network processes): pss_mb is their
// proportional share (a page shared by n processes counts 1/n in each, so the WebKit library
// mapped by every helper process counts once), the figure the comparison quotes; rss_mb adds
// up each process's resident memory and so counts every shared page once per process. The ratios of
// the two are printed at the end. Needs an X display (run under tests/gui/with_display.sh).
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct Figures {
  double seconds = 0;
  double rss_mb = 0;
  double pss_mb = 0;
  int runs = 0;
  std::vector<double> samples;  // each run's seconds (the install-steps pair)
};

// The middle of `samples` (the mean of the two middle ones for an even count).
double median(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  const std::size_t n = samples.size();
  return n % 2 ? samples[n / 2] : (samples[n / 2 - 1] + samples[n / 2]) / 2;
}
std::map<std::string, Figures> figures;

std::string bin_path(const char* variable) {
  const char* value = std::getenv(variable);
  return value ? value : "";
}

// Whether a window with this title exists below `window` (and is viewable, when asked).
bool has_title(Display* display, Window window, const std::string& title, bool viewable) {
  char* name = nullptr;
  bool match = XFetchName(display, window, &name) && name && title == name;
  if (name) XFree(name);
  if (match) {
    XWindowAttributes attributes{};
    return !viewable || (XGetWindowAttributes(display, window, &attributes) &&
                         attributes.map_state == IsViewable);
  }
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(display, window, &root, &parent, &children, &count)) return false;
  bool found = false;
  for (unsigned int i = 0; i < count && !found; ++i)
    found = has_title(display, children[i], title, viewable);
  if (children) XFree(children);
  return found;
}

// The windows a program has shown: every title in `shown` viewable, every one in `created`
// existing.
struct Windows {
  std::vector<std::string> shown;
  std::vector<std::string> created;
};

bool all_there(Display* display, const Windows& windows) {
  Window root = DefaultRootWindow(display);
  for (const auto& t : windows.shown) {
    if (!has_title(display, root, t, true)) return false;
  }
  for (const auto& t : windows.created) {
    if (!has_title(display, root, t, false)) return false;
  }
  return true;
}

struct Memory {
  double rss_mb = 0;
  double pss_mb = 0;
};

// The number after `key` in the first line of `file` that starts with it, in KiB.
std::optional<long> read_kb(const std::string& file, const std::string& key) {
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + key.size());
  }
  return std::nullopt;
}

// Memory of `pid` and every process below it.
Memory tree_memory(pid_t pid) {
  std::map<pid_t, pid_t> parent;
  DIR* proc = opendir("/proc");
  while (dirent* e = proc ? readdir(proc) : nullptr) {
    pid_t p = static_cast<pid_t>(std::atoi(e->d_name));
    if (p <= 0) continue;
    if (auto ppid = read_kb("/proc/" + std::string(e->d_name) + "/status", "PPid:"))
      parent[p] = static_cast<pid_t>(*ppid);
  }
  if (proc) closedir(proc);
  Memory total;
  for (const auto& entry : parent) {
    const pid_t p = entry.first;
    for (pid_t q = p; q > 1; q = parent.count(q) ? parent[q] : 0) {
      if (q != pid) continue;
      const std::string dir = "/proc/" + std::to_string(p);
      total.rss_mb += static_cast<double>(read_kb(dir + "/status", "VmRSS:").value_or(0)) / 1024.0;
      total.pss_mb +=
          static_cast<double>(read_kb(dir + "/smaps_rollup", "Pss:").value_or(0)) / 1024.0;
      break;
    }
  }
  return total;
}

void stop(pid_t pid) {
  kill(pid, SIGTERM);
  auto end = Clock::now() + 10s;
  while (Clock::now() < end) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) return;
    std::this_thread::sleep_for(10ms);
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

// Starts the program and waits until its windows are there; returns the seconds it took and
// the memory after it settled.
std::optional<std::pair<double, Memory>> launch(const std::vector<std::string>& argv,
                                                const std::map<std::string, std::string>& extra_env,
                                                const Windows& windows) {
  // Windows come and go while the tree is walked: a vanished one is simply not there.
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  Display* display = XOpenDisplay(nullptr);
  if (!display) return std::nullopt;
  Window root = DefaultRootWindow(display);
  XSelectInput(display, root, SubstructureNotifyMask);
  XSync(display, False);

  std::map<std::string, std::string> env_map;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    env_map[kv.substr(0, kv.find('='))] = kv.substr(kv.find('=') + 1);
  }
  for (const auto& [k, v] : extra_env) env_map[k] = v;
  std::vector<std::string> env_strings;
  for (const auto& [k, v] : env_map) env_strings.push_back(k + "=" + v);
  std::vector<char*> envp, args;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_copy = argv;
  for (auto& s : argv_copy) args.push_back(s.data());
  args.push_back(nullptr);

  auto start = Clock::now();
  pid_t pid = 0;
  if (posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), envp.data()) != 0) {
    XCloseDisplay(display);
    return std::nullopt;
  }
  std::optional<double> seconds;
  auto deadline = start + 60s;
  // Every structure change below the root is a moment to look again; a short poll covers the
  // title being set after the window was created.
  while (!seconds && Clock::now() < deadline) {
    while (XPending(display)) {
      XEvent event;
      XNextEvent(display, &event);
    }
    if (all_there(display, windows)) {
      seconds = std::chrono::duration<double>(Clock::now() - start).count();
      break;
    }
    pollfd fd{ConnectionNumber(display), POLLIN, 0};
    poll(&fd, 1, 5);
  }
  std::optional<std::pair<double, Memory>> result;
  if (seconds) {
    std::this_thread::sleep_for(3s);  // let the pages load and the web processes settle
    result = std::pair{*seconds, tree_memory(pid)};
  }
  stop(pid);
  XCloseDisplay(display);
  return result;
}

int iterations() {
  const char* n = std::getenv("JOV_DESKTOP_BENCH_ITERATIONS");
  return n ? std::max(1, std::atoi(n)) : 5;
}

// Each run starts in a fresh HOME and runtime folder, so neither program finds caches of an
// earlier run.
void run_program(benchmark::State& state, const std::string& name, std::vector<std::string> argv,
                 const Windows& windows) {
  Memory total;
  for (auto _ : state) {
    char pattern[] = "/tmp/desktop_startup_bench.XXXXXX";
    fs::path root = mkdtemp(pattern);
    fs::create_directories(root / "home");
    fs::create_directories(root / "run");
    fs::permissions(root / "run", fs::perms::owner_all);
    // The desktop's launch-time update check asks a closed port on this machine.
    auto r = launch(argv,
                    {{"HOME", (root / "home").string()},
                     {"XDG_RUNTIME_DIR", (root / "run").string()},
                     {"YELM_DESKTOP_RELEASE_URL", "http://127.0.0.1:9"}},
                    windows);
    std::error_code ec;
    fs::remove_all(root, ec);
    if (!r) {
      state.SkipWithError("no window (is there an X display?)");
      break;
    }
    state.SetIterationTime(r->first);
    if (std::getenv("JOV_DESKTOP_BENCH_VERBOSE")) {
      std::fprintf(stderr, "%s: %.0f ms, PSS %.0f MiB, RSS %.0f MiB\n", name.c_str(),
                   1000 * r->first, r->second.pss_mb, r->second.rss_mb);
    }
    auto& f = figures[name];
    f.seconds += r->first;
    f.rss_mb += r->second.rss_mb;
    f.pss_mb += r->second.pss_mb;
    f.runs += 1;
    total.rss_mb += r->second.rss_mb;
    total.pss_mb += r->second.pss_mb;
  }
  if (state.iterations()) {
    state.counters["pss_mb"] = total.pss_mb / static_cast<double>(state.iterations());
    state.counters["rss_mb"] = total.rss_mb / static_cast<double>(state.iterations());
  }
}

// A release server on 127.0.0.1 whose index offers only the running version.
class ReleaseServer {
 public:
  ReleaseServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 16);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~ReleaseServer() {
    stopping_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  void serve() {
    static const std::string body =
        R"({"supported":[{"architecture":"x86_64","variant":"full","targetTriple":"universal-apple-darwin"}],)"
        R"("versions":[{"version":"1.12.7","packages":[{"architecture":"x86_64","variant":"full",)"
        R"("targetTriple":"universal-apple-darwin","download":"/p","sha256":"00","size":1}]}]})";
    const std::string answer =
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
        std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    while (!stopping_) {
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      char buffer[4096];
      std::string request;
      ssize_t n;
      while (request.find("\r\n\r\n") == std::string::npos &&
             (n = ::read(c, buffer, sizeof buffer)) > 0) {
        request.append(buffer, static_cast<size_t>(n));
      }
      (void)!::write(c, answer.data(), answer.size());
      ::close(c);
    }
  }
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

// A folder that holds a copy of yelm_desktop beside stand-ins for the programs an
// installation ships with it: the terminal wrapper answers "--version" with the running
// version, so its copies in the link folder are current.
class StagedInstallation {
 public:
  explicit StagedInstallation(const fs::path& desktop) {
    char pattern[] = "/tmp/desktop_startup_bench.XXXXXX";
    folder_ = mkdtemp(pattern);
    // A hard link where the file systems allow it, a copy elsewhere: the program looks for
    // its companions beside its own resolved path.
    std::error_code ec;
    fs::create_hard_link(desktop, program(), ec);
    if (ec) fs::copy_file(desktop, program(), ec);
    if (ec) {
      error_ = "cannot stage " + desktop.string() + ": " + ec.message();
      return;
    }
    for (const auto& [name, text] :
         {std::pair<const char*, const char*>{"vudevudi", "#!/bin/sh\necho \"vudevudi 1.12.7\"\n"},
          {"yelm", "#!/bin/sh\necho yelm\n"},
          {"yelmchat", "#!/bin/sh\necho yelmchat\n"}}) {
      std::ofstream(folder_ / name) << text;
      fs::permissions(folder_ / name, fs::perms::owner_all | fs::perms::group_read |
                                          fs::perms::group_exec | fs::perms::others_read |
                                          fs::perms::others_exec);
    }
  }
  ~StagedInstallation() {
    std::error_code ec;
    fs::remove_all(folder_, ec);
  }
  StagedInstallation(const StagedInstallation&) = delete;
  StagedInstallation& operator=(const StagedInstallation&) = delete;

  fs::path program() const { return folder_ / "yelm_desktop"; }
  // Why the folder could not be staged (empty when it was).
  const std::string& error() const { return error_; }

 private:
  fs::path folder_;
  std::string error_;
};

// yelm_desktop with and without the install steps, each in one HOME kept for all its runs
// after one launch that is not measured, with the launch-time check answered by the release
// server. The iteration's time is the launch with the install steps.
void InstallSteps(benchmark::State& state) {
  static ReleaseServer server;
  const StagedInstallation staged(bin_path("YELM_DESKTOP_BIN"));
  if (!staged.error().empty()) {
    state.SkipWithError(staged.error().c_str());
    return;
  }
  struct Side {
    std::string name;
    fs::path root;
    std::map<std::string, std::string> env;
  };
  std::vector<Side> sides;
  for (bool skip_install_steps : {true, false}) {
    char pattern[] = "/tmp/desktop_startup_bench.XXXXXX";
    fs::path root = mkdtemp(pattern);
    fs::create_directories(root / "home");
    fs::create_directories(root / "run");
    fs::permissions(root / "run", fs::perms::owner_all);
    std::map<std::string, std::string> env = {{"HOME", (root / "home").string()},
                                              {"XDG_RUNTIME_DIR", (root / "run").string()},
                                              {"YELM_DESKTOP_RELEASE_URL", server.url()}};
    if (skip_install_steps) env["YELM_DESKTOP_BENCH_SKIP_INSTALL_STEPS"] = "1";
    sides.push_back({skip_install_steps ? "NoInstallSteps" : "InstallSteps", root, std::move(env)});
  }
  const std::vector<std::string> argv = {staged.program().string(), "--allow-multiple"};
  const Windows windows{{"Orvane Yelm"}, {"Jov Autocomplete"}};
  bool ready = true;
  for (const auto& side : sides) ready = ready && launch(argv, side.env, windows).has_value();
  if (!ready) state.SkipWithError("no window (is there an X display?)");
  std::size_t first = 0;
  for (auto _ : state) {
    if (!ready) break;
    for (std::size_t k = 0; k < sides.size() && ready; ++k) {
      const Side& side = sides[(first + k) % sides.size()];
      auto r = launch(argv, side.env, windows);
      if (!r) {
        state.SkipWithError("no window");
        ready = false;
        break;
      }
      if (side.name == "InstallSteps") state.SetIterationTime(r->first);
      auto& f = figures[side.name];
      f.seconds += r->first;
      f.runs += 1;
      f.samples.push_back(r->first);
    }
    first += 1;
  }
  for (const auto& side : sides) {
    std::error_code ec;
    fs::remove_all(side.root, ec);
  }
}

void MinimalWebview(benchmark::State& state) {
  run_program(state, "MinimalWebview", {bin_path("MINIMAL_WEBVIEW_BIN")},
              {{"Minimal WebView"}, {}});
}

void MinimalTwoContexts(benchmark::State& state) {
  run_program(state, "MinimalTwoContexts", {bin_path("MINIMAL_WEBVIEW_BIN"), "--two-contexts"},
              {{"Minimal WebView"}, {"Minimal WebView 2"}});
}

void YelmDesktop(benchmark::State& state) {
  // The dashboard shown and the autocomplete window created (hidden: nobody is signed in).
  run_program(state, "YelmDesktop", {bin_path("YELM_DESKTOP_BIN"), "--allow-multiple"},
              {{"Orvane Yelm"}, {"Jov Autocomplete"}});
}

BENCHMARK(MinimalWebview)->Iterations(iterations())->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(MinimalTwoContexts)
    ->Iterations(iterations())
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(YelmDesktop)->Iterations(iterations())->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(InstallSteps)->Iterations(iterations())->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv("DISPLAY")) {
    std::fprintf(stderr, "desktop_startup_bench: no X display\n");
    return 77;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  const auto& ours = figures["YelmDesktop"];
  for (const char* baseline : {"MinimalWebview", "MinimalTwoContexts"}) {
    const auto& base = figures[baseline];
    if (!base.runs || !ours.runs) continue;
    std::printf("\nyelm_desktop vs %s (%d and %d runs):\n", baseline, ours.runs, base.runs);
    std::printf("  start-up until the windows are there: %.0f ms vs %.0f ms, ratio %.2f\n",
                1000 * ours.seconds / ours.runs, 1000 * base.seconds / base.runs,
                (ours.seconds / ours.runs) / (base.seconds / base.runs));
    std::printf("  memory after start-up (PSS):          %.0f MiB vs %.0f MiB, ratio %.2f\n",
                ours.pss_mb / ours.runs, base.pss_mb / base.runs,
                (ours.pss_mb / ours.runs) / (base.pss_mb / base.runs));
    std::printf("  summed resident memory (RSS):         %.0f MiB vs %.0f MiB, ratio %.2f\n",
                ours.rss_mb / ours.runs, base.rss_mb / base.runs,
                (ours.rss_mb / ours.runs) / (base.rss_mb / base.runs));
  }
  const auto& with = figures["InstallSteps"];
  const auto& without = figures["NoInstallSteps"];
  if (with.runs && without.runs) {
    std::printf(
        "\nstart-up with the install steps vs without (%d and %d runs): %.0f ms vs %.0f ms, ratio "
        "%.2f\n",
        with.runs, without.runs, 1000 * with.seconds / with.runs,
        1000 * without.seconds / without.runs,
        (with.seconds / with.runs) / (without.seconds / without.runs));
    // A launch slowed down by a burst of load elsewhere moves the mean, hardly the median.
    std::printf("  medians: %.0f ms vs %.0f ms, ratio %.2f\n", 1000 * median(with.samples),
                1000 * median(without.samples), median(with.samples) / median(without.samples));
  }
  return 0;
}
