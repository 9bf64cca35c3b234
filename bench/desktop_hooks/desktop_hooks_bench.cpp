// The keystroke's way into the desktop: an edit-buffer hook written to remote.sock until the
// window events it causes are on the UI loop's queue, against the remote.sock round trip
// alone, in the same run.
//
//   RemoteRoundTrip   baseline: an edit-buffer hook with a nonce that a do-nothing handler
//                     answers at once; the client reads the response frame
//   HookToWindowEvent the same hook into the desktop's handler with one window subscribed to
//                     edit-buffer notifications: stores the session's buffer, encodes the
//                     notification and posts Emit, the platform event and Show; the
//                     benchmark thread plays the UI loop, woken by the proxy as the main
//                     loop is, and stops the clock when Show is there
//
// After the runs it prints the ratio of the medians (HookToWindowEvent / RemoteRoundTrip).
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include "../common/ratio_reporter.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "jov_desktop/remote_ipc.hpp"
#include "jov_proto/frame.hpp"
#include "jov_proto/proto/remote.hpp"
#include "jov_remote_ipc/remote.hpp"
#include "platform_async/runtime.hpp"

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
namespace proto = jov_proto::proto;
using namespace std::chrono_literals;

constexpr auto kTimeout = 5s;

bool write_all(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// The wrapper's end: blocking, whole frames.
class Client {
 public:
  explicit Client(const fs::path& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    auto deadline = std::chrono::steady_clock::now() + kTimeout;
    for (;;) {
      fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (::connect(fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) break;
      ::close(fd_);
      fd_ = -1;
      if (std::chrono::steady_clock::now() > deadline) return;
      std::this_thread::sleep_for(1ms);
    }
    timeval tv{.tv_sec = 5, .tv_usec = 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  ~Client() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool connected() const { return fd_ >= 0; }
  bool write(const jov_proto::SharedBytes& frame) const { return write_all(fd_, frame.data(), frame.size()); }

  // The next packet that is not a ping.
  std::optional<jov_remote_ipc::Clientbound> read() {
    for (;;) {
      jov_proto::FrameCursor cursor{std::span<const std::uint8_t>(buf_.data(), len_)};
      auto parsed = jov_proto::JovMessage::parse(cursor);
      if (parsed) {
        std::size_t used = parsed->first;
        auto decoded = std::move(parsed->second).decode<jov_remote_ipc::Clientbound>();
        std::memmove(buf_.data(), buf_.data() + used, len_ - used);
        len_ -= used;
        if (!decoded) return std::nullopt;
        if (decoded->packet &&
            std::holds_alternative<proto::remote::clientbound::Packet::Ping>(decoded->packet->value)) {
          continue;
        }
        return std::move(*decoded);
      }
      if (parsed.error().kind() != jov_proto::JovMessageParseError::Kind::Incomplete) return std::nullopt;
      if (len_ == buf_.size()) buf_.resize(buf_.size() * 2);
      ssize_t n = ::read(fd_, buf_.data() + len_, buf_.size() - len_);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return std::nullopt;
      len_ += static_cast<std::size_t>(n);
    }
  }

  bool handshake(const char* id) {
    proto::remote::Hostbound hello;
    hello.packet = proto::remote::hostbound::Packet::Handshake{{.id = id, .secret = "bench", .parent_id = std::nullopt}};
    auto frame = jov_proto::encode_jov_protobuf(hello);
    if (!frame || !write(*frame)) return false;
    auto answer = read();
    return answer && answer->packet &&
           std::holds_alternative<proto::remote::clientbound::Packet::HandshakeResponse>(answer->packet->value);
  }

 private:
  int fd_ = -1;
  std::vector<std::uint8_t> buf_ = std::vector<std::uint8_t>(4096);
  std::size_t len_ = 0;
};

jov_proto::SharedBytes hook_frame(bool with_nonce) {
  proto::local::EditBufferHook hook;
  hook.context = proto::jov_common::ShellContext{};
  hook.context->pid = 48213;
  hook.context->process_name = "zsh";
  hook.context->current_working_directory = "/home/sam/src/orvane/desktop";
  hook.context->hostname = "build-host.internal";
  hook.context->terminal = "kitty";
  hook.text = "git commit -m 'Terminal: keep the cursor where it was'";
  hook.cursor = 14;
  proto::remote::hostbound::Request request;
  if (with_nonce) request.nonce = 42;
  request.request = proto::remote::hostbound::request::Request::EditBuffer{std::move(hook)};
  proto::remote::Hostbound packet;
  packet.packet = proto::remote::hostbound::Packet::Request{std::move(request)};
  auto frame = jov_proto::encode_jov_protobuf(packet);
  if (!frame) std::abort();
  return std::move(*frame);
}

// Answers every edit-buffer hook at once, doing nothing else: the round trip alone.
class AnsweringHandler final : public jov_remote_ipc::RemoteHookHandler {
 public:
  std::shared_ptr<RemoteHookHandler> clone() const override { return std::make_shared<AnsweringHandler>(); }
  asio::awaitable<jov_remote_ipc::HookResult> edit_buffer(const jov_remote_ipc::SessionId&,
                                                          std::shared_ptr<jov_remote_ipc::JovtermState>,
                                                          const proto::local::EditBufferHook&) override {
    co_return jov_remote_ipc::HookResult{jov_remote_ipc::HookResponse{jov_remote_ipc::HookResponse::Empty{}}};
  }
  asio::awaitable<jov_remote_ipc::HookResult> prompt(const jov_remote_ipc::SessionId&,
                                                     std::shared_ptr<jov_remote_ipc::JovtermState>,
                                                     const proto::local::PromptHook&) override {
    co_return jov_remote_ipc::HookResult{std::nullopt};
  }
  asio::awaitable<jov_remote_ipc::HookResult> pre_exec(const jov_remote_ipc::SessionId&,
                                                       std::shared_ptr<jov_remote_ipc::JovtermState>,
                                                       const proto::local::PreExecHook&) override {
    co_return jov_remote_ipc::HookResult{std::nullopt};
  }
  asio::awaitable<jov_remote_ipc::HookResult> post_exec(const jov_remote_ipc::SessionId&,
                                                        std::shared_ptr<jov_remote_ipc::JovtermState>,
                                                        const proto::local::PostExecHook&) override {
    co_return jov_remote_ipc::HookResult{std::nullopt};
  }
  asio::awaitable<jov_remote_ipc::HookResult> intercepted_key(const jov_remote_ipc::SessionId&,
                                                              std::shared_ptr<jov_remote_ipc::JovtermState>,
                                                              const proto::local::InterceptedKeyHook&) override {
    co_return jov_remote_ipc::HookResult{std::nullopt};
  }
};

// Wakes the thread that plays the UI loop, as the main loop's wake-up does.
class CvWaker final : public platform_windowing::Waker {
 public:
  void wake() override {
    std::lock_guard lock(mutex_);
    woken_ = true;
    cv_.notify_one();
  }
  bool wait() {
    std::unique_lock lock(mutex_);
    bool ok = cv_.wait_for(lock, kTimeout, [&] { return woken_; });
    woken_ = false;
    return ok;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool woken_ = false;
};

struct Fixture {
  fs::path dir;
  std::shared_ptr<CvWaker> waker = std::make_shared<CvWaker>();
  std::shared_ptr<platform_windowing::detail::UserQueue<jov_desktop::event::Event>> queue =
      std::make_shared<platform_windowing::detail::UserQueue<jov_desktop::event::Event>>(waker);
  std::optional<platform_async::Runtime> runtime;
  std::optional<Client> baseline, desktop;
  jov_proto::SharedBytes answered = hook_frame(true);
  jov_proto::SharedBytes unanswered = hook_frame(false);
  std::string error;

  Fixture() {
    std::string pattern = (fs::temp_directory_path() / "desktop_hooks_bench.XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    dir = pattern;
    runtime.emplace();
    auto notifications = std::make_shared<jov_desktop::webview::notification::WebviewNotificationsState>();
    (void)notifications->subscribe(jov_desktop::webview::window_id::AUTOCOMPLETE_ID, 7,
                                   proto::jov::NOTIFICATION_TYPE_NOTIFY_ON_EDITBUFFFER_CHANGE);
    runtime->spawn(jov_remote_ipc::start_remote_ipc(dir / "a" / "remote.sock",
                                                    std::make_shared<jov_remote_ipc::JovtermState>(),
                                                    std::make_shared<AnsweringHandler>()));
    runtime->spawn(jov_remote_ipc::start_remote_ipc(
        dir / "b" / "remote.sock", std::make_shared<jov_remote_ipc::JovtermState>(),
        jov_desktop::remote_ipc::make_remote_hook(notifications, jov_desktop::EventLoopProxy(queue))));
    baseline.emplace(dir / "a" / "remote.sock");
    desktop.emplace(dir / "b" / "remote.sock");
    if (!baseline->connected() || !desktop->connected()) error = "could not connect";
    else if (!baseline->handshake("a") || !desktop->handshake("b")) error = "handshake failed";
  }
  ~Fixture() {
    baseline.reset();
    desktop.reset();
    runtime.reset();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

Fixture* fixture(benchmark::State& state) {
  static Fixture f;
  if (!f.error.empty()) {
    state.SkipWithError(f.error.c_str());
    return nullptr;
  }
  return &f;
}

void RemoteRoundTrip(benchmark::State& state) {
  Fixture* f = fixture(state);
  if (!f) return;
  for (auto _ : state) {
    if (!f->baseline->write(f->answered) || !f->baseline->read()) {
      state.SkipWithError("no hook response");
      break;
    }
  }
}
BENCHMARK(RemoteRoundTrip)->UseRealTime();

void HookToWindowEvent(benchmark::State& state) {
  Fixture* f = fixture(state);
  if (!f) return;
  for (auto _ : state) {
    if (!f->desktop->write(f->unanswered)) {
      state.SkipWithError("write failed");
      break;
    }
    bool shown = false;
    while (!shown) {
      while (auto e = f->queue->pop()) {
        auto* to = std::get_if<jov_desktop::event::WindowEventTo>(&e->value);
        if (to && to->window_event.is<jov_desktop::event::window_event::Show>()) shown = true;
      }
      if (!shown && !f->waker->wait()) {
        state.SkipWithError("no window event");
        return;
      }
    }
  }
}
BENCHMARK(HookToWindowEvent)->UseRealTime();

// Prints the ratio of the two benchmarks' real times after the usual report.
class RatioReporter : public bench_common::TimeReporter {
 public:
  RatioReporter() : TimeReporter(Key::function, Clock::real) {}
  void Finalize() override {
    ConsoleReporter::Finalize();
    auto base = times().find("RemoteRoundTrip");
    auto ours = times().find("HookToWindowEvent");
    if (base != times().end() && ours != times().end() && base->second > 0) {
      std::printf("HookToWindowEvent / RemoteRoundTrip = %.2f\n", ours->second / base->second);
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
