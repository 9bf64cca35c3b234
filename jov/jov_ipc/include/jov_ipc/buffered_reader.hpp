// Receiving frames: BufferedReader keeps the bytes that have arrived but are not yet
// consumed, so that a frame split over several reads, or several frames in one read, come
// out as whole messages.
//
// The buffer is bounded: a frame whose head announces a body larger than the reader's
// limit (64 MiB unless given) is refused as soon as its head is in, before its body is
// read into memory, and the buffer grows only as bytes arrive. A buffer that grew for one
// large frame is given back once that frame is consumed.
//
// Every read is offered room beyond what the current frame still needs (kReadSlack), so
// that one read takes a frame together with whatever follows it, and a read that does not
// fill its room shows the socket drained: the next wait then goes straight to the event
// loop (a wait for readability, then a read that does not wait) instead of first trying a
// read that would find nothing.
//
// recv_message is safe to abandon at any suspension point (the remote hook server races it
// against its close signal): bytes that have been read are in the buffer, and bytes leave
// the buffer only in the step that produces the result.
#pragma once

#include <algorithm>
#include <base_error/result.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "jov_ipc/error.hpp"
#include "jov_ipc/unix_socket.hpp"
#include "jov_proto/frame.hpp"

namespace jov_ipc {

// The largest frame body a reader takes unless told otherwise.
inline constexpr std::size_t kDefaultMaxFrameBody = 64 * 1024 * 1024;

template <class Stream>
class BufferedReader {
 public:
  // Above this (and the slack) the buffer is given back after the frame that grew it.
  static constexpr std::size_t kKeptCapacity = 64 * 1024;
  // Room offered to every read beyond the bytes held and the rest of the frame.
  static constexpr std::size_t kReadSlack = 4 * 1024;

  // The buffer starts empty, with nothing allocated.
  explicit BufferedReader(Stream inner, std::size_t max_frame_body = kDefaultMaxFrameBody)
      : inner_(std::move(inner)), max_frame_body_(max_frame_body) {}

  Stream& inner() { return inner_; }
  // The bytes read and not yet consumed, oldest first.
  std::span<const std::uint8_t> buffered() const { return {storage_.data(), len_}; }
  std::size_t capacity() const { return storage_.size(); }
  // Whether the buffer ever grew past what it keeps (a large frame came in or was begun).
  bool grew_past_kept_capacity() const { return grew_; }

  // The next frame decoded as T; std::nullopt when the peer closed the stream between frames.
  // A head that is not a frame head costs its 10 bytes; a body that does not decode costs its
  // whole frame. Either way the reader stays usable. `before_wait` is called each time the
  // buffer holds no whole frame and the reader is about to wait on the stream: the caller's
  // moment to hand on what it did with the frames it has taken (see RemoteHookHandler::idle).
  template <jov_proto::Message T, class BeforeWait = void (*)()>
  [[nodiscard]] boost::asio::awaitable<base_error::Result<std::optional<T>, RecvError>>
  recv_message(BeforeWait before_wait = [] {}) {
    namespace asio = boost::asio;
    for (;;) {
      jov_proto::FrameCursor cursor{std::span<const std::uint8_t>(storage_.data(), len_)};
      auto parsed = jov_proto::JovFrameView::parse(cursor);
      if (parsed) {
        // Decoded straight from the buffer, which the frame leaves only afterwards.
        auto decoded = parsed->template decode<T>();
        consume(parsed->size);
        if (!decoded) co_return std::unexpected(RecvError(std::move(decoded.error())));
        co_return std::optional<T>(std::move(*decoded));
      }
      if (parsed.error().kind() != jov_proto::JovMessageParseError::Kind::Incomplete) {
        consume(cursor.position);
        co_return std::unexpected(RecvError(std::move(parsed.error())));
      }
      // Once the head is in, the frame's size is known: too large a frame ends here (the
      // caller closes the connection), and the buffer never grows past the frame and the slack.
      std::size_t frame_size = 0;
      if (parsed.error().part() == jov_proto::JovMessagePart::Body) {
        std::uint64_t body = 0;
        for (std::size_t i = 10; i < jov_proto::kFrameHeaderSize; ++i)
          body = (body << 8) | storage_[i];
        if (body > max_frame_body_) {
          co_return std::unexpected(RecvError(jov_os_shim::IoError::custom(
              jov_os_shim::IoErrorKind::InvalidData,
              "frame body of " + std::to_string(body) + " bytes exceeds the limit of " +
                  std::to_string(max_frame_body_) + " bytes")));
        }
        frame_size = jov_proto::kFrameHeaderSize + static_cast<std::size_t>(body);
      }
      // Toward a frame of known size the buffer at most doubles what has arrived, so that a
      // head announcing a large body costs memory only as the body comes.
      std::size_t room = len_ + kReadSlack;
      if (frame_size > len_) room = std::max(room, std::min(frame_size, 2 * len_) + kReadSlack);
      if (storage_.size() < room) {
        storage_.resize(room);
        grew_ = grew_ || room > kKeptCapacity + kReadSlack;
      }
      before_wait();
      const auto room_left = asio::buffer(storage_.data() + len_, storage_.size() - len_);
      boost::system::error_code ec;
      std::size_t n = 0;
      if (drained_) {
        // The last read came back short, so the socket held nothing more: wait for it to
        // become readable, then read without waiting.
        std::tie(ec) =
            co_await inner_.async_wait(Stream::wait_read, asio::as_tuple(asio::use_awaitable));
        if (!ec && !inner_.non_blocking()) inner_.non_blocking(true, ec);
        if (!ec) n = inner_.read_some(room_left, ec);
        if (ec == asio::error::would_block || ec == asio::error::try_again) continue;
      } else {
        std::tie(ec, n) =
            co_await inner_.async_read_some(room_left, asio::as_tuple(asio::use_awaitable));
      }
      if (ec == asio::error::operation_aborted)
        throw boost::system::system_error(ec);  // cancelled: unwind
      if (ec == asio::error::eof) {
        if (len_ == 0) co_return std::optional<T>();
        co_return std::unexpected(RecvError(jov_os_shim::IoError::custom(
            jov_os_shim::IoErrorKind::UnexpectedEof, "unexpected end of file")));
      }
      if (ec) co_return std::unexpected(RecvError(io_error_from(ec)));
      len_ += n;
      drained_ = n < room_left.size();
    }
  }

 private:
  void consume(std::size_t n) {
    n = std::min(n, len_);
    std::memmove(storage_.data(), storage_.data() + n, len_ - n);
    len_ -= n;
    if (storage_.size() > kKeptCapacity + kReadSlack && len_ <= kKeptCapacity) {
      std::vector<std::uint8_t> smaller(storage_.begin(),
                                        storage_.begin() + static_cast<std::ptrdiff_t>(len_));
      smaller.resize(kKeptCapacity);
      storage_.swap(smaller);
    }
  }

  Stream inner_;
  std::size_t max_frame_body_;
  std::vector<std::uint8_t> storage_;  // its size is the buffer's capacity
  std::size_t len_ = 0;
  bool grew_ = false;
  bool drained_ = false;  // the last read did not fill its room
};

}  // namespace jov_ipc
