// The road of one keystroke, end to end, with the real windows (run under
// tests/gui/with_display.sh): a fake terminal wrapper connects to remote.sock and sends an
// edit-buffer hook; the autocomplete page, subscribed to edit-buffer notifications, receives
// the notification and answers with an insert-text request for that session; the wrapper
// reads the insert-text request frame.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "build_paths.hpp"
#include "fixture.hpp"
#include "jov_proto/frame.hpp"
#include "jov_proto/proto/remote.hpp"
#include "jov_util/directories.hpp"
#include "platform_windowing/gtk.hpp"
#include "test_support/wait.hpp"

namespace jov_desktop {
namespace {

namespace pw = platform_windowing;
namespace proto = jov_proto::proto;
using namespace std::chrono_literals;
using proto::remote::Clientbound;
using proto::remote::Hostbound;

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The terminal wrapper's end of remote.sock: blocking frames, reads bounded by a time-out.
class Wrapper {
 public:
  explicit Wrapper(const std::filesystem::path& socket) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, socket.c_str(), sizeof addr.sun_path - 1);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
    timeval tv{.tv_sec = 30, .tv_usec = 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  ~Wrapper() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool connected() const { return fd_ >= 0; }

  bool send(const Hostbound& message) {
    auto frame = jov_proto::encode_jov_protobuf(message);
    if (!frame) return false;
    auto bytes = frame->span();
    std::size_t off = 0;
    while (off < bytes.size()) {
      ssize_t n = ::write(fd_, bytes.data() + off, bytes.size() - off);
      if (n <= 0) return false;
      off += static_cast<std::size_t>(n);
    }
    return true;
  }

  std::optional<Clientbound> recv() {
    for (;;) {
      jov_proto::FrameCursor cursor{std::span<const std::uint8_t>(buffer_.data(), buffer_.size())};
      if (auto parsed = jov_proto::JovMessage::parse(cursor)) {
        buffer_.erase(buffer_.begin(),
                      buffer_.begin() + static_cast<std::ptrdiff_t>(parsed->first));
        auto decoded = std::move(parsed->second).decode<Clientbound>();
        if (!decoded) return std::nullopt;
        return std::move(*decoded);
      }
      std::uint8_t chunk[4096];
      ssize_t n = ::read(fd_, chunk, sizeof chunk);
      if (n <= 0) return std::nullopt;
      buffer_.insert(buffer_.end(), chunk, chunk + n);
    }
  }

 private:
  int fd_ = -1;
  std::vector<std::uint8_t> buffer_;
};

Hostbound handshake() {
  Hostbound m;
  m.packet = proto::remote::hostbound::Packet::Handshake{
      {.id = "wrapper-session", .secret = "wrapper-secret", .parent_id = std::nullopt}};
  return m;
}

Hostbound edit_buffer_hook(std::string text) {
  proto::local::EditBufferHook hook;
  hook.text = std::move(text);
  hook.cursor = static_cast<std::int64_t>(hook.text.size());
  proto::jov_common::ShellContext context;
  context.pid = 4242;
  context.current_working_directory = "/home/user";
  hook.context = std::move(context);
  proto::remote::hostbound::Request request;
  request.request = proto::remote::hostbound::request::Request::EditBuffer{std::move(hook)};
  Hostbound m;
  m.packet = proto::remote::hostbound::Packet::Request{std::move(request)};
  return m;
}

TEST(KeystrokeRoad, EditBufferHookToPageToInsertTextFrame) {
  auto backend = pw::gtk::make_backend();
  if (!backend) GTEST_SKIP() << "no X display";
  testing::TempHome home;
  platform_async::Runtime runtime;
  auto ctx = jov_os_shim::Context::with(
      jov_os_shim::fs::Fs::fake(
          {{"/usr/share/orvane-yelm/web/dashboard/index.html", "<p>dashboard</p>"},
           {"/usr/share/orvane-yelm/web/autocomplete/index.html",
            read_file(build_paths::kKeystrokePage)}}),
      jov_os_shim::env::Env::fake(),
      jov_os_shim::platform::Platform::fake(jov_os_shim::platform::Os::Linux));
  auto manager = webview::WebviewManager::create(*backend, ctx, true, runtime.executor(), {false});
  ASSERT_TRUE(manager.build_dashboard({std::nullopt, false, false}, true));
  ASSERT_TRUE(manager.build_autocomplete(true));
  auto proxy = manager.event_loop().create_proxy();
  auto socket = jov_util::directories::local_remote_socket_path();
  ASSERT_TRUE(socket);

  std::optional<proto::jovterm::InsertTextRequest> inserted;
  std::string failure;
  std::thread wrapper_thread([&, proxy] {
    // The page's subscription is in place once the desktop holds it.
    auto ready = [&, notifications = manager.notifications_state()] {
      auto window = notifications->window(webview::window_id::AUTOCOMPLETE_ID);
      return window &&
             window->message_id(proto::jov::NOTIFICATION_TYPE_NOTIFY_ON_EDITBUFFFER_CHANGE)
                 .has_value();
    };
    if (!test_support::wait_until(ready, 90s)) failure = "the page did not subscribe";
    std::optional<Wrapper> wrapper;
    if (failure.empty() &&
        !test_support::wait_until([&] { return wrapper.emplace(*socket).connected(); }, 60s)) {
      failure = "remote.sock did not accept";
    }
    if (failure.empty() &&
        (!wrapper->send(handshake()) || !wrapper->send(edit_buffer_hook("git st")))) {
      failure = "the wrapper could not write";
    }
    // Pings come every few seconds, so the read alone would never end.
    const auto give_up = std::chrono::steady_clock::now() + 60s;
    while (failure.empty() && !inserted) {
      auto packet = wrapper->recv();
      if (!packet || std::chrono::steady_clock::now() > give_up) {
        failure = "no insert-text request came";
        break;
      }
      if (!packet->packet) continue;
      auto* request =
          std::get_if<proto::remote::clientbound::Packet::Request>(&packet->packet->value);
      if (!request || !request->value.request) continue;
      using Kind = proto::remote::clientbound::request::Request;
      if (auto* insert = std::get_if<Kind::InsertText>(&request->value.request->value))
        inserted = insert->value;
    }
    (void)proxy.send_event(event::exit_with(0));
  });
  int code = manager.run(runtime);
  wrapper_thread.join();
  EXPECT_EQ(code, 0);
  EXPECT_EQ(failure, "");
  ASSERT_TRUE(inserted);
  EXPECT_EQ(inserted->insertion, "ok");
}

}  // namespace
}  // namespace jov_desktop
