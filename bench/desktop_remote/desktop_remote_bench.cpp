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
// The desktop's taking of a hook, which no answer to the hook shows, is timed by a probe
// behind it: the connection reads its next packet only once the handler has returned, and a
// second handshake on a connection already registered is answered at once (refused).
//
//   EchoEditHookRoundTrip   baseline: an edit-buffer hook and a handshake, in one write,
//                           echoed by the echo thread
//   DesktopEditHookRoundTrip  the same bytes to the desktop, until the handshake's answer:
//                           the server, the session registry, the hook handler, the events
//                           it posts to the UI loop, and the next packet's answer. The
//                           window's refresh that follows on the UI thread is awaited, up to
//                           its visibility request, outside the timed part; what comes after
//                           that request (the window's mapping, its accessibility events)
//                           shares the processor with the next probe. Counters p50_us and
//                           p90_us give each probe's median and 90th percentile.
//   EchoPromptHookRoundTrip, DesktopPromptHookRoundTrip  the same with a prompt hook, which
//                           only notifies the pages subscribed (none here)
//
// After the runs it prints each desktop time over its baseline's. Options: --cpu=N (default:
// the last processor the process may use).
#include <benchmark/benchmark.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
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

constexpr std::string_view kSessionId = "6f1c2a4e-93b7-4d2e-8a51-0c7e9b3f2d10";

proto::jov_common::ShellContext shell_context() {
  proto::jov_common::ShellContext context;
  context.pid = 48213;
  context.process_name = "bash";
  context.current_working_directory = "/home/sam/src/orvane/desktop";
  context.hostname = "build-host.internal";
  context.terminal = "gnome-terminal";
  return context;
}

proto::remote::Hostbound request(proto::remote::hostbound::request::Request::Variant hook) {
  proto::remote::hostbound::Request request;
  request.request = proto::remote::hostbound::request::Request{std::move(hook)};
  proto::remote::Hostbound packet;
  packet.packet = proto::remote::hostbound::Packet::Request{std::move(request)};
  return packet;
}

proto::remote::Hostbound edit(std::string text) {
  proto::local::EditBufferHook hook;
  hook.context = shell_context();
  hook.cursor = static_cast<std::int64_t>(text.size());
  hook.text = std::move(text);
  return request(proto::remote::hostbound::request::Request::EditBuffer{std::move(hook)});
}

proto::remote::Hostbound prompt() {
  proto::local::PromptHook hook;
  hook.context = shell_context();
  return request(proto::remote::hostbound::request::Request::Prompt{std::move(hook)});
}

// `hook`'s frame followed by a handshake's, as one write.
jov_proto::SharedBytes then_handshake(const proto::remote::Hostbound& hook) {
  proto::remote::Hostbound hello;
  hello.packet = proto::remote::hostbound::Packet::Handshake{
      {.id = std::string(kSessionId), .secret = "bench-secret", .parent_id = std::nullopt}};
  const auto first = bench_common::frame_of(hook);
  const auto second = bench_common::frame_of(hello);
  std::vector<std::uint8_t> both(first.data(), first.data() + first.size());
  both.insert(both.end(), second.data(), second.data() + second.size());
  return jov_proto::SharedBytes(std::move(both));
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

bool is_handshake_answer(const std::optional<Client::Clientbound>& packet) {
  return packet && packet->packet &&
         std::holds_alternative<proto::remote::clientbound::Packet::HandshakeResponse>(
             packet->packet->value);
}

// The frame at `next`, which then moves on to the following one, round the list.
const jov_proto::SharedBytes& cycle(const std::vector<jov_proto::SharedBytes>& frames,
                                    std::size_t& next) {
  const auto& frame = frames[next];
  next = (next + 1) % frames.size();
  return frame;
}

// The edits of "git status" typed and erased again down to its first character, each as
// `framed` makes it.
std::vector<jov_proto::SharedBytes> typing(
    jov_proto::SharedBytes (*framed)(const proto::remote::Hostbound&)) {
  const std::string line = "git status";
  std::vector<jov_proto::SharedBytes> out;
  for (std::size_t n = 1; n <= line.size(); ++n) out.push_back(framed(edit(line.substr(0, n))));
  for (std::size_t n = line.size() - 1; n > 1; --n) out.push_back(framed(edit(line.substr(0, n))));
  return out;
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
  std::vector<jov_proto::SharedBytes> typed_edits = typing(bench_common::frame_of);
  std::size_t next_edit = 0;
  // The same edits, each followed by a handshake.
  std::vector<jov_proto::SharedBytes> typed_probes = typing(then_handshake);
  std::size_t next_probe = 0;
  jov_proto::SharedBytes prompt_probe = then_handshake(prompt());
  std::string error;

  // Reads the desktop's packets until one that `wanted` accepts (within 5 seconds: the
  // desktop's pings keep the socket's own time-out from running out). `shown`, when given,
  // turns true if a visibility request passed before it.
  bool read_until(bool (*wanted)(const std::optional<Client::Clientbound>&),
                  bool* shown = nullptr) {
    const auto deadline = std::chrono::steady_clock::now() + bench_common::kSocketTimeout;
    while (std::chrono::steady_clock::now() < deadline) {
      auto packet = desktop_client->read();
      if (!packet) return false;
      if (wanted(packet)) return true;
      if (shown) *shown |= is_visibility(packet);
    }
    return false;
  }
  // One edit, until the window's visibility request.
  bool desktop_edit(const jov_proto::SharedBytes& frame) {
    return desktop_client->write(frame) && read_until(is_visibility);
  }
  bool desktop_keystrokes() { return desktop_edit(typed) && desktop_edit(blank); }
  const jov_proto::SharedBytes& next_typed() { return cycle(typed_edits, next_edit); }
  const jov_proto::SharedBytes& next_typed_probe() { return cycle(typed_probes, next_probe); }

  // A hook and its handshake probe, until the handshake's answer. `shown`: whether the
  // window's visibility request came first.
  bool hook_round_trip(const jov_proto::SharedBytes& probe, bool& shown) {
    return desktop_client->write(probe) && read_until(is_handshake_answer, &shown);
  }
  // The visibility request that ends the window's refresh.
  bool visibility() { return read_until(is_visibility); }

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
    if (!desktop_client->connected() || !desktop_client->handshake(std::string(kSessionId))) {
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

// Each probe's own time, for the median and the 90th percentile beside the mean: on the one
// processor, a probe that finds the desktop still busy with the last edit's window (its
// mapping in the X server, the accessibility events of it) waits for part of that work.
class Spread {
 public:
  template <class F>
  auto time(F&& f) {
    const auto start = std::chrono::steady_clock::now();
    auto result = f();
    times_.push_back(std::chrono::steady_clock::now() - start);
    return result;
  }
  void report(benchmark::State& state) {
    if (times_.empty()) return;
    std::sort(times_.begin(), times_.end());
    const auto at = [&](double q) {
      return std::chrono::duration<double, std::micro>(times_[std::size_t(q * (times_.size() - 1))])
          .count();
    };
    state.counters["p50_us"] = at(0.5);
    state.counters["p90_us"] = at(0.9);
  }

 private:
  std::vector<std::chrono::steady_clock::duration> times_;
};

// The echo baselines of the probes: the same bytes.
void echo_probes(benchmark::State& state,
                 const std::function<const jov_proto::SharedBytes&()>& next) {
  std::vector<std::uint8_t> back;
  Spread spread;
  for (auto _ : state) {
    if (!spread.time([&] { return echo(next(), back); })) {
      state.SkipWithError("echo failed");
      return;
    }
  }
  spread.report(state);
}

void EchoEditHookRoundTrip(benchmark::State& state) {
  echo_probes(state, []() -> const jov_proto::SharedBytes& { return world->next_typed_probe(); });
}
BENCHMARK(EchoEditHookRoundTrip)->UseRealTime()->Unit(benchmark::kMicrosecond);

void DesktopEditHookRoundTrip(benchmark::State& state) {
  if (!world->error.empty()) {
    state.SkipWithError(world->error.c_str());
    return;
  }
  Spread spread;
  for (auto _ : state) {
    bool shown = false;
    if (!spread.time([&] { return world->hook_round_trip(world->next_typed_probe(), shown); })) {
      state.SkipWithError("no answer to the handshake after an edit");
      return;
    }
    state.PauseTiming();
    const bool refreshed = shown || world->visibility();
    state.ResumeTiming();
    if (!refreshed) {
      state.SkipWithError("no visibility request from the desktop");
      return;
    }
  }
  spread.report(state);
  if (!world->desktop_edit(world->blank)) state.SkipWithError("the window did not hide");
}
BENCHMARK(DesktopEditHookRoundTrip)->UseRealTime()->Unit(benchmark::kMicrosecond);

void EchoPromptHookRoundTrip(benchmark::State& state) {
  echo_probes(state, []() -> const jov_proto::SharedBytes& { return world->prompt_probe; });
}
BENCHMARK(EchoPromptHookRoundTrip)->UseRealTime()->Unit(benchmark::kMicrosecond);

void DesktopPromptHookRoundTrip(benchmark::State& state) {
  if (!world->error.empty()) {
    state.SkipWithError(world->error.c_str());
    return;
  }
  Spread spread;
  for (auto _ : state) {
    bool shown = false;
    if (!spread.time([&] { return world->hook_round_trip(world->prompt_probe, shown); })) {
      state.SkipWithError("no answer to the handshake after a prompt");
      return;
    }
  }
  spread.report(state);
}
BENCHMARK(DesktopPromptHookRoundTrip)->UseRealTime()->Unit(benchmark::kMicrosecond);

class RatioReporter : public bench_common::TimeReporter {
 public:
  RatioReporter() : TimeReporter(Key::function, Clock::real) {}
  void Finalize() override {
    ConsoleReporter::Finalize();
    for (const auto& [ours, baseline] :
         {std::pair{"DesktopKeystroke", "EchoKeystroke"},
          std::pair{"DesktopShowHide", "EchoShowHide"},
          std::pair{"DesktopEditHookRoundTrip", "EchoEditHookRoundTrip"},
          std::pair{"DesktopPromptHookRoundTrip", "EchoPromptHookRoundTrip"}}) {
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
