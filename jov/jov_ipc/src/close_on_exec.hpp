// Sockets of ours are made and accepted close-on-exec, so that a program we start (the
// relaunch after an update, a URL opener) never holds our listeners or connections: a
// listener held by another process would look live to our own next start, and a connection
// it holds would never be seen to close by the peer.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/local/stream_protocol.hpp>
#include <cerrno>

namespace jov_ipc::detail {

// Opens `socket` (an acceptor or a stream of the local stream protocol) close-on-exec.
template <typename Socket>
void open_close_on_exec(Socket& socket, boost::system::error_code& ec) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    ec.assign(errno, boost::system::system_category());
    return;
  }
  socket.assign(boost::asio::local::stream_protocol(), fd, ec);
  if (ec) ::close(fd);
}

// Accepts one connection of `acceptor` into `stream`, close-on-exec.
template <typename Acceptor, typename Stream>
void accept_close_on_exec(Acceptor& acceptor, Stream& stream, boost::system::error_code& ec) {
  const int fd = ::accept4(acceptor.native_handle(), nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) {
    ec.assign(errno, boost::system::system_category());
    return;
  }
  stream.assign(boost::asio::local::stream_protocol(), fd, ec);
  if (ec) ::close(fd);
}

}  // namespace jov_ipc::detail
