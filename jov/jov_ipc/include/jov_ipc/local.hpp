// The client side of the desktop socket: one local command, written as one frame.
#pragma once

#include <base_error/result.hpp>
#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>

#include "jov_ipc/buffered_reader.hpp"
#include "jov_ipc/error.hpp"
#include "jov_ipc/unix_socket.hpp"
#include "jov_proto/proto/local.hpp"

namespace jov_ipc {

using LocalCommand = jov_proto::proto::local::command::Command;

// The message send_command writes: a command without id whose no_response is the negation
// of `wants_response`.
jov_proto::proto::local::LocalMessage local_command_message(LocalCommand command,
                                                            bool wants_response);

// Writes one command on an open connection to the desktop socket and reads nothing back,
// whether or not an answer was asked for.
[[nodiscard]] boost::asio::awaitable<base_error::Result<void, Error>> send_command(
    BufferedReader<UnixStream>& connection, LocalCommand command, bool wants_response);

// Finds the desktop socket, connects within 3 seconds and sends `command` as one that
// wants no answer. The connection is closed afterwards.
[[nodiscard]] boost::asio::awaitable<base_error::Result<void, Error>> send_command_to_socket(
    LocalCommand command);

// Asks the running desktop to open one of its windows, at `route` when given.
[[nodiscard]] boost::asio::awaitable<base_error::Result<void, Error>> open_ui_element(
    jov_proto::proto::local::UiElement element, std::optional<std::string> route);

}  // namespace jov_ipc
