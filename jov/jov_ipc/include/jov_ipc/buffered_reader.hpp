// Receiving frames: BufferedReader keeps the bytes that have arrived but are not yet
// consumed, so that a frame split over several reads, or several frames in one read, come
// out as whole messages.
//
// recv_message is safe to abandon at any suspension point (the remote hook server races it
// against its close signal): bytes that have been read are in the buffer, and bytes leave
// the buffer only in the step that produces the result.
#pragma once

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "jov_ipc/error.hpp"
#include "jov_ipc/unix_socket.hpp"
#include "jov_proto/frame.hpp"

namespace jov_ipc {

template <class Stream>
class BufferedReader {
 public:
  // The buffer starts empty, with nothing allocated.
  explicit BufferedReader(Stream inner) : inner_(std::move(inner)) {}

  Stream& inner() { return inner_; }
  // The bytes read and not yet consumed, oldest first.
  std::span<const std::uint8_t> buffered() const { return {storage_.data(), len_}; }
  std::size_t capacity() const { return storage_.size(); }

  // The next frame decoded as T; std::nullopt when the peer closed the stream between frames.
  // A head that is not a frame head costs its 10 bytes; a body that does not decode costs its
  // whole frame. Either way the reader stays usable.
  template <jov_proto::Message T>
  [[nodiscard]] boost::asio::awaitable<std::expected<std::optional<T>, RecvError>> recv_message() {
    namespace asio = boost::asio;
    for (;;) {
      jov_proto::FrameCursor cursor{std::span<const std::uint8_t>(storage_.data(), len_)};
      auto parsed = jov_proto::JovMessage::parse(cursor);
      if (parsed) {
        consume(parsed->first);
        auto decoded = std::move(parsed->second).template decode<T>();
        if (!decoded) co_return std::unexpected(RecvError(std::move(decoded.error())));
        co_return std::optional<T>(std::move(*decoded));
      }
      if (parsed.error().kind() != jov_proto::JovMessageParseError::Kind::Incomplete) {
        consume(cursor.position);
        co_return std::unexpected(RecvError(std::move(parsed.error())));
      }
      if (len_ == storage_.size()) storage_.resize(std::max(storage_.size() * 2, len_ + 64));
      auto [ec, n] = co_await inner_.async_read_some(asio::buffer(storage_.data() + len_, storage_.size() - len_),
                                                     asio::as_tuple(asio::use_awaitable));
      if (ec == asio::error::operation_aborted) throw boost::system::system_error(ec);  // cancelled: unwind
      if (ec == asio::error::eof) {
        if (len_ == 0) co_return std::optional<T>();
        co_return std::unexpected(RecvError(
            jov_os_shim::IoError::custom(jov_os_shim::IoErrorKind::UnexpectedEof, "unexpected end of file")));
      }
      if (ec) co_return std::unexpected(RecvError(io_error_from(ec)));
      len_ += n;
    }
  }

 private:
  void consume(std::size_t n) {
    n = std::min(n, len_);
    std::memmove(storage_.data(), storage_.data() + n, len_ - n);
    len_ -= n;
  }

  Stream inner_;
  std::vector<std::uint8_t> storage_;  // its size is the buffer's capacity
  std::size_t len_ = 0;
};

}  // namespace jov_ipc
