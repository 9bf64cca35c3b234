// Serving a local socket: the private folder, the socket file and the accept loop that
// every server of the product uses (remote.sock today; desktop.sock and later listeners
// follow the same steps).
//
// `listen_private` prepares the folder and the path and binds:
//   * the folder is created with mkdir 0700 when missing (its missing parents as usual);
//     an existing one is opened without following a link and must be a real folder owned
//     by this user, else it is refused; it is then set to 0700;
//   * a live socket at the path (a connect to it succeeds, or its queue is full) belongs to
//     another running process and is never replaced; anything else there (the socket of an
//     earlier run, a stale file, a link) is removed.
// `accept_loop` keeps accepting whatever happens to single accepts: running out of
// descriptors or memory is logged and retried after a short pause, so the server comes back
// as soon as connections close.
#pragma once

#include <base_error/result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "jov_ipc/unix_socket.hpp"
#include "jov_os_shim/error.hpp"

namespace jov_ipc {

using UnixAcceptor = boost::asio::local::stream_protocol::acceptor;

// Why a socket cannot be served: an I/O error, with a context text where the step has one
// ("Failed creating socket path").
struct ListenFailure {
  std::string context;
  jov_os_shim::IoError cause;
};

// The blocking file-system steps of `listen_private` (run them off the async workers).
base_error::Result<void, ListenFailure> prepare_private_socket_path(
    const std::filesystem::path& socket_path);

// True when a process accepts connections on the socket at `path`: a non-blocking connect
// succeeds or finds the listen queue full.
bool socket_is_live(const std::filesystem::path& path);

// Prepares the path on the blocking pool, then binds and listens on the calling task's
// executor. A path of 104 bytes or more is refused ("path must be shorter than SUN_LEN").
boost::asio::awaitable<base_error::Result<UnixAcceptor, ListenFailure>> listen_private(
    std::filesystem::path socket_path);

struct AcceptLoopOptions {
  // The log target of the loop's events.
  std::string_view target = "jov_ipc::listener";
  // The pause after an accept failed for lack of descriptors or memory.
  std::chrono::milliseconds backoff{100};
  // Descriptors below the soft limit that connections never take: the toolkit, the web
  // views and the loader of image formats need some of their own, and some of them abort
  // the process when they find none.
  int descriptor_reserve = 128;
};

// Called with each accepted connection and the worker it was accepted onto (the runtime's
// next worker, see platform_async::spread); it starts the connection's task there.
using OnAccepted = std::function<void(UnixStream stream, boost::asio::any_io_executor worker)>;

// Accepts connections until the acceptor is closed or the task is cancelled (both quietly),
// or the acceptor itself is broken (logged). Every other failure (EMFILE, ENFILE, ENOBUFS,
// ENOMEM, an aborted connection) is logged at ERROR when a run of failures starts, and the
// loop goes on, after `backoff` when the process ran out of something; the end of such a
// run is logged at WARN with the number of failed accepts. A pending connection is accepted
// only while a descriptor below the soft limit less `descriptor_reserve` is free; otherwise
// it stays queued and the loop treats the attempt as one that failed with EMFILE.
//
// `on_accepted` is borrowed for the loop's life: keep it in a named variable of the awaiting
// coroutine (g++ 12 destroys a lambda or std::function temporary of a co_await expression
// twice).
boost::asio::awaitable<void> accept_loop(UnixAcceptor& acceptor, const OnAccepted& on_accepted,
                                         AcceptLoopOptions options = {});

}  // namespace jov_ipc
