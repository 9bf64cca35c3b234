// The desktop's side of the remote hook socket (remote.sock): the listener, one task per
// terminal-wrapper connection, and the three tasks each connection runs beside its own
// (the outgoing writer, the pinger and the command task).
//
// A connection receives a ping at once and then every 5 seconds. Its first handshake
// registers a new session under a random id of the desktop's own; hooks before that, and
// any further handshake, are answered with a failed handshake response. Hooks are handed
// to the RemoteHookHandler one at a time, in arrival order; replies to run-process requests
// are delivered by nonce. Only peers running as the desktop's own user are served.
#pragma once

#include <base_error/result.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "jov_ipc/unix_socket.hpp"
#include "jov_os_shim/error.hpp"
#include "jov_proto/proto/local.hpp"
#include "jov_proto/proto/remote.hpp"
#include "jov_remote_ipc/jovterm.hpp"
#include "platform_async/close_signal.hpp"
#include "platform_async/mpsc.hpp"

namespace jov_remote_ipc {

// The failure of a hook handler operation: any error with a display text.
class HookError : public jov_os_shim::StdError {
 public:
  explicit HookError(std::string text) : text_(std::move(text)) {}
  std::string display() const override { return text_; }

 private:
  std::string text_;
};

// What a hook answers: nothing, or the content of a response packet.
using HookResponse = jov_proto::proto::remote::clientbound::response::Response;
using HookResult = base_error::Result<std::optional<HookResponse>, HookError>;

// How the server hands hooks to the desktop. Cloned once per connection; its operations
// are called from that connection's task, on any worker thread.
class RemoteHookHandler {
 public:
  virtual ~RemoteHookHandler() = default;
  virtual std::shared_ptr<RemoteHookHandler> clone() const = 0;

  // Called when the connection has handled every whole packet it has read and is about to
  // wait for more, and once when it ends: a handler that held back the wake-up of work it
  // queued (a post to the UI thread) hands it on here, after the answers to those packets
  // are written. Does nothing by default.
  virtual void idle() {}

  // Called before each hook that carries a context; does nothing by default.
  virtual boost::asio::awaitable<void> shell_context(
      const jov_proto::proto::jov_common::ShellContext& context, const SessionId& session_id);
  virtual boost::asio::awaitable<HookResult> edit_buffer(
      const SessionId& session_id, std::shared_ptr<JovtermState> state,
      const jov_proto::proto::local::EditBufferHook& hook) = 0;
  virtual boost::asio::awaitable<HookResult> prompt(
      const SessionId& session_id, std::shared_ptr<JovtermState> state,
      const jov_proto::proto::local::PromptHook& hook) = 0;
  virtual boost::asio::awaitable<HookResult> pre_exec(
      const SessionId& session_id, std::shared_ptr<JovtermState> state,
      const jov_proto::proto::local::PreExecHook& hook) = 0;
  virtual boost::asio::awaitable<HookResult> post_exec(
      const SessionId& session_id, std::shared_ptr<JovtermState> state,
      const jov_proto::proto::local::PostExecHook& hook) = 0;
  virtual boost::asio::awaitable<HookResult> intercepted_key(
      const SessionId& session_id, std::shared_ptr<JovtermState> state,
      const jov_proto::proto::local::InterceptedKeyHook& hook) = 0;
};

// The failure of the listener while preparing or binding.
class RemoteIpcError : public jov_os_shim::StdError {
 public:
  RemoteIpcError(std::string context, jov_os_shim::IoError cause)
      : context_(std::move(context)), cause_(std::move(cause)) {}
  explicit RemoteIpcError(jov_os_shim::IoError cause) : cause_(std::move(cause)) {}

  // The context when there is one ("Failed creating socket path"), else the I/O error's text.
  std::string display() const override { return context_.empty() ? cause_.display() : context_; }
  const jov_os_shim::StdError* source() const override {
    return context_.empty() ? cause_.source() : &cause_;
  }
  const jov_os_shim::IoError& io() const { return cause_; }

 private:
  std::string context_;
  jov_os_shim::IoError cause_;
};

// Prepares the socket folder and path as jov_ipc::listen_private does (a folder that is a
// link or another user's, or a socket that another live process serves, is refused), binds,
// and accepts connections for as long as the task runs: a failed accept is logged and
// retried (jov_ipc::accept_loop). Fails only while preparing or binding. A connection whose
// unsent packets pass 16 MiB (its peer does not read) is closed.
[[nodiscard]] boost::asio::awaitable<base_error::Result<void, RemoteIpcError>> start_remote_ipc(
    std::filesystem::path socket_path, std::shared_ptr<JovtermState> state,
    std::shared_ptr<RemoteHookHandler> handler);

// Runs one accepted connection to its end.
boost::asio::awaitable<void> handle_remote_ipc(jov_ipc::UnixStream stream,
                                               std::shared_ptr<JovtermState> state,
                                               std::shared_ptr<RemoteHookHandler> handler);

// The connection's only writer: one frame per queued packet, until the close signal, the end
// of the queue, or a failed write.
boost::asio::awaitable<void> handle_outgoing(jov_ipc::UnixStream write_half,
                                             platform_async::Receiver<Clientbound> outgoing,
                                             platform_async::CloseReceiver close);

// Queues a ping at once and then every `period`, skipping missed ticks, until the close signal.
boost::asio::awaitable<void> send_pings(
    platform_async::Sender<Clientbound> outgoing, platform_async::CloseReceiver close,
    std::chrono::steady_clock::duration period = std::chrono::seconds(5));

// Turns each command of a session into one request on its connection, registering a reply
// for run-process commands; ends when the queue closes or the session is gone.
boost::asio::awaitable<void> handle_commands(platform_async::Receiver<JovtermCommand> commands,
                                             std::shared_ptr<JovtermState> state,
                                             SessionId session_id);

// True when the peer of a connected Unix socket runs as this process's effective user.
bool peer_is_same_user(int fd);

}  // namespace jov_remote_ipc
