// The keystroke's way through the desktop, against the remote.sock round trip alone, in the
// same run:
//
//   RemoteRoundTrip       baseline: an edit-buffer hook with a nonce that a do-nothing
//                         handler answers at once; the wrapper reads the response frame
//   HookToWindowEvent     the same hook into the desktop's handler with one window
//                         subscribed to edit-buffer notifications: stores the session's
//                         buffer, encodes the notification and posts Emit, the platform event
//                         and Show; the benchmark thread plays the UI loop, woken by the
//                         proxy as the main loop is, and stops the clock when Show is there
//   HookToInsertTextFrame the whole road of a keystroke: the hook in, the notification to
//                         the subscribed window, whose page (played by the benchmark thread:
//                         it decodes the notification and posts the insert-text request for
//                         the session that sent it, as base64 text) is answered by the web
//                         API, which puts the insertion on the session's command queue; the
//                         clock stops when the wrapper has read the insert-text request frame
//
// After the runs it prints the ratios of the medians to RemoteRoundTrip.
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <optional>

#include "../common/ratio_reporter.hpp"
#include "../common/remote_socket.hpp"
#include "base_encoding/base64.hpp"
#include "jov_desktop/remote_ipc.hpp"
#include "jov_desktop/request.hpp"
#include "jov_desktop/webview/manager.hpp"
#include "jov_desktop_api/handler.hpp"
#include "jov_proto/frame.hpp"
#include "jov_proto/proto/remote.hpp"
#include "jov_remote_ipc/remote.hpp"
#include "platform_async/runtime.hpp"

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
namespace proto = jov_proto::proto;
using namespace std::chrono_literals;

constexpr auto kTimeout = bench_common::kSocketTimeout;
using Client = bench_common::RemoteClient;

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
  return bench_common::frame_of(packet);
}

// Answers every edit-buffer hook at once, doing nothing else: the round trip alone.
class AnsweringHandler final : public bench_common::EditBufferOnlyHandler {
 public:
  std::shared_ptr<RemoteHookHandler> clone() const override {
    return std::make_shared<AnsweringHandler>();
  }
  asio::awaitable<jov_remote_ipc::HookResult> edit_buffer(
      const jov_remote_ipc::SessionId&, std::shared_ptr<jov_remote_ipc::JovtermState>,
      const proto::local::EditBufferHook&) override {
    co_return jov_remote_ipc::HookResult{
        jov_remote_ipc::HookResponse{jov_remote_ipc::HookResponse::Empty{}}};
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

// The page's answer to an edit-buffer notification, as the keystroke page gives it: the
// base64 text of an insert-text request with `id` for the session that sent the
// notification; nothing for any other message (such as the answers to earlier requests).
std::optional<std::string> page_answer(const std::string& payload, std::int64_t id) {
  namespace jov = proto::jov;
  auto bytes = base_encoding::base64::decode(payload);
  if (!bytes) return std::nullopt;
  auto message = jov::ServerOriginatedMessage::decode(*bytes);
  if (!message || !message->submessage) return std::nullopt;
  using Submessage = jov::server_originated_message::Submessage;
  auto* notification = std::get_if<Submessage::Notification>(&message->submessage->value);
  if (!notification || !notification->value.type) return std::nullopt;
  using Type = jov::notification::Type;
  auto* changed = std::get_if<Type::EditBufferNotification>(&notification->value.type->value);
  if (!changed || !changed->value.session_id) return std::nullopt;
  jov::InsertTextRequest insert;
  insert.terminal_session_id = changed->value.session_id;
  insert.type = jov::insert_text_request::Type{jov::insert_text_request::Type::Text{"ok"}};
  jov::ClientOriginatedMessage request;
  request.id = id;
  request.submessage = jov::client_originated_message::Submessage{
      jov::client_originated_message::Submessage::InsertTextRequest{std::move(insert)}};
  return base_encoding::base64::encode(request.encode_to_vec());
}

struct Fixture {
  fs::path dir;
  std::shared_ptr<CvWaker> waker = std::make_shared<CvWaker>();
  std::shared_ptr<platform_windowing::detail::UserQueue<jov_desktop::event::Event>> queue =
      std::make_shared<platform_windowing::detail::UserQueue<jov_desktop::event::Event>>(waker);
  std::shared_ptr<jov_remote_ipc::JovtermState> sessions =
      std::make_shared<jov_remote_ipc::JovtermState>();
  std::shared_ptr<jov_desktop::webview::notification::WebviewNotificationsState> notifications =
      std::make_shared<jov_desktop::webview::notification::WebviewNotificationsState>();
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
    (void)notifications->subscribe(jov_desktop::webview::window_id::AUTOCOMPLETE_ID, 7,
                                   proto::jov::NOTIFICATION_TYPE_NOTIFY_ON_EDITBUFFFER_CHANGE);
    runtime->spawn(jov_remote_ipc::start_remote_ipc(
        dir / "a" / "remote.sock", std::make_shared<jov_remote_ipc::JovtermState>(),
        std::make_shared<AnsweringHandler>()));
    runtime->spawn(
        jov_remote_ipc::start_remote_ipc(dir / "b" / "remote.sock", sessions,
                                         jov_desktop::remote_ipc::make_remote_hook(
                                             notifications, jov_desktop::EventLoopProxy(queue))));
    baseline.emplace(dir / "a" / "remote.sock");
    desktop.emplace(dir / "b" / "remote.sock");
    if (!baseline->connected() || !desktop->connected())
      error = "could not connect";
    else if (!baseline->handshake("a") || !desktop->handshake("b"))
      error = "handshake failed";
  }
  ~Fixture() {
    baseline.reset();
    desktop.reset();
    runtime.reset();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  // What a request of the autocomplete window may reach.
  jov_desktop::request::ApiContext api_context() const {
    return {
        jov_desktop::webview::window_id::AUTOCOMPLETE_ID,     sessions,
        std::make_shared<jov_desktop::InterceptState>(),      notifications,
        std::make_shared<jov_desktop_api::kv::DashKVStore>(), jov_desktop::EventLoopProxy(queue)};
  }

  // Plays the UI loop until `done` accepts an event; false when nothing comes in time.
  template <class Done>
  bool run_ui_until(Done done) {
    for (;;) {
      while (auto e = queue->pop()) {
        if (done(*e)) return true;
      }
      if (!waker->wait()) return false;
    }
  }

  // The UI loop's own leftovers (events after the one a benchmark waited for, web API
  // answers), taken off without waiting.
  void drain() {
    while (queue->pop()) {
    }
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
    if (!f->baseline->write(f->answered) || !f->baseline->read_skipping_pings()) {
      state.SkipWithError("no hook response");
      break;
    }
  }
}
BENCHMARK(RemoteRoundTrip)->UseRealTime();

void HookToWindowEvent(benchmark::State& state) {
  Fixture* f = fixture(state);
  if (!f) return;
  f->drain();
  for (auto _ : state) {
    if (!f->desktop->write(f->unanswered)) {
      state.SkipWithError("write failed");
      break;
    }
    bool shown = f->run_ui_until([](const jov_desktop::event::Event& e) {
      auto* to = std::get_if<jov_desktop::event::WindowEventTo>(&e.value);
      return to && to->window_event.is<jov_desktop::event::window_event::Show>();
    });
    if (!shown) {
      state.SkipWithError("no window event");
      break;
    }
  }
}
BENCHMARK(HookToWindowEvent)->UseRealTime();

void HookToInsertTextFrame(benchmark::State& state) {
  Fixture* f = fixture(state);
  if (!f) return;
  std::int64_t next_id = 1;
  for (auto _ : state) {
    f->drain();
    if (!f->desktop->write(f->unanswered)) {
      state.SkipWithError("write failed");
      break;
    }
    // The page gets the notification and posts its request; the UI routine decodes it and
    // hands it to a request task, as it does for every message a page posts.
    bool posted = f->run_ui_until([&](const jov_desktop::event::Event& e) {
      auto* to = std::get_if<jov_desktop::event::WindowEventTo>(&e.value);
      auto* emit = to ? std::get_if<jov_desktop::event::window_event::Emit>(&to->window_event.value)
                      : nullptr;
      auto text = emit ? page_answer(emit->payload, next_id) : std::nullopt;
      if (!text) return false;
      ++next_id;
      f->runtime->spawn(jov_desktop::request::api_request(
          f->api_context(), jov_desktop_api::handler::request_from_b64(*text)));
      return true;
    });
    if (!posted) {
      state.SkipWithError("no edit-buffer notification");
      break;
    }
    std::optional<jov_remote_ipc::Clientbound> packet;
    bool inserted = false;
    while (!inserted && (packet = f->desktop->read_skipping_pings()) && packet->packet) {
      auto* request =
          std::get_if<proto::remote::clientbound::Packet::Request>(&packet->packet->value);
      inserted = request && request->value.request &&
                 std::holds_alternative<proto::remote::clientbound::request::Request::InsertText>(
                     request->value.request->value);
    }
    if (!inserted) {
      state.SkipWithError("no insert-text request frame");
      break;
    }
  }
}
BENCHMARK(HookToInsertTextFrame)->UseRealTime();

// Prints the ratios of the benchmarks' real times to the round trip's after the usual report.
class RatioReporter : public bench_common::TimeReporter {
 public:
  RatioReporter() : TimeReporter(Key::function, Clock::real) {}
  void Finalize() override {
    ConsoleReporter::Finalize();
    auto base = times().find("RemoteRoundTrip");
    if (base == times().end() || base->second <= 0) return;
    for (const char* name : {"HookToWindowEvent", "HookToInsertTextFrame"}) {
      auto ours = times().find(name);
      if (ours != times().end())
        std::printf("%s / RemoteRoundTrip = %.2f\n", name, ours->second / base->second);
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
