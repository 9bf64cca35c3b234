#include "jov_remote_ipc/remote.hpp"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <base_error/result.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>

#include "jov_ipc/buffered_reader.hpp"
#include "jov_ipc/heap.hpp"
#include "jov_ipc/listener.hpp"
#include "jov_ipc/send_message.hpp"
#include "jov_log/log.hpp"
#include "jov_proto/shell_context.hpp"
#include "platform_async/blocking_pool.hpp"
#include "platform_async/interval.hpp"
#include "platform_async/race.hpp"
#include "platform_async/runtime.hpp"

namespace jov_remote_ipc {

namespace asio = boost::asio;
namespace fs = std::filesystem;
namespace proto = jov_proto::proto;
using jov_ipc::UnixStream;
using jov_os_shim::IoError;
using jov_os_shim::IoErrorKind;
using Hostbound = proto::remote::Hostbound;

namespace {

constexpr std::string_view kTarget = "jov_remote_ipc::remote";
// What a connection may hold in packets not yet written: a peer that does not read is cut
// off at this point instead of growing the process.
constexpr std::size_t kMaxUnsentBytes = 16 * 1024 * 1024;

Clientbound handshake_response(bool success) {
  Clientbound c;
  c.packet = proto::remote::clientbound::Packet::HandshakeResponse{{.success = success}};
  return c;
}

// The debug rendering of a packet's member: "None" or "Some(...)".
std::string packet_member_rendering(const Hostbound& packet) {
  std::string whole = jov_proto::debug_string(packet);
  constexpr std::string_view kHead = "Hostbound { packet: ";
  constexpr std::string_view kTail = " }";
  if (whole.starts_with(kHead) && whole.ends_with(kTail)) {
    return whole.substr(kHead.size(), whole.size() - kHead.size() - kTail.size());
  }
  return whole;
}

std::pair<UnixStream, std::optional<UnixStream>> split(UnixStream stream) {
  const int fd = ::dup(stream.native_handle());
  if (fd < 0) return {std::move(stream), std::nullopt};
  UnixStream write_half(stream.get_executor());
  boost::system::error_code ec;
  write_half.assign(asio::local::stream_protocol(), fd, ec);
  if (ec) {
    ::close(fd);
    return {std::move(stream), std::nullopt};
  }
  return {std::move(stream), std::move(write_half)};
}

template <class Hook, class Op>
asio::awaitable<HookResult> call_hook(Hook& hook, const SessionId& session_id,
                                      const std::shared_ptr<JovtermState>& state,
                                      RemoteHookHandler& handler, Op op) {
  jov_proto::sanitize_fn(hook.context, session_id);
  if (hook.context) co_await handler.shell_context(*hook.context, session_id);
  co_return co_await (handler.*op)(session_id, state, hook);
}

// What the close watch of a connection's receive loop shares with it; both run on the
// connection's strand.
struct ReadWatch {
  bool closed = false;
  UnixStream* stream = nullptr;
};

// The same for the outgoing writer. The signal also cancels a write in progress: a peer
// that does not read would otherwise hold the writer, and so the connection's end, for
// ever.
struct WriteWatch {
  bool closed = false;
  asio::cancellation_signal cancel;
  UnixStream* stream = nullptr;
};

// What the reader of a connection shares with its writer, so that it may write a frame of
// its own (a hook's answer) straight onto the socket while the writer is parked on an empty
// queue: one system call instead of a hand-over that wakes the writer. The queue's lock is
// held meanwhile (Sender::send_unless_delivered), so no other packet can get in first, and
// the writer, being parked, neither writes nor has ended (the descriptor is still its own).
// A frame the socket does not take whole goes to the writer after all, with the count of
// its bytes already written, and is finished there under the writer's back-pressure rules.
struct DirectWrite {
  int fd = -1;
  // Set by a direct write that fell short, under the queue's lock, for the packet it hands
  // the parked writer; read and cleared by the writer when that packet reaches it.
  std::size_t written = 0;

  bool operator()(const Clientbound& packet) {
    const auto now = jov_ipc::write_message_now(fd, packet);
    if (!now.whole) {
      written = now.written;
      return false;
    }
    if (jov_log::enabled(jov_log::Level::Trace, kTarget)) {
      JOV_LOG_TRACE(kTarget, "Sending remote message",
                    jov_log::Field{"message", jov_proto::debug_string(packet)});
    }
    return true;
  }
};

// A write that failed because the peer went away (it closed or reset its end) is the
// ordinary end of a session, not an error.
bool peer_went_away(const jov_ipc::SendError& error) {
  const auto* io = error.io();
  return io != nullptr &&
         (io->kind() == IoErrorKind::BrokenPipe || io->kind() == IoErrorKind::ConnectionReset ||
          io->kind() == IoErrorKind::NotConnected);
}

// The per-connection state of the receive loop.
struct Connection {
  SessionId session_id;
  bool authenticated = false;
  std::shared_ptr<JovtermState> state;
  std::shared_ptr<RemoteHookHandler> handler;
  std::optional<platform_async::Sender<Clientbound>> outgoing;
  platform_async::CloseSender close;
  std::shared_ptr<DirectWrite> direct;

  // The connection's own packets: written at once when the writer is idle, else queued
  // behind what the writer has.
  void queue(Clientbound packet) {
    if (!outgoing) return;
    if (direct) {
      (void)outgoing->send_unless_delivered(std::move(packet), *direct);
    } else {
      (void)outgoing->send(std::move(packet));
    }
  }

  // Each takes the packet by reference: its caller awaits it at once and keeps the packet
  // until it returns.
  asio::awaitable<void> dispatch(Hostbound& message);
  void register_session(const proto::remote::hostbound::Handshake& handshake,
                        const asio::any_io_executor& ex);
  asio::awaitable<void> handle_hook(proto::remote::hostbound::Request& request);
};

void Connection::register_session(const proto::remote::hostbound::Handshake& handshake,
                                  const asio::any_io_executor& ex) {
  // The connection's id is drawn fresh, so no earlier session can be re-attached here: a
  // handshake always registers a new session, and its secret has nothing to be compared with.
  authenticated = true;
  auto [commands_tx, commands_rx] = platform_async::unbounded_channel<JovtermCommand>();
  platform_async::spawn(ex, handle_commands(std::move(commands_rx), state, session_id));
  JOV_LOG_DEBUG(kTarget, "Client auth for " + handshake.id + " accepted because of new id");
  state->insert(JovtermSession::create(session_id, handshake.secret, std::move(commands_tx),
                                       outgoing, close));
  if (handshake.parent_id) {
    state->locked([&](InnerJovtermState& inner) {
      for (auto& [id, session] : inner.linked_sessions) {
        if (!session.writer) continue;
        Clientbound notice;
        notice.packet = proto::remote::clientbound::Packet::NotifyChildSessionStarted{
            {.parent_id = *handshake.parent_id}};
        (void)session.writer->send(std::move(notice));
      }
    });
  }
  queue(handshake_response(true));
}

asio::awaitable<void> Connection::handle_hook(proto::remote::hostbound::Request& request) {
  using R = proto::remote::hostbound::request::Request;
  const auto nonce = request.nonce;
  auto& hook = request.request->value;
  HookResult result;
  if (auto* h = std::get_if<R::EditBuffer>(&hook)) {
    result =
        co_await call_hook(h->value, session_id, state, *handler, &RemoteHookHandler::edit_buffer);
  } else if (auto* h = std::get_if<R::Prompt>(&hook)) {
    result = co_await call_hook(h->value, session_id, state, *handler, &RemoteHookHandler::prompt);
  } else if (auto* h = std::get_if<R::PreExec>(&hook)) {
    result =
        co_await call_hook(h->value, session_id, state, *handler, &RemoteHookHandler::pre_exec);
  } else if (auto* h = std::get_if<R::PostExec>(&hook)) {
    result =
        co_await call_hook(h->value, session_id, state, *handler, &RemoteHookHandler::post_exec);
  } else if (auto* h = std::get_if<R::InterceptedKey>(&hook)) {
    result = co_await call_hook(h->value, session_id, state, *handler,
                                &RemoteHookHandler::intercepted_key);
  }
  if (!result) {
    JOV_LOG_ERROR(kTarget, "Failed processing hook", jov_log::field("err", result.error()));
    co_return;
  }
  if (*result) {
    proto::remote::clientbound::Response response;
    response.nonce = nonce;
    response.response = std::move(**result);
    Clientbound packet;
    packet.packet = proto::remote::clientbound::Packet::Response{std::move(response)};
    queue(std::move(packet));
  }
}

asio::awaitable<void> Connection::dispatch(Hostbound& message) {
  using P = proto::remote::hostbound::Packet;
  auto unknown = [&] {
    JOV_LOG_WARN(kTarget, "Received unknown remote packet",
                 jov_log::Field{"message.packet", packet_member_rendering(message)});
  };
  if (!message.packet) {
    unknown();
    co_return;
  }
  auto& member = message.packet->value;
  if (auto* h = std::get_if<P::Handshake>(&member)) {
    if (authenticated) {
      queue(handshake_response(false));
    } else {
      register_session(h->value, co_await asio::this_coro::executor);
    }
  } else if (auto* r = std::get_if<P::Request>(&member)) {
    if (!r->value.request) {
      unknown();
    } else if (!authenticated) {
      JOV_LOG_DEBUG(kTarget, "Client tried to send remote hook without auth");
      queue(handshake_response(false));
    } else {
      co_await handle_hook(r->value);
    }
  } else if (auto* r = std::get_if<P::Response>(&member)) {
    if (!r->value.response) {
      unknown();
    } else if (authenticated && r->value.nonce) {
      if (auto reply = state->take_reply(session_id, *r->value.nonce)) {
        (void)std::move(*reply).send(
            std::move(*r->value.response));  // a requester that left drops it
      }
    }
  } else if (std::holds_alternative<P::Pong>(member)) {
    JOV_LOG_TRACE(kTarget, "Received pong",
                  jov_log::Field{"session_id", session_id_text(session_id)});
    state->touch(session_id);
  }
}

// The outgoing queue holds packets up to kMaxUnsentBytes, each weighed as its frame plus
// the record in memory; the packet that would pass it closes the connection.
// `overflowed` is set when that happens.
platform_async::QueueLimit<Clientbound> outgoing_limit(
    const platform_async::CloseSender& close, std::shared_ptr<std::atomic<bool>> overflowed) {
  return platform_async::QueueLimit<Clientbound>{
      .max_weight = kMaxUnsentBytes,
      .weigh =
          [](const Clientbound& packet) {
            return packet.encoded_size() + jov_proto::kFrameHeaderSize + sizeof packet;
          },
      .on_overflow =
          [close, overflowed] {
            overflowed->store(true, std::memory_order_relaxed);
            JOV_LOG_WARN(kTarget,
                         "Closing remote connection: the peer does not read what it is sent",
                         jov_log::field("unsent_limit", kMaxUnsentBytes));
            close.fire();
          }};
}

// The connection's writer (handle_outgoing), finishing the frames the reader began.
asio::awaitable<void> write_outgoing(UnixStream write_half,
                                     platform_async::Receiver<Clientbound> outgoing,
                                     platform_async::CloseReceiver close,
                                     std::shared_ptr<DirectWrite> direct);

// A connection task that fails (it throws) ends that connection only; say why.
asio::awaitable<void> run_connection(UnixStream stream, std::shared_ptr<JovtermState> state,
                                     std::shared_ptr<RemoteHookHandler> handler) {
  try {
    co_await handle_remote_ipc(std::move(stream), std::move(state), std::move(handler));
  } catch (const std::exception& e) {
    JOV_LOG_ERROR(kTarget, "remote connection task failed", jov_log::Field{"err", e.what()});
  }
}

}  // namespace

asio::awaitable<void> RemoteHookHandler::shell_context(const proto::jov_common::ShellContext&,
                                                       const SessionId&) {
  co_return;
}

bool peer_is_same_user(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  return cred.uid == ::geteuid();
}

asio::awaitable<base_error::Result<void, RemoteIpcError>> start_remote_ipc(
    fs::path socket_path, std::shared_ptr<JovtermState> state,
    std::shared_ptr<RemoteHookHandler> handler) {
  auto acceptor = co_await jov_ipc::listen_private(socket_path);
  if (!acceptor) {
    auto& failure = acceptor.error();
    if (failure.context.empty())
      co_return std::unexpected(RemoteIpcError(std::move(failure.cause)));
    co_return std::unexpected(RemoteIpcError(std::move(failure.context), std::move(failure.cause)));
  }
  // Each connection lives on a worker of its own choosing, its socket included, so that its
  // tasks hand packets to each other on one thread. The callback and options are named:
  // temporaries of a co_await expression are destroyed twice by g++ 12.
  const jov_ipc::OnAccepted on_accepted = [state, handler](UnixStream stream,
                                                           asio::any_io_executor worker) {
    if (!peer_is_same_user(stream.native_handle())) {
      JOV_LOG_WARN(kTarget, "Refused remote connection from another user");
      return;  // the stream is closed here
    }
    platform_async::spawn(worker, run_connection(std::move(stream), state, handler->clone()));
  };
  const jov_ipc::AcceptLoopOptions options{.target = kTarget};
  co_await jov_ipc::accept_loop(*acceptor, on_accepted, options);
  co_return base_error::Result<void, RemoteIpcError>{};
}

asio::awaitable<void> handle_remote_ipc(UnixStream stream, std::shared_ptr<JovtermState> state,
                                        std::shared_ptr<RemoteHookHandler> handler) {
  auto ex = co_await asio::this_coro::executor;
  auto [read_half, write_half] = split(std::move(stream));
  if (!write_half) co_return;
  platform_async::CloseSender close;
  auto overflowed = std::make_shared<std::atomic<bool>>(false);
  auto [outgoing_tx, outgoing_rx] =
      platform_async::limited_channel<Clientbound>(outgoing_limit(close, overflowed));
  auto direct = std::make_shared<DirectWrite>();
  direct->fd = write_half->native_handle();
  Connection conn{.session_id = new_session_id(),
                  .authenticated = false,
                  .state = std::move(state),
                  .handler = std::move(handler),
                  .outgoing = std::move(outgoing_tx),
                  .close = std::move(close),
                  .direct = direct};
  auto close_rx = conn.close.subscribe();
  auto outgoing_task =
      platform_async::spawn(ex, write_outgoing(std::move(*write_half), std::move(outgoing_rx),
                                               conn.close.subscribe(), std::move(direct)));
  auto ping_task = platform_async::spawn(ex, send_pings(*conn.outgoing, conn.close.subscribe()));

  // Whether the connection held megabytes at some point: a large frame, or a queue its peer
  // never read. Its pages are given back once it is gone (see jov_ipc/heap.hpp).
  bool held_much = false;
  {
    jov_ipc::BufferedReader<UnixStream> reader(std::move(read_half));
    // One wait on the close signal for the whole connection, not one race per message: when
    // it fires it cancels the pending read, on this task's strand.
    auto watch = std::make_shared<ReadWatch>();
    watch->stream = &reader.inner();
    close_rx.async_wait(
        asio::bind_executor(ex, [watch](boost::system::error_code, platform_async::CloseReason) {
          watch->closed = true;
          if (watch->stream) {
            boost::system::error_code ignored;
            watch->stream->cancel(ignored);
          }
        }));
    for (;;) {
      std::optional<base_error::Result<std::optional<Hostbound>, jov_ipc::RecvError>> next;
      if (!watch->closed) {
        try {
          next = co_await reader.recv_message<Hostbound>([&conn] { conn.handler->idle(); });
        } catch (const boost::system::system_error& e) {
          if (e.code() != asio::error::operation_aborted) throw;
        }
      }
      if (!next) {
        JOV_LOG_DEBUG(kTarget, "Connection closed");
        break;
      }
      auto& received = *next;
      if (!received) {
        if (!received.error().is_disconnect()) {
          JOV_LOG_WARN(kTarget, "Failed receiving remote message",
                       jov_log::field("err", received.error()));
        }
        break;
      }
      if (!*received) {
        JOV_LOG_DEBUG(kTarget, "vudevudi connection closed");
        break;
      }
      Hostbound& message = **received;
      if (jov_log::enabled(jov_log::Level::Trace, kTarget)) {
        JOV_LOG_TRACE(kTarget, "Received remote message",
                      jov_log::Field{"message", jov_proto::debug_string(message)});
      }
      co_await conn.dispatch(message);
    }

    conn.handler->idle();
    watch->stream = nullptr;  // the reader goes with this block; the watch may outlive it
    held_much = reader.grew_past_kept_capacity();
  }
  conn.close.fire();
  conn.outgoing.reset();
  conn.state->remove_id(conn.session_id);
  if (auto r = co_await ping_task.join(); !r) {
    JOV_LOG_ERROR(kTarget, "remote ping task join error",
                  jov_log::Field{"err", r.error().to_string()});
  }
  if (auto r = co_await outgoing_task.join(); !r) {
    JOV_LOG_ERROR(kTarget, "remote outgoing task join error",
                  jov_log::Field{"err", r.error().to_string()});
  }
  if (held_much || overflowed->load(std::memory_order_relaxed)) {
    jov_ipc::release_free_heap_pages();
  }
  JOV_LOG_INFO(kTarget, "Disconnect from " + session_id_text(conn.session_id));
}

asio::awaitable<void> handle_outgoing(UnixStream write_half,
                                      platform_async::Receiver<Clientbound> outgoing,
                                      platform_async::CloseReceiver close) {
  return write_outgoing(std::move(write_half), std::move(outgoing), std::move(close), nullptr);
}

namespace {

asio::awaitable<void> write_outgoing(UnixStream write_half,
                                     platform_async::Receiver<Clientbound> outgoing,
                                     platform_async::CloseReceiver close,
                                     std::shared_ptr<DirectWrite> direct) {
  // One wait on the close signal for the whole task, not one race per packet: when it
  // fires it cancels the pending receive, on this task's strand.
  auto ex = co_await asio::this_coro::executor;
  auto watch = std::make_shared<WriteWatch>();
  watch->stream = &write_half;
  close.async_wait(
      asio::bind_executor(ex, [watch](boost::system::error_code, platform_async::CloseReason) {
        watch->closed = true;
        watch->cancel.emit(asio::cancellation_type::all);
        if (watch->stream) {
          boost::system::error_code ignored;
          watch->stream->cancel(ignored);
        }
      }));
  // The stream goes with this frame; the watch may outlive it.
  struct Detach {
    WriteWatch& w;
    ~Detach() { w.stream = nullptr; }
  } detach{*watch};
  for (;;) {
    // A packet already queued is written without waiting, as long as the signal has not
    // fired.
    if (watch->closed || close.fired()) {
      JOV_LOG_DEBUG(kTarget, "remote outgoing task exiting");
      co_return;
    }
    std::optional<Clientbound> packet = outgoing.try_recv();
    if (!packet) {
      auto [ec, next] = co_await outgoing.async_recv(
          asio::bind_cancellation_slot(watch->cancel.slot(), asio::as_tuple(asio::use_awaitable)));
      if (ec || !next) {
        JOV_LOG_DEBUG(kTarget, "remote outgoing task exiting");
        co_return;
      }
      packet = std::move(next);
    }
    // A packet the reader began writing itself comes with the count of its bytes already
    // on the wire; only such a packet can, since it was handed to this parked receive.
    const std::size_t written = direct ? std::exchange(direct->written, 0) : 0;
    if (jov_log::enabled(jov_log::Level::Trace, kTarget)) {
      JOV_LOG_TRACE(kTarget, "Sending remote message",
                    jov_log::Field{"message", jov_proto::debug_string(*packet)});
    }
    std::optional<base_error::Result<void, jov_ipc::SendError>> sent;
    try {
      sent = co_await jov_ipc::send_message_rest(write_half, *packet, written);
    } catch (const boost::system::system_error& e) {
      if (e.code() != asio::error::operation_aborted) throw;
    }
    if (!sent) {
      JOV_LOG_DEBUG(kTarget, "remote outgoing task exiting");
      co_return;
    }
    if (!*sent) {
      if (peer_went_away(sent->error())) {
        JOV_LOG_DEBUG(kTarget, "remote outgoing task send error",
                      jov_log::field("err", sent->error()));
      } else {
        JOV_LOG_ERROR(kTarget, "remote outgoing task send error",
                      jov_log::field("err", sent->error()));
      }
      co_return;
    }
  }
}

}  // namespace

asio::awaitable<void> send_pings(platform_async::Sender<Clientbound> outgoing,
                                 platform_async::CloseReceiver close,
                                 std::chrono::steady_clock::duration period) {
  platform_async::Interval interval(co_await asio::this_coro::executor, period);
  for (;;) {
    auto tick = interval.tick();
    auto closed = close.wait();
    auto got = co_await platform_async::race(std::move(tick), std::move(closed));
    if (got.index() == 1) co_return;
    Clientbound ping;
    ping.packet = proto::remote::clientbound::Packet::Ping{};
    (void)outgoing.send(std::move(ping));  // the writer may have ended: the ping is dropped
  }
}

asio::awaitable<void> handle_commands(platform_async::Receiver<JovtermCommand> commands,
                                      std::shared_ptr<JovtermState> state, SessionId session_id) {
  for (;;) {
    auto command = co_await commands.recv();
    if (!command) co_return;
    auto request = command->to_request();
    const bool is_insert_text = std::holds_alternative<JovtermCommand::InsertText>(command->value);
    if (auto* run = std::get_if<JovtermCommand::RunProcess>(&command->value)) {
      auto nonce = state->register_reply(session_id, std::move(run->reply));
      if (!nonce) co_return;  // the session is gone; its requester learns at once
      request.nonce = *nonce;
    }
    Clientbound packet;
    packet.packet = proto::remote::clientbound::Packet::Request{std::move(request)};
    if (!state->send_request(session_id, std::move(packet), is_insert_text)) co_return;
  }
}

}  // namespace jov_remote_ipc
