// The remote hook server seen from a terminal wrapper: each test drives one connection with
// a blocking client on the other end of a socket pair (or of remote.sock itself) and a
// scripted hook handler that records what the server hands it.
#include "jov_remote_ipc/remote.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <filesystem>
#include <mutex>
#include <test_support/wait.hpp>
#include <thread>

#include "jov_log/testing.hpp"
#include "jov_proto/frame.hpp"
#include "platform_async/runtime.hpp"
#include "test_support/temp_dir.hpp"

namespace jov_remote_ipc {
namespace {

namespace asio = boost::asio;
namespace proto = jov_proto::proto;
using Hostbound = proto::remote::Hostbound;
using HostPacket = proto::remote::hostbound::Packet;
using ClientPacket = proto::remote::clientbound::Packet;
using HookRequest = proto::remote::hostbound::request::Request;

// What the scripted handler saw, shared by all its clones.
struct Seen {
  std::mutex mutex;
  std::vector<std::string> calls;  // "<operation> <session id or context session id>"
  std::vector<std::string> edit_texts;
  int in_flight = 0;
  int max_in_flight = 0;
  std::vector<SessionId> sessions;
  // At each call of idle(), the number of calls before it.
  std::vector<std::size_t> idle_marks;

  void add(std::string call, const SessionId& id) {
    std::lock_guard lock(mutex);
    calls.push_back(std::move(call));
    sessions.push_back(id);
  }
  std::vector<std::string> snapshot_calls() {
    std::lock_guard lock(mutex);
    return calls;
  }
  std::vector<std::size_t> snapshot_idle_marks() {
    std::lock_guard lock(mutex);
    return idle_marks;
  }
};

// Edit-buffer hooks follow their text: "fail" fails, "answer" answers, "slow" takes 20 ms
// before it ends; every other hook ends at once without an answer.
class ScriptedHandler : public RemoteHookHandler {
 public:
  explicit ScriptedHandler(std::shared_ptr<Seen> seen) : seen_(std::move(seen)) {}
  std::shared_ptr<RemoteHookHandler> clone() const override {
    return std::make_shared<ScriptedHandler>(*this);
  }

  void idle() override {
    std::lock_guard lock(seen_->mutex);
    seen_->idle_marks.push_back(seen_->calls.size());
  }

  asio::awaitable<void> shell_context(const proto::jov_common::ShellContext& context,
                                      const SessionId& id) override {
    seen_->add("shell_context " + context.session_id.value_or("<none>"), id);
    co_return;
  }
  asio::awaitable<HookResult> edit_buffer(const SessionId& id, std::shared_ptr<JovtermState>,
                                          const proto::local::EditBufferHook& hook) override {
    {
      std::lock_guard lock(seen_->mutex);
      seen_->edit_texts.push_back(hook.text);
      seen_->max_in_flight = std::max(seen_->max_in_flight, ++seen_->in_flight);
    }
    seen_->add("edit_buffer " + context_id(hook.context), id);
    if (hook.text == "slow") {
      asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds(20));
      co_await timer.async_wait(asio::use_awaitable);
    }
    {
      std::lock_guard lock(seen_->mutex);
      --seen_->in_flight;
    }
    if (hook.text == "fail") co_return std::unexpected(HookError("the hook failed"));
    if (hook.text == "answer") co_return HookResponse{HookResponse::Empty{}};
    co_return std::nullopt;
  }
  asio::awaitable<HookResult> prompt(const SessionId& id, std::shared_ptr<JovtermState>,
                                     const proto::local::PromptHook& hook) override {
    co_return plain("prompt", id, hook.context);
  }
  asio::awaitable<HookResult> pre_exec(const SessionId& id, std::shared_ptr<JovtermState>,
                                       const proto::local::PreExecHook& hook) override {
    co_return plain("pre_exec", id, hook.context);
  }
  asio::awaitable<HookResult> post_exec(const SessionId& id, std::shared_ptr<JovtermState>,
                                        const proto::local::PostExecHook& hook) override {
    co_return plain("post_exec", id, hook.context);
  }
  asio::awaitable<HookResult> intercepted_key(
      const SessionId& id, std::shared_ptr<JovtermState>,
      const proto::local::InterceptedKeyHook& hook) override {
    co_return plain("intercepted_key", id, hook.context);
  }

 private:
  std::nullopt_t plain(std::string_view operation, const SessionId& id,
                       const std::optional<proto::jov_common::ShellContext>& context) {
    seen_->add(std::string(operation) + " " + context_id(context), id);
    return std::nullopt;
  }
  static std::string context_id(const std::optional<proto::jov_common::ShellContext>& context) {
    if (!context) return "<no context>";
    return context->session_id.value_or("<none>");
  }
  std::shared_ptr<Seen> seen_;
};

// The terminal wrapper's end: blocking frames, reads bounded by a 10 s time-out.
class Wrapper {
 public:
  explicit Wrapper(int fd) : fd_(fd) {
    timeval tv{.tv_sec = 10, .tv_usec = 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  ~Wrapper() {
    if (fd_ >= 0) ::close(fd_);
  }
  Wrapper(const Wrapper&) = delete;
  Wrapper& operator=(const Wrapper&) = delete;

  int fd() const { return fd_; }
  void send(const Hostbound& message) { send_all({message}); }
  // Several packets in one write, as a wrapper flushing its queue does.
  void send_all(const std::vector<Hostbound>& messages) {
    std::vector<std::uint8_t> bytes;
    for (const auto& m : messages) {
      auto frame = jov_proto::encode_jov_protobuf(m);
      ASSERT_TRUE(frame.has_value());
      bytes.insert(bytes.end(), frame->span().begin(), frame->span().end());
    }
    std::size_t off = 0;
    while (off < bytes.size()) {
      const ssize_t n = ::write(fd_, bytes.data() + off, bytes.size() - off);
      ASSERT_GT(n, 0) << "write failed: " << std::strerror(errno);
      off += static_cast<std::size_t>(n);
    }
  }

  // The next packet; std::nullopt when the desktop closed the connection or nothing came
  // within the time-out.
  std::optional<Clientbound> recv() {
    for (;;) {
      jov_proto::FrameCursor cursor{std::span<const std::uint8_t>(buffer_.data(), buffer_.size())};
      if (auto parsed = jov_proto::JovMessage::parse(cursor)) {
        buffer_.erase(buffer_.begin(),
                      buffer_.begin() + static_cast<std::ptrdiff_t>(parsed->first));
        auto decoded = std::move(parsed->second).decode<Clientbound>();
        if (!decoded) {
          ADD_FAILURE() << "the desktop sent a frame that does not decode";
          return std::nullopt;
        }
        return std::move(*decoded);
      }
      std::uint8_t chunk[4096];
      const ssize_t n = ::read(fd_, chunk, sizeof chunk);
      if (n <= 0) return std::nullopt;
      buffer_.insert(buffer_.end(), chunk, chunk + n);
    }
  }

  // The next packet that is not a ping.
  std::optional<Clientbound> recv_non_ping() {
    for (;;) {
      auto packet = recv();
      if (!packet || !packet->packet ||
          !std::holds_alternative<ClientPacket::Ping>(packet->packet->value)) {
        return packet;
      }
    }
  }

  void handshake() {
    send(handshake_packet());
    auto answer = recv_non_ping();
    ASSERT_TRUE(answer && answer->packet);
    auto* response = std::get_if<ClientPacket::HandshakeResponse>(&answer->packet->value);
    ASSERT_NE(response, nullptr);
    ASSERT_TRUE(response->value.success);
  }

  static Hostbound handshake_packet() {
    Hostbound m;
    m.packet = HostPacket::Handshake{
        {.id = "wrapper-session", .secret = "wrapper-secret", .parent_id = std::nullopt}};
    return m;
  }

 private:
  int fd_;
  std::vector<std::uint8_t> buffer_;
};

proto::jov_common::ShellContext context_claiming(std::string session_id) {
  proto::jov_common::ShellContext context;
  context.pid = 4242;
  context.session_id = std::move(session_id);
  context.current_working_directory = "/home/user";
  return context;
}

template <class Alternative, class Hook>
Hostbound hook_packet(Hook hook, std::optional<std::uint64_t> nonce = std::nullopt) {
  proto::remote::hostbound::Request request;
  request.nonce = nonce;
  request.request = HookRequest{Alternative{std::move(hook)}};
  Hostbound m;
  m.packet = HostPacket::Request{std::move(request)};
  return m;
}

Hostbound edit_buffer(std::string text, std::optional<std::uint64_t> nonce = std::nullopt,
                      std::optional<proto::jov_common::ShellContext> context = std::nullopt) {
  proto::local::EditBufferHook hook;
  hook.text = std::move(text);
  hook.context = std::move(context);
  return hook_packet<HookRequest::EditBuffer>(std::move(hook), nonce);
}

// One connection served by handle_remote_ipc over a socket pair.
struct ServedConnection : ::testing::Test {
  platform_async::Runtime rt{{.workers = 2}};
  std::shared_ptr<JovtermState> state = std::make_shared<JovtermState>();
  std::shared_ptr<Seen> seen = std::make_shared<Seen>();
  std::unique_ptr<Wrapper> wrapper;
  // When set, the send buffer of the desktop's end of the pair.
  int server_send_buffer = 0;

  void SetUp() override {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    if (server_send_buffer > 0) {
      ASSERT_EQ(::setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &server_send_buffer,
                             sizeof server_send_buffer),
                0);
    }
    jov_ipc::UnixStream stream(rt.executor());
    stream.assign(asio::local::stream_protocol(), fds[0]);
    platform_async::spawn(
        rt.executor(),
        handle_remote_ipc(std::move(stream), state, std::make_shared<ScriptedHandler>(seen)));
    wrapper = std::make_unique<Wrapper>(fds[1]);
  }

  // Waits until the server has answered `nonce` (an "answer" edit buffer), which shows that
  // everything the wrapper sent before it has been handled.
  void sync(std::uint64_t nonce) {
    wrapper->send(edit_buffer("answer", nonce));
    auto packet = wrapper->recv_non_ping();
    ASSERT_TRUE(packet && packet->packet);
    auto* response = std::get_if<ClientPacket::Response>(&packet->packet->value);
    ASSERT_NE(response, nullptr) << jov_proto::debug_string(*packet);
    EXPECT_EQ(response->value.nonce, nonce);
  }

  SessionId registered_id() {
    auto view = state->most_recent();
    EXPECT_TRUE(view.has_value());
    return view ? (*view)->id : SessionId{};
  }
};

TEST_F(ServedConnection, HookContextsCarryTheConnectionsSessionIdWhateverTheWrapperClaims) {
  wrapper->handshake();
  const std::string sid = session_id_text(registered_id());
  EXPECT_NE(sid, "forged");

  proto::local::PromptHook prompt;
  prompt.context = context_claiming("forged");
  proto::local::PreExecHook pre_exec;
  pre_exec.context = context_claiming("");
  proto::local::PostExecHook post_exec;  // no context: no shell_context call
  proto::local::InterceptedKeyHook key;
  key.context = proto::jov_common::ShellContext{};  // a context without any session id
  wrapper->send_all(
      {hook_packet<HookRequest::Prompt>(prompt), hook_packet<HookRequest::PreExec>(pre_exec),
       hook_packet<HookRequest::PostExec>(post_exec), hook_packet<HookRequest::InterceptedKey>(key),
       edit_buffer("text", std::nullopt, context_claiming("other-session"))});
  sync(1);

  const std::vector<std::string> expected = {"shell_context " + sid,   "prompt " + sid,
                                             "shell_context " + sid,   "pre_exec " + sid,
                                             "post_exec <no context>", "shell_context " + sid,
                                             "intercepted_key " + sid, "shell_context " + sid,
                                             "edit_buffer " + sid,     "edit_buffer <no context>"};
  EXPECT_EQ(seen->snapshot_calls(), expected);
  std::lock_guard lock(seen->mutex);
  for (const auto& id : seen->sessions) EXPECT_EQ(session_id_text(id), sid);
}

TEST_F(ServedConnection, FailedHookIsLoggedAnswersNothingAndTheConnectionGoesOn) {
  jov_log::testing::Capture capture("jov_remote_ipc=error");
  wrapper->handshake();
  wrapper->send(edit_buffer("fail", 1));
  sync(2);  // the first answer on the wire is for nonce 2: the failed hook sent nothing

  auto errors = capture.find("Failed processing hook", jov_log::Level::Error);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].field("err"), "the hook failed");
}

TEST_F(ServedConnection, HooksOfOneConnectionAreHandledOneAtATimeInArrivalOrder) {
  wrapper->handshake();
  wrapper->send_all({edit_buffer("slow"), edit_buffer("a"), edit_buffer("slow"), edit_buffer("b")});
  sync(9);
  std::lock_guard lock(seen->mutex);
  EXPECT_EQ(seen->edit_texts, (std::vector<std::string>{"slow", "a", "slow", "b", "answer"}));
  EXPECT_EQ(seen->max_in_flight, 1);
}

// The handler hears that the connection is idle only between reads: never between packets
// that came in one write, always before the connection waits for more, and once at its end.
TEST_F(ServedConnection, TheHandlerIsToldIdleOnlyWhenEveryPacketReadIsHandled) {
  auto idle_after = [&](std::size_t calls) {
    return test_support::wait_until([&] {
      auto now = seen->snapshot_idle_marks();
      return !now.empty() && now.back() == calls;
    });
  };
  wrapper->handshake();
  wrapper->send_all({edit_buffer("a"), edit_buffer("b"), edit_buffer("c")});
  EXPECT_TRUE(idle_after(3)) << "not told idle before waiting for the packet after the write";
  for (std::size_t mark : seen->snapshot_idle_marks()) {
    EXPECT_FALSE(mark == 1 || mark == 2) << "told idle between packets of one write";
  }
  sync(1);  // call 3
  ASSERT_TRUE(idle_after(4));

  // A packet followed by half of the next one: the connection is idle once it has handled
  // the packet, while it waits for the rest.
  std::vector<std::uint8_t> bytes;
  for (const auto& m : {edit_buffer("whole"), edit_buffer("split")}) {
    auto frame = jov_proto::encode_jov_protobuf(m);
    ASSERT_TRUE(frame.has_value());
    bytes.insert(bytes.end(), frame->span().begin(), frame->span().end());
  }
  const auto half = static_cast<std::ptrdiff_t>(bytes.size() - 5);
  ASSERT_EQ(::write(wrapper->fd(), bytes.data(), half), half);
  EXPECT_TRUE(idle_after(5)) << "not told idle while waiting for the rest of a frame";
  ASSERT_EQ(::write(wrapper->fd(), bytes.data() + half, 5), 5);
  sync(2);
  EXPECT_EQ(seen->snapshot_calls().size(), 7u);

  wrapper.reset();  // hangs up
  EXPECT_TRUE(idle_after(7)) << "not told idle when the connection ended";
}

TEST_F(ServedConnection, AnswerCarriesTheHooksNonceOrNoneWhenTheHookHadNone) {
  wrapper->handshake();
  wrapper->send(edit_buffer("answer"));
  auto packet = wrapper->recv_non_ping();
  ASSERT_TRUE(packet && packet->packet);
  auto* response = std::get_if<ClientPacket::Response>(&packet->packet->value);
  ASSERT_NE(response, nullptr);
  EXPECT_EQ(response->value.nonce, std::nullopt);
  ASSERT_TRUE(response->value.response.has_value());
  EXPECT_TRUE(std::holds_alternative<HookResponse::Empty>(response->value.response->value));
}

TEST_F(ServedConnection, RunProcessReplyReachesItsRequesterByNonce) {
  wrapper->handshake();
  auto sender = state->with_most_recent([](JovtermSession& s) { return s.sender; });
  ASSERT_TRUE(sender.has_value());

  auto [command, reply] = JovtermCommand::run_process("uname", {"-a"}, "/tmp", {}, std::nullopt);
  ASSERT_TRUE(sender->send(std::move(command)).has_value());

  auto packet = wrapper->recv_non_ping();
  ASSERT_TRUE(packet && packet->packet);
  auto* request = std::get_if<ClientPacket::Request>(&packet->packet->value);
  ASSERT_NE(request, nullptr) << jov_proto::debug_string(*packet);
  ASSERT_TRUE(request->value.nonce.has_value());
  ASSERT_TRUE(request->value.request.has_value());
  auto* run = std::get_if<proto::remote::clientbound::request::Request::RunProcess>(
      &request->value.request->value);
  ASSERT_NE(run, nullptr);
  EXPECT_EQ(run->value.executable, "uname");
  EXPECT_EQ(run->value.arguments, std::vector<std::string>{"-a"});

  auto response_packet = [](std::optional<std::uint64_t> nonce, std::string out) {
    proto::jov::RunProcessResponse result;
    result.stdout_ = std::move(out);
    result.exit_code = 0;
    proto::remote::hostbound::Response response;
    response.nonce = nonce;
    response.response = ResponseValue{ResponseValue::RunProcess{std::move(result)}};
    Hostbound m;
    m.packet = HostPacket::Response{std::move(response)};
    return m;
  };
  // Answers to nonces nobody waits for are dropped; the real one arrives after them.
  wrapper->send_all({response_packet(*request->value.nonce + 100, "stray"),
                     response_packet(std::nullopt, "no nonce"),
                     response_packet(*request->value.nonce, "Linux host")});

  auto got = rt.block_on(
      [](platform_async::OneshotReceiver<ResponseValue> rx) -> asio::awaitable<std::string> {
        auto value = co_await rx.recv();
        if (!value) co_return "<no reply>";
        auto* run = std::get_if<ResponseValue::RunProcess>(&value->value);
        co_return run ? run->value.stdout_ : "<other reply>";
      }(std::move(reply)));
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, "Linux host");
}

TEST_F(ServedConnection, SessionIsRemovedWhenTheWrapperHangsUp) {
  wrapper->handshake();
  ASSERT_TRUE(state->most_recent().has_value());
  wrapper.reset();
  EXPECT_TRUE(test_support::wait_until([&] { return !state->most_recent().has_value(); }));
}

// A desktop end whose socket holds little: what the wrapper does not read soon backs up,
// and the desktop's answers stop fitting into the socket as they are made.
struct BackedUpConnection : ServedConnection {
  BackedUpConnection() { server_send_buffer = 4096; }
};

// Answers are written at once while the writer has nothing to do, and queue behind the
// writer once the socket is full; a large request goes through the writer meanwhile. The
// wrapper, reading only at the end, gets every frame whole, the answers in hook order.
TEST_F(BackedUpConnection, AnswersAndALargeRequestArriveWholeAndInOrderWhenTheWrapperReadsLate) {
  wrapper->handshake();
  auto sender = state->with_most_recent([](JovtermSession& s) { return s.sender; });
  ASSERT_TRUE(sender.has_value());
  constexpr std::uint64_t kHooks = 1200;
  const std::string large_text(1 << 20, 'x');
  auto hooks = [](std::uint64_t from, std::uint64_t to) {
    std::vector<Hostbound> out;
    for (std::uint64_t nonce = from; nonce <= to; ++nonce)
      out.push_back(edit_buffer("answer", nonce));
    return out;
  };
  wrapper->send_all(hooks(1, kHooks / 2));
  proto::jovterm::InsertTextRequest request;
  request.insertion = large_text;
  ASSERT_TRUE(
      sender->send(JovtermCommand{JovtermCommand::InsertText{std::move(request)}}).has_value());
  wrapper->send_all(hooks(kHooks / 2 + 1, kHooks));

  std::uint64_t next = 1;
  int large = 0;
  while (next <= kHooks || large == 0) {
    auto packet = wrapper->recv();
    ASSERT_TRUE(packet && packet->packet) << "answers up to " << next - 1 << " came, then nothing";
    if (auto* r = std::get_if<ClientPacket::Request>(&packet->packet->value)) {
      ASSERT_TRUE(r->value.request.has_value());
      auto* text = std::get_if<proto::remote::clientbound::request::Request::InsertText>(
          &r->value.request->value);
      ASSERT_NE(text, nullptr);
      EXPECT_EQ(text->value.insertion, large_text);
      ++large;
    } else if (auto* answer = std::get_if<ClientPacket::Response>(&packet->packet->value)) {
      ASSERT_EQ(answer->value.nonce, next);
      ++next;
    } else {
      ASSERT_TRUE(std::holds_alternative<ClientPacket::Ping>(packet->packet->value))
          << jov_proto::debug_string(*packet);
    }
  }
  EXPECT_EQ(large, 1);
  sync(kHooks + 1);
}

// Connects to `path` and reports what the desktop did: 0 closed without a word, 1 sent a
// packet, 2 the connection failed. Only async-signal-safe calls: it runs in a forked child.
int probe(const char* path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0) return 2;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::size_t len = 0;
  while (path[len] != '\0' && len + 1 < sizeof addr.sun_path) {
    addr.sun_path[len] = path[len];
    ++len;
  }
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return 2;
  timeval tv{.tv_sec = 10, .tv_usec = 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  char byte;
  const ssize_t n = ::read(fd, &byte, 1);
  ::close(fd);
  return n == 0 ? 0 : n > 0 ? 1 : 2;
}

TEST(RemoteServer, RefusesPeersRunningAsAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
  jov_log::testing::Capture capture("jov_remote_ipc=warn");
  platform_async::Runtime rt({.workers = 2});
  test_support::TempDir temp("remote-peer");
  const std::filesystem::path folder = temp.path();
  const std::filesystem::path socket_path = folder / "wevorun" / "remote.sock";
  auto server =
      rt.spawn(start_remote_ipc(socket_path, std::make_shared<JovtermState>(),
                                std::make_shared<ScriptedHandler>(std::make_shared<Seen>())));
  ASSERT_TRUE(test_support::wait_until([&] { return std::filesystem::exists(socket_path); }));
  // Open the way for another user; only the credential check stands between them and the
  // server now.
  ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
  ASSERT_EQ(::chmod(socket_path.parent_path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(socket_path.c_str(), 0777), 0);

  auto run_probe = [&](bool as_other_user) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      if (as_other_user && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(3);
      ::_exit(probe(socket_path.c_str()));
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  EXPECT_EQ(run_probe(true), 0) << "another user's connection is closed unserved";
  EXPECT_EQ(run_probe(false), 1) << "our own user's connection gets its first ping";
  EXPECT_EQ(
      capture.find("Refused remote connection from another user", jov_log::Level::Warn).size(), 1u);

  rt.shutdown();
}

}  // namespace
}  // namespace jov_remote_ipc
