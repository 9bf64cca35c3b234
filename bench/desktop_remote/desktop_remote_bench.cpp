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
// second handshake on a connection already registered is answered at once (refused). The
// round trips are latencies: each probe meets a desktop that has done with the one before
// (the window's refresh awaited up to its visibility request, then a typist's gap of 20 ms,
// both untimed), as a keystroke does; the burst case is the throughput figure.
//
//   EchoEditHookRoundTrip   baseline: an edit-buffer hook and a handshake, in one write,
//                           echoed by the echo thread, paced alike
//   DesktopEditHookRoundTrip  latency: the same bytes to the desktop, until the handshake's
//                           answer: the server, the session registry, the hook handler, the
//                           events it posts to the UI loop, and the next packet's answer, with
//                           whatever of the window's refresh the one processor runs before the
//                           client reads the answer
//   EchoEditHookBurst, DesktopEditHookBurst  burst: the same probes back to back, the
//                           window's refresh awaited up to its visibility request but what
//                           follows it (the window's mapping, its accessibility events)
//                           sharing the processor with the next probe
//   EchoPromptHookRoundTrip, DesktopPromptHookRoundTrip  latency, with a prompt hook, which
//                           only notifies the pages subscribed (none here)
//
// Counters p50_us and p90_us give each probe's median and 90th percentile.
//
// After the runs it prints each desktop time over its baseline's, mean and median. Options:
// --cpu=N (default: the last processor the process may use); --paced=N, the iterations of each
// paced case (default 200: each takes a gap).
#include <benchmark/benchmark.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../common/paced.hpp"
#include "../common/remote_socket.hpp"
#include "build_paths.hpp"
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
        std::vector<std::string>{build_paths::kDesktopPath, "--allow-multiple"},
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
    probe = std::make_unique<jov_desktop::testing::Probe>(build_paths::kCaretProbePath);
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

using bench_common::Burst;
using bench_common::Paced;
using bench_common::settled;

bool skipped_without_desktop(benchmark::State& state) {
  if (world->error.empty()) return false;
  state.SkipWithError(world->error.c_str());
  return true;
}

// The edit-buffer hook and its probe, echoed, at the pace of `Drive`.
template <class Drive>
void EchoEditHook(benchmark::State& state) {
  std::vector<std::uint8_t> back;
  Drive{}(
      state, [&] { return echo(world->next_typed_probe(), back); }, settled, "echo failed");
}

// The edit-buffer hook and its probe to the desktop, at the pace of `Drive`; then the
// desktop's refresh of the window, up to its visibility request (which may have come before
// the probe's answer).
template <class Drive>
void DesktopEditHook(benchmark::State& state) {
  if (skipped_without_desktop(state)) return;
  bool shown = false;
  Drive{}(
      state,
      [&] {
        shown = false;
        return world->hook_round_trip(world->next_typed_probe(), shown);
      },
      [&] { return shown || world->visibility(); },
      "no answer to the handshake, or no visibility request, after an edit");
  if (!world->desktop_edit(world->blank)) state.SkipWithError("the window did not hide");
}

void EchoPromptHookRoundTrip(benchmark::State& state) {
  std::vector<std::uint8_t> back;
  Paced{}(
      state, [&] { return echo(world->prompt_probe, back); }, settled, "echo failed");
}

void DesktopPromptHookRoundTrip(benchmark::State& state) {
  if (skipped_without_desktop(state)) return;
  bool shown = false;
  Paced{}(
      state, [&] { return world->hook_round_trip(world->prompt_probe, shown); }, settled,
      "no answer to the handshake after a prompt");
}

// The hook cases; the paced ones run `paced_iterations` iterations each.
void register_hook_cases(int paced_iterations) {
  bench_common::register_paced({{"EchoEditHookRoundTrip", EchoEditHook<Paced>},
                                {"DesktopEditHookRoundTrip", DesktopEditHook<Paced>},
                                {"EchoPromptHookRoundTrip", EchoPromptHookRoundTrip},
                                {"DesktopPromptHookRoundTrip", DesktopPromptHookRoundTrip}},
                               paced_iterations);
  using Case = void (*)(benchmark::State&);
  for (const auto& [name, run] :
       {std::pair<const char*, Case>{"EchoEditHookBurst", EchoEditHook<Burst>},
        {"DesktopEditHookBurst", DesktopEditHook<Burst>}}) {
    benchmark::RegisterBenchmark(name, run)->UseRealTime()->Unit(benchmark::kMicrosecond);
  }
}

using bench_common::take_option;

// Pins the process, and so every thread and process it starts, to one processor.
bool pin(int& argc, char** argv) {
  cpu_set_t allowed;
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return false;
  int cpu = -1;
  for (int c = 0; c < CPU_SETSIZE; ++c) {
    if (CPU_ISSET(c, &allowed)) cpu = c;
  }
  take_option(argc, argv, "--cpu=%d", cpu);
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
  int paced_iterations = 200;
  take_option(argc, argv, "--paced=%d", paced_iterations);
  register_hook_cases(paced_iterations);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  world = new World;
  if (world->error == "no display with an accessibility bus") {
    std::fprintf(stderr, "desktop_remote_bench: %s\n", world->error.c_str());
    delete world;
    return 77;
  }
  // After the run: each desktop case's mean over its baseline's, and the same of the medians.
  bench_common::MedianRatioReporter reporter(
      {{"DesktopKeystroke", "EchoKeystroke"},
       {"DesktopShowHide", "EchoShowHide"},
       {"DesktopEditHookRoundTrip", "EchoEditHookRoundTrip"},
       {"DesktopEditHookBurst", "EchoEditHookBurst"},
       {"DesktopPromptHookRoundTrip", "EchoPromptHookRoundTrip"}});
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  delete world;
  return 0;
}
