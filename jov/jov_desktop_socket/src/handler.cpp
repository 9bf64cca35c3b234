// The desktop socket's receive loop: one frame at a time, each command or hook run to its
// end before the next frame is read.
#include <boost/asio/this_coro.hpp>

#include "jov_desktop/local_ipc.hpp"
#include "jov_ipc/send_message.hpp"
#include "jov_log/log.hpp"

namespace jov_desktop::local_ipc {

namespace {
namespace local = jov_proto::proto::local;
constexpr std::string_view kHandlerTarget = "jov_desktop::local_ipc";
}  // namespace

// Copies out of the outcome instead of moving, so it can be called more than once. An error
// carries its exit code only if one was set; a ready-made message passes through unchanged.
local::command_response::Response LocalResponse::to_response() const {
  using Response = local::command_response::Response;
  return std::visit(
      [](const auto& v) -> Response {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, Error>) {
          local::ErrorResponse e;
          e.exit_code = v.exit_code;
          e.message = v.message;
          return Response(Response::Error{std::move(e)});
        } else if constexpr (std::is_same_v<T, Success>) {
          local::SuccessResponse s;
          s.message = v.message;
          return Response(Response::Success{std::move(s)});
        } else {
          return v.response;
        }
      },
      value);
}

// The reader and inputs are held by value in this coroutine's frame. That is what keeps the
// references given to handle_command and handle_hook valid while they are suspended.
boost::asio::awaitable<void> handle_local_ipc(jov_ipc::BufferedReader<jov_ipc::UnixStream> reader,
                                              LocalIpcInputs inputs) {
  for (;;) {
    auto received = co_await reader.recv_message<local::LocalMessage>();
    if (!received) {
      // A plain disconnect ends the task quietly; other receive errors are logged first.
      if (!received.error().is_disconnect()) {
        JOV_LOG_ERROR(kHandlerTarget,
                      "Failed receiving local message: " + received.error().display());
      }
      co_return;
    }
    if (!*received) co_return;  // the peer closed between frames
    local::LocalMessage message = std::move(**received);
    JOV_LOG_TRACE(kHandlerTarget, "Received local message: " + jov_proto::debug_string(message));

    if (!message.type) {
      JOV_LOG_WARN(kHandlerTarget, "Received empty local message");
      // A message without a type gets no reply, but the connection stays open.
      continue;
    }
    if (auto* hook = std::get_if<local::local_message::Type::Hook>(&message.type->value)) {
      co_await handle_hook(std::move(hook->value), inputs);
      continue;
    }
    // Whatever is not a hook is taken as a command. std::get throws std::bad_variant_access for
    // another alternative, so a new message kind needs its own branch above.
    auto& command = std::get<local::local_message::Type::Command>(message.type->value).value;
    // Not a conditional expression: g++ 12 mishandles the temporaries of a co_await inside one.
    LocalResponse outcome = LocalResponse::error("Local ipc command was None");
    if (command.command) {
      // Moves out only the inner command; id and no_response are still read below.
      auto kind = std::move(*command.command);
      outcome = co_await handle_command(std::move(kind), inputs);
    }
    // Tested after the command has run, so it suppresses just the reply, errors included.
    if (command.no_response.value_or(false)) continue;

    local::CommandResponse reply;
    // Echoes the request's id so the client can pair reply and command.
    reply.id = command.id;
    reply.response = outcome.to_response();
    if (auto sent = co_await jov_ipc::send_message(reader, reply); !sent) {
      JOV_LOG_ERROR(kHandlerTarget, "Failed sending local response",
                    jov_log::Field{"err", sent.error().display()});
      co_return;
    }
  }
}

}  // namespace jov_desktop::local_ipc
