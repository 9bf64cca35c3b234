// Sending frames: one message as one frame with a protobuf body, written whole.
#pragma once

#include <sys/socket.h>

#include <algorithm>
#include <base_error/result.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/system/system_error.hpp>
#include <cerrno>

#include "jov_ipc/buffered_reader.hpp"
#include "jov_ipc/error.hpp"
#include "jov_log/log.hpp"
#include "jov_proto/frame.hpp"
#include "jov_proto/message.hpp"

namespace jov_ipc {

namespace detail {
inline constexpr std::string_view kSendTarget = "jov_ipc::send_message";
}  // namespace detail

// send_message for a frame whose first `written` bytes an earlier write (write_message_now)
// has put on the stream: writes the rest.
template <class Stream, jov_proto::Message T>
[[nodiscard]] boost::asio::awaitable<base_error::Result<void, SendError>> send_message_rest(
    Stream& stream, const T& message, std::size_t written) {
  namespace asio = boost::asio;
  auto frame = jov_proto::encode_jov_protobuf(message);
  if (!frame) {
    JOV_LOG_ERROR(detail::kSendTarget, "Failed to encode message",
                  jov_log::field("err", frame.error().to_string()));
    co_return std::unexpected(SendError(std::move(frame.error())));
  }
  written = std::min(written, frame->size());
  const std::size_t rest = frame->size() - written;
  auto [ec, n] = co_await asio::async_write(stream, asio::buffer(frame->data() + written, rest),
                                            asio::as_tuple(asio::use_awaitable));
  if (ec == asio::error::operation_aborted) throw boost::system::system_error(ec);
  if (ec) co_return std::unexpected(SendError(io_error_from(ec)));
  if (n != rest) {
    co_return std::unexpected(SendError(jov_os_shim::IoError::custom(
        jov_os_shim::IoErrorKind::WriteZero, "failed to write whole buffer")));
  }
  if (jov_log::enabled(jov_log::Level::Trace, detail::kSendTarget)) {
    JOV_LOG_TRACE(detail::kSendTarget, "Sent message",
                  jov_log::Field{"message", jov_proto::debug_string(message)});
  }
  co_return base_error::Result<void, SendError>{};
}

// Writes `message` as one frame. A failed write is returned, not logged: the caller decides.
// The frame may then be partly written, so the stream should carry nothing further.
template <class Stream, jov_proto::Message T>
[[nodiscard]] boost::asio::awaitable<base_error::Result<void, SendError>> send_message(
    Stream& stream, const T& message) {
  return send_message_rest(stream, message, 0);
}

// What write_message_now put on the socket.
struct WrittenNow {
  std::size_t written = 0;  // the frame's first bytes that are on the socket
  bool whole = false;       // all of the frame
};

// Writes as much of `message`'s frame to the connected socket `fd` as it takes at once,
// without waiting. A full socket buffer, a failed write or a message that does not encode
// stop it early, silently: the caller hands the rest to send_message_rest, which waits,
// and reports what fails.
template <jov_proto::Message T>
[[nodiscard]] WrittenNow write_message_now(int fd, const T& message) {
  auto frame = jov_proto::encode_jov_protobuf(message);
  if (!frame) return {};
  std::size_t written = 0;
  while (written < frame->size()) {
    const ssize_t n =
        ::send(fd, frame->data() + written, frame->size() - written, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      written += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return {.written = written, .whole = false};
    }
  }
  if (jov_log::enabled(jov_log::Level::Trace, detail::kSendTarget)) {
    JOV_LOG_TRACE(detail::kSendTarget, "Sent message",
                  jov_log::Field{"message", jov_proto::debug_string(message)});
  }
  return {.written = written, .whole = true};
}

// A reader passes writes straight to its stream.
template <class Stream, jov_proto::Message T>
[[nodiscard]] boost::asio::awaitable<base_error::Result<void, SendError>> send_message(
    BufferedReader<Stream>& reader, const T& message) {
  return send_message(reader.inner(), message);
}

}  // namespace jov_ipc
