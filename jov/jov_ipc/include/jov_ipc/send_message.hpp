// Sending frames: one message as one frame with a protobuf body, written whole.
#pragma once

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/system/system_error.hpp>

#include <expected>

#include "jov_ipc/buffered_reader.hpp"
#include "jov_ipc/error.hpp"
#include "jov_log/log.hpp"
#include "jov_proto/frame.hpp"
#include "jov_proto/message.hpp"

namespace jov_ipc {

namespace detail {
inline constexpr std::string_view kSendTarget = "jov_ipc::send_message";
}  // namespace detail

// Writes `message` as one frame. A failed write is returned, not logged: the caller decides.
// The frame may then be partly written, so the stream should carry nothing further.
template <class Stream, jov_proto::Message T>
[[nodiscard]] boost::asio::awaitable<std::expected<void, SendError>> send_message(Stream& stream, const T& message) {
  namespace asio = boost::asio;
  auto frame = jov_proto::encode_jov_protobuf(message);
  if (!frame) {
    JOV_LOG_ERROR(detail::kSendTarget, "Failed to encode message", jov_log::field("err", frame.error().to_string()));
    co_return std::unexpected(SendError(std::move(frame.error())));
  }
  auto [ec, n] = co_await asio::async_write(stream, asio::buffer(frame->data(), frame->size()),
                                            asio::as_tuple(asio::use_awaitable));
  if (ec == asio::error::operation_aborted) throw boost::system::system_error(ec);
  if (ec) co_return std::unexpected(SendError(io_error_from(ec)));
  if (n != frame->size()) {
    co_return std::unexpected(
        SendError(jov_os_shim::IoError::custom(jov_os_shim::IoErrorKind::WriteZero, "failed to write whole buffer")));
  }
  if (jov_log::enabled(jov_log::Level::Trace, detail::kSendTarget)) {
    JOV_LOG_TRACE(detail::kSendTarget, "Sent message", jov_log::Field{"message", jov_proto::debug_string(message)});
  }
  co_return std::expected<void, SendError>{};
}

// A reader passes writes straight to its stream.
template <class Stream, jov_proto::Message T>
[[nodiscard]] boost::asio::awaitable<std::expected<void, SendError>> send_message(BufferedReader<Stream>& reader, const T& message) {
  return send_message(reader.inner(), message);
}

}  // namespace jov_ipc
