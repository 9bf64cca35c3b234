// The remote hook server (remote.sock) over a real Unix socket, against a plain blocking
// Unix-socket server in the same run. The client plays the terminal wrapper: a blocking
// socket that writes and reads whole frames.
//
//   EchoRoundTrip        baseline: a thread with blocking read/write echoes a frame the
//                        size of an edit-buffer hook back to the client
//   HookRoundTrip        an edit-buffer hook with a nonce; the handler answers, the server
//                        writes the response, the client reads it
//   RunProcessRoundTrip  a run-process command on the session's queue becomes a request;
//                        the client answers it and the benchmark thread gets the reply
//   SinkThroughput       baseline: N hook frames written back to back into a thread that
//                        only reads and counts the bytes
//   HookThroughput       the same N hooks into remote.sock, until the handler has seen all
//   EchoRoundTripConcurrent  baseline: K clients at once, each a thread with a connection of
//                        its own, against an echo server with a blocking thread per connection
//   HookRoundTripConcurrent  the hook round trip from K clients at once, each a thread with
//                        a connection of its own; the server spreads connections over its
//                        workers, so the aggregate rate shows whether they scale
//
// The same round trip as a latency: each probe after a typist's gap of 20 ms, untimed, when
// the caches and predictors have gone cold, as they have for a keystroke. Each case adds one
// layer to the one above it, so the differences say what each layer costs:
//   EchoPacedRoundTrip     baseline: the blocking echo thread
//   RuntimeEchoPacedRoundTrip  an echo task on the runtime (a wait for readability, a read
//                        and a write on one of its workers): what any task pays to be woken
//   HookPacedRoundTrip     the hook server: framing, decoding, the session, the handler's
//                        answer, encoding
// Counter p50_us gives each probe's median; after the runs, each paced case over the layer
// below it is printed, mean and median. --paced=N sets the iterations of each paced case
// (default 200: each takes a gap); for one processor, --pin=5,5 (see main).
#include <benchmark/benchmark.h>
#include <pthread.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <base_error/result.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../common/paced.hpp"
#include "../common/remote_socket.hpp"
#include "jov_proto/frame.hpp"
#include "jov_proto/proto/remote.hpp"
#include "jov_remote_ipc/jovterm.hpp"
#include "jov_remote_ipc/remote.hpp"
#include "platform_async/runtime.hpp"

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
namespace proto = jov_proto::proto;
using jov_remote_ipc::Clientbound;
using proto::remote::Hostbound;
using namespace std::chrono_literals;

constexpr auto kTimeout = bench_common::kSocketTimeout;
constexpr int kThroughputHooks = 256;
// The handler answers edit-buffer hooks carrying this history number and only counts the rest.
constexpr std::int64_t kAnswerHistno = 7;
// The session id every benchmark connection announces.
constexpr const char* kSessionId = "6f1c2a4e-93b7-4d2e-8a51-0c7e9b3f2d10";

using bench_common::address_of;
using bench_common::frame_of;
using bench_common::read_exact;
using bench_common::write_all;
using Client = bench_common::RemoteClient;

// A listening socket at `path`; the benchmark cannot go on without it.
int listen_at(const fs::path& path, int backlog) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_un addr = address_of(path);
  if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(fd, backlog) != 0) {
    std::abort();
  }
  return fd;
}

// Counts what a server has taken in and wakes the benchmark thread once a target is reached.
class Progress {
 public:
  void add(std::uint64_t n) {
    const auto now = count_.fetch_add(n, std::memory_order_acq_rel) + n;
    if (now >= target_.load(std::memory_order_acquire)) {
      std::lock_guard lock(mutex_);
      cv_.notify_all();
    }
  }
  std::uint64_t count() const { return count_.load(std::memory_order_acquire); }
  void set_target(std::uint64_t target) { target_.store(target, std::memory_order_release); }
  bool wait_for_target(std::uint64_t target) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, kTimeout, [&] { return count() >= target; });
  }

 private:
  std::atomic<std::uint64_t> count_{0};
  std::atomic<std::uint64_t> target_{UINT64_MAX};
  std::mutex mutex_;
  std::condition_variable cv_;
};

// The baseline server: one thread, blocking accept, then blocking read and write on one
// connection at a time. Echoes what it reads, or only counts it.
class PlainServer {
 public:
  enum class Mode { Echo, Sink };

  PlainServer(const fs::path& path, Mode mode) : mode_(mode) {
    listener_ = listen_at(path, 16);
    thread_ = std::thread([this] { run(); });
  }
  ~PlainServer() {
    stop_.store(true);
    ::shutdown(listener_, SHUT_RDWR);  // wakes the blocking accept
    thread_.join();
    ::close(listener_);
  }

  Progress& progress() { return progress_; }

 private:
  void run() {
    std::vector<std::uint8_t> buf(64 * 1024);
    while (!stop_.load()) {
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EINTR) continue;
        return;
      }
      timeval tv{.tv_sec = 0, .tv_usec = 200'000};  // so that a stop is noticed
      ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      while (!stop_.load()) {
        const ssize_t n = ::read(fd, buf.data(), buf.size());
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        if (n <= 0) break;
        if (mode_ == Mode::Echo) {
          if (!write_all(fd, buf.data(), static_cast<std::size_t>(n))) break;
        } else {
          progress_.add(static_cast<std::uint64_t>(n));
        }
      }
      ::close(fd);
    }
  }

  Mode mode_;
  int listener_ = -1;
  std::atomic<bool> stop_{false};
  Progress progress_;
  std::thread thread_;
};

// The baseline for many connections at once: a blocking accept loop that hands each
// connection to a thread of its own, which echoes with blocking read and write.
class ThreadedEchoServer {
 public:
  explicit ThreadedEchoServer(const fs::path& path) {
    listener_ = listen_at(path, 64);
    acceptor_ = std::thread([this] { accept_loop(); });
  }
  ~ThreadedEchoServer() {
    stop_.store(true);
    ::shutdown(listener_, SHUT_RDWR);  // wakes the blocking accept
    acceptor_.join();
    // Only the acceptor adds connection threads, and it has ended.
    for (auto& t : connections_) t.join();
    ::close(listener_);
  }
  ThreadedEchoServer(const ThreadedEchoServer&) = delete;
  ThreadedEchoServer& operator=(const ThreadedEchoServer&) = delete;

 private:
  void accept_loop() {
    while (!stop_.load()) {
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EINTR) continue;
        return;
      }
      connections_.emplace_back([this, fd] { echo(fd); });
    }
  }

  void echo(int fd) {
    timeval tv{.tv_sec = 0, .tv_usec = 200'000};  // so that a stop is noticed
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::vector<std::uint8_t> buf(64 * 1024);
    while (!stop_.load()) {
      const ssize_t n = ::read(fd, buf.data(), buf.size());
      if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
      if (n <= 0) break;
      if (!write_all(fd, buf.data(), static_cast<std::size_t>(n))) break;
    }
    ::close(fd);
  }

  int listener_ = -1;
  std::atomic<bool> stop_{false};
  std::thread acceptor_;
  std::vector<std::thread> connections_;
};

// A shell context as a terminal wrapper sends it with every hook.
proto::jov_common::ShellContext shell_context() {
  proto::jov_common::ShellContext c;
  c.pid = 48213;
  c.ttys = "/dev/ttys004";
  c.process_name = "zsh";
  c.current_working_directory = "/home/sam/src/orvane/desktop";
  c.session_id = "0B7E4D1A-6C2F-4E88-9A1B-3F5D7C9E2A41";
  c.terminal = "kitty";
  c.hostname = "build-host.internal";
  c.shell_path = "/usr/bin/zsh";
  const char* env[][2] = {
      {"HOME", "/home/sam"},
      {"USER", "sam"},
      {"SHELL", "/usr/bin/zsh"},
      {"PATH", "/home/sam/.local/bin:/usr/local/bin:/usr/bin:/bin:/usr/local/games:/usr/games"},
      {"LANG", "en_US.UTF-8"},
      {"TERM", "xterm-kitty"},
      {"PWD", "/home/sam/src/orvane/desktop"},
      {"OLDPWD", "/home/sam/src/orvane"},
      {"EDITOR", "nvim"},
      {"LOGNAME", "sam"},
      {"XDG_RUNTIME_DIR", "/run/user/1000"},
      {"VIRTUAL_ENV", "/home/sam/src/orvane/desktop/.venv"}};
  for (const auto& [key, value] : env) {
    c.environment_variables.push_back({.key = key, .value = value});
  }
  c.vudevudi_version = "1.4.2";
  c.preexec = false;
  c.osc_lock = false;
  return c;
}

Hostbound edit_buffer_hook(std::int64_t histno) {
  proto::local::EditBufferHook hook;
  hook.context = shell_context();
  hook.text = "git commit -m 'Terminal: keep the cursor where it was'";
  hook.cursor = 14;
  hook.histno = histno;
  proto::remote::hostbound::Request request;
  request.nonce = 42;
  request.request = proto::remote::hostbound::request::Request::EditBuffer{std::move(hook)};
  Hostbound packet;
  packet.packet = proto::remote::hostbound::Packet::Request{std::move(request)};
  return packet;
}

// Hooks cost nothing: the edit-buffer hook either answers at once or only counts.
class BenchHandler final : public bench_common::EditBufferOnlyHandler {
 public:
  explicit BenchHandler(std::shared_ptr<Progress> counted) : counted_(std::move(counted)) {}
  std::shared_ptr<RemoteHookHandler> clone() const override {
    return std::make_shared<BenchHandler>(counted_);
  }

  asio::awaitable<jov_remote_ipc::HookResult> edit_buffer(
      const jov_remote_ipc::SessionId&, std::shared_ptr<jov_remote_ipc::JovtermState>,
      const proto::local::EditBufferHook& hook) override {
    if (hook.histno == kAnswerHistno) {
      co_return jov_remote_ipc::HookResult{
          jov_remote_ipc::HookResponse{jov_remote_ipc::HookResponse::Empty{}}};
    }
    counted_->add(1);
    co_return jov_remote_ipc::HookResult{std::nullopt};
  }

 private:
  std::shared_ptr<Progress> counted_;
};

// A run-process reply handed from a runtime worker to the benchmark thread.
struct ReplySlot {
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;
  std::optional<jov_remote_ipc::ResponseValue> value;

  std::optional<jov_remote_ipc::ResponseValue> wait() {
    std::unique_lock lock(mutex);
    if (!cv.wait_for(lock, kTimeout, [&] { return done; })) return std::nullopt;
    return std::move(value);
  }
};

// With --benchmark_repetitions, round trips report their fastest repetition beside the
// median: on a shared machine the minimum is the figure least disturbed by others.
double minimum(const std::vector<double>& v) {
  return v.empty() ? 0 : *std::min_element(v.begin(), v.end());
}

// The most clients any concurrent benchmark runs at once.
constexpr int kMaxConcurrentClients = 64;

// Connections for the concurrent benchmarks, one per client thread, made and greeted before
// any of them is timed.
struct ConcurrentClients {
  std::optional<ThreadedEchoServer> echo;
  std::vector<std::unique_ptr<Client>> echo_clients;
  std::vector<std::unique_ptr<Client>> hook_clients;
  std::string error;

  explicit ConcurrentClients(const fs::path& dir) {
    echo.emplace(dir / "echo-threaded.sock");
    for (int i = 0; i < kMaxConcurrentClients; ++i) {
      echo_clients.push_back(std::make_unique<Client>(dir / "echo-threaded.sock"));
      hook_clients.push_back(std::make_unique<Client>(dir / "remote" / "remote.sock"));
      if (!echo_clients.back()->connected() || !hook_clients.back()->connected()) {
        error = "could not connect";
        return;
      }
      if (!hook_clients.back()->handshake(kSessionId)) {
        error = "handshake failed";
        return;
      }
    }
  }
  ~ConcurrentClients() {
    // Clients close first, so that the echo threads see the end of their streams at once.
    echo_clients.clear();
    hook_clients.clear();
    echo.reset();
  }
};

struct Fixture {
  fs::path dir;
  std::optional<PlainServer> echo;
  std::optional<PlainServer> sink;
  std::shared_ptr<Progress> hooks_seen = std::make_shared<Progress>();
  std::shared_ptr<jov_remote_ipc::JovtermState> state =
      std::make_shared<jov_remote_ipc::JovtermState>();
  std::optional<platform_async::Runtime> runtime;
  std::optional<
      platform_async::JoinHandle<base_error::Result<void, jov_remote_ipc::RemoteIpcError>>>
      server;
  std::optional<Client> echo_client, sink_client, hook_client, throughput_client, command_client;
  // The client's end of a socket pair whose other end an echo task on the runtime holds.
  int runtime_echo_fd = -1;
  std::optional<platform_async::Sender<jov_remote_ipc::JovtermCommand>> commands;
  jov_proto::SharedBytes answered_hook = frame_of(edit_buffer_hook(kAnswerHistno));
  jov_proto::SharedBytes counted_hook = frame_of(edit_buffer_hook(1));
  std::string error;
  // Made on first use, so the benchmarks above run without these connections open.
  std::once_flag concurrent_once;
  std::optional<ConcurrentClients> concurrent;

  Fixture() {
    std::string pattern = (fs::temp_directory_path() / "remote_ipc_bench.XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    dir = pattern;
    echo.emplace(dir / "echo.sock", PlainServer::Mode::Echo);
    sink.emplace(dir / "sink.sock", PlainServer::Mode::Sink);
    runtime.emplace();
    server = runtime->spawn(jov_remote_ipc::start_remote_ipc(
        dir / "remote" / "remote.sock", state, std::make_shared<BenchHandler>(hooks_seen)));

    echo_client.emplace(dir / "echo.sock");
    sink_client.emplace(dir / "sink.sock");
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) std::abort();
    runtime_echo_fd = pair[0];
    bench_common::set_timeouts(runtime_echo_fd);
    auto echo_task =
        runtime->spawn(runtime_echo(runtime->executor(), pair[1]));  // runs on, detached
    hook_client.emplace(dir / "remote" / "remote.sock");
    throughput_client.emplace(dir / "remote" / "remote.sock");
    command_client.emplace(dir / "remote" / "remote.sock");
    for (auto* c :
         {&echo_client, &sink_client, &hook_client, &throughput_client, &command_client}) {
      if (!(*c)->connected()) error = "could not connect";
    }
    if (!error.empty()) return;
    if (!hook_client->handshake(kSessionId) || !throughput_client->handshake(kSessionId)) {
      error = "handshake failed";
      return;
    }
    // The session registered last is the most recent one: the command client's.
    if (!command_client->handshake(kSessionId)) {
      error = "handshake failed";
      return;
    }
    commands = state->with_most_recent([](jov_remote_ipc::JovtermSession& s) { return s.sender; });
    if (!commands) error = "no session for commands";
  }

  // Echoes what it reads on `fd` until the peer closes it.
  static asio::awaitable<void> runtime_echo(asio::any_io_executor ex, int fd) {
    asio::local::stream_protocol::socket socket(ex, asio::local::stream_protocol(), fd);
    std::vector<std::uint8_t> buf(64 * 1024);
    for (;;) {
      auto [ec, n] =
          co_await socket.async_read_some(asio::buffer(buf), asio::as_tuple(asio::use_awaitable));
      if (ec) co_return;
      auto [wec, written] = co_await asio::async_write(socket, asio::buffer(buf.data(), n),
                                                       asio::as_tuple(asio::use_awaitable));
      if (wec) co_return;
    }
  }

  ~Fixture() {
    if (runtime_echo_fd >= 0) ::close(runtime_echo_fd);
    concurrent.reset();
    commands.reset();
    echo_client.reset();
    sink_client.reset();
    hook_client.reset();
    throughput_client.reset();
    command_client.reset();
    echo.reset();
    sink.reset();
    runtime.reset();  // ends the listener and whatever connection task is left
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

std::optional<Fixture>& fixture_slot() {
  static std::optional<Fixture> slot;
  return slot;
}

Fixture* fixture(benchmark::State& state) {
  auto& slot = fixture_slot();
  // Benchmarks with client threads call this from each of them at once.
  static std::once_flag once;
  std::call_once(once, [&] { slot.emplace(); });
  if (!slot->error.empty()) {
    state.SkipWithError(slot->error.c_str());
    return nullptr;
  }
  return &*slot;
}

// The answered hook's frame echoed back whole on `fd`.
bool echoed(int fd, const jov_proto::SharedBytes& frame, std::vector<std::uint8_t>& back) {
  back.resize(frame.size());
  return write_all(fd, frame.data(), frame.size()) && read_exact(fd, back.data(), back.size());
}

// The answered hook to the hook server, until its response.
bool answered(Client& client, const jov_proto::SharedBytes& frame) {
  if (!client.write(frame)) return false;
  auto answer = client.read_skipping_pings();
  const auto* r =
      answer && answer->packet
          ? std::get_if<proto::remote::clientbound::Packet::Response>(&answer->packet->value)
          : nullptr;
  return r && r->value.nonce == 42u;
}

void EchoRoundTrip(benchmark::State& state) {
  Fixture* f = fixture(state);
  if (!f) return;
  const auto& frame = f->answered_hook;
  std::vector<std::uint8_t> back(frame.size());
  for (auto _ : state) {
    if (!f->echo_client->write(frame) ||
        !read_exact(f->echo_client->fd(), back.data(), back.size())) {
      state.SkipWithError("echo failed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * frame.size()));
}
BENCHMARK(EchoRoundTrip)->UseRealTime()->ComputeStatistics("min", minimum);

void HookRoundTrip(benchmark::State& state) {
  Fixture* f = fixture(state);
  if (!f) return;
  const auto& frame = f->answered_hook;
  for (auto _ : state) {
    if (!answered(*f->hook_client, frame)) {
      state.SkipWithError("no hook response");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * frame.size()));
}
BENCHMARK(HookRoundTrip)->UseRealTime()->ComputeStatistics("min", minimum);

void EchoPacedRoundTrip(benchmark::State& state) {
  Fixture* f = fixture(state);
  if (!f) return;
  std::vector<std::uint8_t> back;
  bench_common::Paced{}(
      state, [&] { return echoed(f->echo_client->fd(), f->answered_hook, back); },
      bench_common::settled, "echo failed");
}

void RuntimeEchoPacedRoundTrip(benchmark::State& state) {
  Fixture* f = fixture(state);
  if (!f) return;
  std::vector<std::uint8_t> back;
  bench_common::Paced{}(
      state, [&] { return echoed(f->runtime_echo_fd, f->answered_hook, back); },
      bench_common::settled, "echo failed");
}

void HookPacedRoundTrip(benchmark::State& state) {
  Fixture* f = fixture(state);
  if (!f) return;
  bench_common::Paced{}(
      state, [&] { return answered(*f->hook_client, f->answered_hook); }, bench_common::settled,
      "no hook response");
}

void RunProcessRoundTrip(benchmark::State& state) {
  Fixture* f = fixture(state);
  if (!f) return;
  auto& client = *f->command_client;
  for (auto _ : state) {
    auto [command, reply] = jov_remote_ipc::JovtermCommand::run_process(
        "/usr/bin/git", {"rev-parse", "--abbrev-ref", "HEAD"}, "/home/sam/src/orvane/desktop", {},
        std::nullopt);
    auto slot = std::make_shared<ReplySlot>();
    reply.async_recv(asio::bind_executor(
        f->runtime->executor(),
        [slot](boost::system::error_code, std::optional<jov_remote_ipc::ResponseValue> v) {
          std::lock_guard lock(slot->mutex);
          slot->value = std::move(v);
          slot->done = true;
          slot->cv.notify_one();
        }));
    if (!f->commands->send(std::move(command))) {
      state.SkipWithError("session gone");
      break;
    }

    auto request = client.read_skipping_pings();
    const auto* r =
        request && request->packet
            ? std::get_if<proto::remote::clientbound::Packet::Request>(&request->packet->value)
            : nullptr;
    if (!r || !r->value.nonce) {
      state.SkipWithError("no run-process request");
      break;
    }
    proto::remote::hostbound::Response response;
    response.nonce = r->value.nonce;
    response.response = proto::remote::hostbound::response::Response::RunProcess{
        {.stdout_ = "main\n", .stderr_ = "", .exit_code = 0}};
    Hostbound answer;
    answer.packet = proto::remote::hostbound::Packet::Response{std::move(response)};
    if (!client.write(answer)) {
      state.SkipWithError("write failed");
      break;
    }
    if (!slot->wait()) {
      state.SkipWithError("no run-process reply");
      break;
    }
  }
}
BENCHMARK(RunProcessRoundTrip)->UseRealTime()->ComputeStatistics("min", minimum);

// N frames written back to back; done when the receiving side has taken in `units` more.
void throughput(benchmark::State& state, Client& client, Progress& progress,
                std::uint64_t units_per_batch) {
  const std::vector<std::uint8_t>& batch = [&]() -> const std::vector<std::uint8_t>& {
    static std::vector<std::uint8_t> bytes;
    if (bytes.empty()) {
      const auto& frame = fixture_slot()->counted_hook;
      for (int i = 0; i < kThroughputHooks; ++i)
        bytes.insert(bytes.end(), frame.data(), frame.data() + frame.size());
    }
    return bytes;
  }();
  std::uint64_t target = progress.count();
  for (auto _ : state) {
    target += units_per_batch;
    progress.set_target(target);
    if (!write_all(client.fd(), batch.data(), batch.size()) || !progress.wait_for_target(target)) {
      state.SkipWithError("batch not taken in");
      break;
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kThroughputHooks));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * batch.size()));
}

void SinkThroughput(benchmark::State& state) {
  Fixture* f = fixture(state);
  if (!f) return;
  throughput(state, *f->sink_client, f->sink->progress(),
             kThroughputHooks * f->counted_hook.size());
}
BENCHMARK(SinkThroughput)->UseRealTime();

void HookThroughput(benchmark::State& state) {
  Fixture* f = fixture(state);
  if (!f) return;
  throughput(state, *f->throughput_client, *f->hooks_seen, kThroughputHooks);
}
BENCHMARK(HookThroughput)->UseRealTime();

// The connections for `state`'s thread; every thread of the run waits until all are made.
ConcurrentClients* concurrent_clients(benchmark::State& state) {
  Fixture* f = fixture(state);
  if (!f) return nullptr;
  std::call_once(f->concurrent_once, [f] { f->concurrent.emplace(f->dir); });
  if (!f->concurrent->error.empty()) {
    state.SkipWithError(f->concurrent->error.c_str());
    return nullptr;
  }
  if (state.threads() > kMaxConcurrentClients) {
    state.SkipWithError("too many client threads");
    return nullptr;
  }
  return &*f->concurrent;
}

// Each thread is one client; items are round trips, summed over the threads, so the rate
// is the aggregate of all clients.
void EchoRoundTripConcurrent(benchmark::State& state) {
  ConcurrentClients* c = concurrent_clients(state);
  if (!c) return;
  Client& client = *c->echo_clients[static_cast<std::size_t>(state.thread_index())];
  const auto& frame = fixture_slot()->answered_hook;
  std::vector<std::uint8_t> back(frame.size());
  for (auto _ : state) {
    if (!client.write(frame) || !read_exact(client.fd(), back.data(), back.size())) {
      state.SkipWithError("echo failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(EchoRoundTripConcurrent)
    ->Threads(1)
    ->Threads(4)
    ->Threads(16)
    ->Threads(kMaxConcurrentClients)
    ->UseRealTime();

void HookRoundTripConcurrent(benchmark::State& state) {
  ConcurrentClients* c = concurrent_clients(state);
  if (!c) return;
  Client& client = *c->hook_clients[static_cast<std::size_t>(state.thread_index())];
  const auto& frame = fixture_slot()->answered_hook;
  for (auto _ : state) {
    if (!answered(client, frame)) {
      state.SkipWithError("no hook response");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(HookRoundTripConcurrent)
    ->Threads(1)
    ->Threads(4)
    ->Threads(16)
    ->Threads(kMaxConcurrentClients)
    ->UseRealTime();

}  // namespace

// --pin=A,B keeps the whole process on processors A and B and the timing thread on A, so
// that a round trip crosses between two fixed processors on both sides of a comparison:
//   remote_ipc_bench --pin=2,3 --benchmark_filter='^(Echo|Hook)RoundTrip/'
//   --benchmark_repetitions=10
// (The concurrent benchmarks want the process unpinned: their client threads inherit the
// timing thread's processor.)
bool apply_pin(int& argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    int a = -1, b = -1;
    if (std::sscanf(argv[i], "--pin=%d,%d", &a, &b) != 2) continue;
    cpu_set_t both;
    CPU_ZERO(&both);
    CPU_SET(a, &both);
    CPU_SET(b, &both);
    cpu_set_t first;
    CPU_ZERO(&first);
    CPU_SET(a, &first);
    if (sched_setaffinity(0, sizeof both, &both) != 0) return false;
    // Threads started from here on (the runtime's workers, the echo server) may use A and B;
    // the main thread, which times the round trips, stays on A.
    if (pthread_setaffinity_np(pthread_self(), sizeof first, &first) != 0) return false;
    for (int j = i; j + 1 < argc; ++j) argv[j] = argv[j + 1];
    --argc;
    return true;
  }
  return true;
}

int main(int argc, char** argv) {
  if (!apply_pin(argc, argv)) {
    std::perror("--pin");
    return 1;
  }
  int paced_iterations = 200;
  bench_common::take_option(argc, argv, "--paced=%d", paced_iterations);
  // 200 paced probes keep a case near four seconds.
  bench_common::register_paced({{"EchoPacedRoundTrip", EchoPacedRoundTrip},
                                {"RuntimeEchoPacedRoundTrip", RuntimeEchoPacedRoundTrip},
                                {"HookPacedRoundTrip", HookPacedRoundTrip}},
                               paced_iterations);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  bench_common::MedianRatioReporter reporter({{"RuntimeEchoPacedRoundTrip", "EchoPacedRoundTrip"},
                                              {"HookPacedRoundTrip", "EchoPacedRoundTrip"},
                                              {"HookPacedRoundTrip", "RuntimeEchoPacedRoundTrip"}});
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  fixture_slot().reset();  // servers and runtime stop before the process ends
  return 0;
}
