// The keystroke's round trip through the real yelm_desktop (its shell, windows, webviews and
// platform layer), over remote.sock, against a plain Unix-socket echo of the same bytes, in
// the same run, everything pinned to one processor (the benchmark, the echo thread, the
// desktop and the processes it starts). Needs a display with the accessibility bus (run
// under tests/gui/with_display.sh) and the stand-in terminal holding the focus.
//
// A terminal wrapper sends one edit-buffer hook per keystroke, without a nonce, and waits for
// nothing: the desktop answers no hook. What comes back on the connection is the visibility
// request of the autocomplete window's Show (sent on every Show) and Hide (sent when it hid
// the window). The desktop applies a keystroke's events in order on its UI thread: the
// caret refresh (reads over AT-SPI from the terminal), then Show, whose visibility request
// goes out before the window is mapped; Hide unmaps the window before its request goes out.
//
//   EchoKeystroke       baseline: one edit-buffer hook frame written to a thread with
//                       blocking reads and writes, which echoes it; the client reads it back
//   DesktopKeystroke    typing: each iteration the next edit of a line typed character by
//                       character and erased again (never blank), the window staying
//                       visible, until its visibility request (the caret refresh, the
//                       geometry, the notification to the subscribed page, Show)
//   EchoShowHide        baseline: the two hook frames below, each echoed before the next
//   DesktopShowHide     an edit with text (the window moves to the caret and is mapped), then
//                       a blank edit (the window is unmapped), each until its visibility
//                       request: what a command line emptied and typed again costs
//
// After the runs it prints each desktop time over its baseline's. Options: --cpu=N (default:
// the last processor the process may use).
#include <benchmark/benchmark.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../common/ratio_reporter.hpp"
#include "../common/remote_socket.hpp"
#include "gui/probe.hpp"
#include "jov_proto/proto/remote.hpp"
#include "platform_accessibility/atspi.hpp"

namespace {

namespace fs = std::filesystem;
namespace proto = jov_proto::proto;
using namespace std::chrono_literals;
using Client = bench_common::RemoteClient;

proto::remote::Hostbound edit(std::string text) {
  proto::local::EditBufferHook hook;
  hook.context = proto::jov_common::ShellContext{};
  hook.context->pid = 48213;
  hook.context->process_name = "bash";
  hook.context->current_working_directory = "/home/sam/src/orvane/desktop";
  hook.context->hostname = "build-host.internal";
  hook.context->terminal = "gnome-terminal";
  hook.cursor = static_cast<std::int64_t>(text.size());
  hook.text = std::move(text);
  proto::remote::hostbound::Request request;
  request.request = proto::remote::hostbound::request::Request::EditBuffer{std::move(hook)};
  proto::remote::Hostbound packet;
  packet.packet = proto::remote::hostbound::Packet::Request{std::move(request)};
  return packet;
}

// Echoes what it reads on one connection at a time.
class EchoServer {
 public:
  explicit EchoServer(const fs::path& path) {
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_un addr = bench_common::address_of(path);
    if (::bind(listener_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener_, 4) != 0) {
      std::abort();
    }
    thread_ = std::thread([this] {
      std::vector<std::uint8_t> buf(64 * 1024);
      for (;;) {
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return;
        for (;;) {
          const ssize_t n = ::read(fd, buf.data(), buf.size());
          if (n <= 0 || !bench_common::write_all(fd, buf.data(), static_cast<std::size_t>(n)))
            break;
        }
        ::close(fd);
      }
    });
  }
  ~EchoServer() {
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
  }

 private:
  int listener_ = -1;
  std::thread thread_;
};

bool is_visibility(const std::optional<Client::Clientbound>& packet) {
  return packet && packet->packet &&
         std::holds_alternative<proto::remote::clientbound::Packet::Request>(packet->packet->value);
}

struct World {
  fs::path root;
  std::optional<EchoServer> echo;
  std::optional<Client> echo_client;
  std::unique_ptr<jov_desktop::testing::Probe> probe;
  std::unique_ptr<jov_desktop::testing::Spawned> desktop;
  std::optional<Client> desktop_client;
  jov_proto::SharedBytes typed = bench_common::frame_of(edit("git status"));
  jov_proto::SharedBytes blank = bench_common::frame_of(edit(""));
  // The edits of "git status" typed and erased again down to its first character.
  std::vector<jov_proto::SharedBytes> typing = [] {
    const std::string line = "git status";
    std::vector<jov_proto::SharedBytes> out;
    for (std::size_t n = 1; n <= line.size(); ++n)
      out.push_back(bench_common::frame_of(edit(line.substr(0, n))));
    for (std::size_t n = line.size() - 1; n > 1; --n)
      out.push_back(bench_common::frame_of(edit(line.substr(0, n))));
    return out;
  }();
  std::size_t next_edit = 0;
  std::string error;

  // One edit, until the window's visibility request (within 5 seconds: the desktop's pings
  // keep the socket's own time-out from running out).
  bool desktop_edit(const jov_proto::SharedBytes& frame) {
    if (!desktop_client->write(frame)) return false;
    const auto deadline = std::chrono::steady_clock::now() + bench_common::kSocketTimeout;
    while (std::chrono::steady_clock::now() < deadline) {
      auto packet = desktop_client->read();
      if (!packet) return false;
      if (is_visibility(packet)) return true;
    }
    return false;
  }
  bool desktop_keystrokes() { return desktop_edit(typed) && desktop_edit(blank); }
  const jov_proto::SharedBytes& next_typed() {
    const auto& frame = typing[next_edit];
    next_edit = (next_edit + 1) % typing.size();
    return frame;
  }

  World() {
    char pattern[] = "/tmp/desktop_remote_bench.XXXXXX";
    root = mkdtemp(pattern);
    fs::create_directories(root / "home");
    fs::create_directories(root / "run");
    fs::permissions(root / "run", fs::perms::owner_all);
    echo.emplace(root / "echo.sock");
    echo_client.emplace(root / "echo.sock");
    if (!std::getenv("DISPLAY") || !platform_accessibility::atspi::set_enabled(true)) {
      error = "no display with an accessibility bus";
      return;
    }
    desktop = std::make_unique<jov_desktop::testing::Spawned>(
        std::vector<std::string>{YELM_DESKTOP_PATH, "--allow-multiple"},
        std::map<std::string, std::string>{{"HOME", (root / "home").string()},
                                           {"XDG_RUNTIME_DIR", (root / "run").string()},
                                           // the launch-time update check asks a closed port here
                                           {"YELM_DESKTOP_RELEASE_URL", "http://127.0.0.1:9"}});
    const auto socket = root / "run" / "wevorun" / "remote.sock";
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline && !fs::exists(socket))
      std::this_thread::sleep_for(20ms);
    desktop_client.emplace(socket);
    if (!desktop_client->connected() ||
        !desktop_client->handshake("6f1c2a4e-93b7-4d2e-8a51-0c7e9b3f2d10")) {
      error = "yelm_desktop's remote.sock did not answer";
      return;
    }
    // The stand-in terminal, started once the desktop runs (its dashboard takes the focus at
    // start), takes the focus: the desktop follows its caret.
    probe = std::make_unique<jov_desktop::testing::Probe>(CARET_PROBE_PATH);
    bool ready = false;
    while (!ready && std::chrono::steady_clock::now() < deadline) {
      while (auto line = probe->line()) ready |= line->starts_with("ready ");
      if (!ready) std::this_thread::sleep_for(10ms);
    }
    // Until the desktop has seen the stand-in's focus and enabled its window, edits show
    // nothing: wait for the first full keystroke pair.
    while (std::chrono::steady_clock::now() < deadline) {
      if (desktop_keystrokes()) return;
    }
    error = "the autocomplete window never showed for an edit";
  }
  ~World() {
    desktop_client.reset();
    desktop.reset();
    probe.reset();
    echo_client.reset();
    echo.reset();
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

World* world = nullptr;

bool echo(const jov_proto::SharedBytes& frame, std::vector<std::uint8_t>& back) {
  back.resize(frame.size());
  return world->echo_client->write(frame) &&
         bench_common::read_exact(world->echo_client->fd(), back.data(), frame.size());
}

void EchoKeystroke(benchmark::State& state) {
  std::vector<std::uint8_t> back;
  for (auto _ : state) {
    if (!echo(world->next_typed(), back)) {
      state.SkipWithError("echo failed");
      return;
    }
  }
}
BENCHMARK(EchoKeystroke)->UseRealTime()->Unit(benchmark::kMicrosecond);

void DesktopKeystroke(benchmark::State& state) {
  if (!world->error.empty()) {
    state.SkipWithError(world->error.c_str());
    return;
  }
  // The window shows from the first edit on.
  if (!world->desktop_edit(world->next_typed())) {
    state.SkipWithError("no visibility request from the desktop");
    return;
  }
  for (auto _ : state) {
    if (!world->desktop_edit(world->next_typed())) {
      state.SkipWithError("no visibility request from the desktop");
      return;
    }
  }
  if (!world->desktop_edit(world->blank)) state.SkipWithError("the window did not hide");
}
BENCHMARK(DesktopKeystroke)->UseRealTime()->Unit(benchmark::kMicrosecond);

void EchoShowHide(benchmark::State& state) {
  std::vector<std::uint8_t> back;
  for (auto _ : state) {
    if (!echo(world->typed, back) || !echo(world->blank, back)) {
      state.SkipWithError("echo failed");
      return;
    }
  }
}
BENCHMARK(EchoShowHide)->UseRealTime()->Unit(benchmark::kMicrosecond);

void DesktopShowHide(benchmark::State& state) {
  if (!world->error.empty()) {
    state.SkipWithError(world->error.c_str());
    return;
  }
  for (auto _ : state) {
    if (!world->desktop_keystrokes()) {
      state.SkipWithError("no visibility request from the desktop");
      return;
    }
  }
}
BENCHMARK(DesktopShowHide)->UseRealTime()->Unit(benchmark::kMicrosecond);

class RatioReporter : public bench_common::TimeReporter {
 public:
  RatioReporter() : TimeReporter(Key::function, Clock::real) {}
  void Finalize() override {
    ConsoleReporter::Finalize();
    for (const auto& [ours, baseline] : {std::pair{"DesktopKeystroke", "EchoKeystroke"},
                                         std::pair{"DesktopShowHide", "EchoShowHide"}}) {
      auto base = times().find(baseline);
      auto measured = times().find(ours);
      if (base != times().end() && measured != times().end() && base->second > 0) {
        std::printf("%s / %s = %.2f\n", ours, baseline, measured->second / base->second);
      }
    }
  }
};

// Pins the process, and so every thread and process it starts, to one processor.
bool pin(int& argc, char** argv) {
  cpu_set_t allowed;
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return false;
  int cpu = -1;
  for (int c = 0; c < CPU_SETSIZE; ++c) {
    if (CPU_ISSET(c, &allowed)) cpu = c;
  }
  for (int i = 1; i < argc; ++i) {
    if (std::sscanf(argv[i], "--cpu=%d", &cpu) != 1) continue;
    for (int j = i; j + 1 < argc; ++j) argv[j] = argv[j + 1];
    --argc;
    break;
  }
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(cpu, &one);
  return cpu >= 0 && sched_setaffinity(0, sizeof one, &one) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (!pin(argc, argv)) {
    std::perror("pinning to one processor");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  world = new World;
  if (world->error == "no display with an accessibility bus") {
    std::fprintf(stderr, "desktop_remote_bench: %s\n", world->error.c_str());
    delete world;
    return 77;
  }
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  delete world;
  return 0;
}
