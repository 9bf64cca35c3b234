/*
 * Builds local command messages and sends them over a Unix socket. open_ui_element wraps its
 * arguments in a command, which send_command_to_socket delivers to the desktop socket over a fresh
 * connection; send_command does the same on a connection the caller already holds. Errors from
 * finding the path, connecting and sending all come back as the one Error type.
 */
#include "jov_ipc/local.hpp"

#include <base_error/result.hpp>
#include <chrono>

#include "jov_ipc/send_message.hpp"
#include "jov_util/directories.hpp"

namespace jov_ipc {

namespace asio = boost::asio;
namespace local = jov_proto::proto::local;

local::LocalMessage local_command_message(LocalCommand command, bool wants_response) {
  local::Command c;
  // The field is the negation of the argument and is set either way: wanting a response writes an
  // explicit false.
  c.no_response = !wants_response;
  c.command = std::move(command);
  local::LocalMessage m;
  m.type = local::local_message::Type::Command{std::move(c)};
  return m;
}

asio::awaitable<base_error::Result<void, Error>> send_command(
    BufferedReader<UnixStream>& connection, LocalCommand command, bool wants_response) {
  const auto message = local_command_message(std::move(command), wants_response);
  auto sent = co_await send_message(connection, message);
  if (!sent) co_return std::unexpected(Error(std::move(sent.error())));
  co_return base_error::Result<void, Error>{};
}

asio::awaitable<base_error::Result<void, Error>> send_command_to_socket(LocalCommand command) {
  auto path = jov_util::directories::desktop_socket_path();
  if (!path) co_return std::unexpected(Error(std::move(path.error())));
  // The three seconds cover the permission checks and the connect, but not the send that follows.
  auto stream = co_await socket_connect_timeout(*path, std::chrono::seconds(3));
  if (!stream) co_return std::unexpected(Error(std::move(stream.error())));
  BufferedReader<UnixStream> connection(std::move(*stream));
  // No answer is asked for, because the connection is destroyed when this coroutine ends and
  // nobody could read one.
  co_return co_await send_command(connection, std::move(command), false);
}

asio::awaitable<base_error::Result<void, Error>> open_ui_element(local::UiElement element,
                                                                 std::optional<std::string> route) {
  local::OpenUiElementCommand open;
  open.element = element;
  open.route = std::move(route);
  LocalCommand command = LocalCommand::OpenUiElement{std::move(open)};
  co_return co_await send_command_to_socket(std::move(command));
}

}  // namespace jov_ipc
