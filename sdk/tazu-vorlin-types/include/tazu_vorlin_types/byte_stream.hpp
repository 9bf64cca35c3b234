#pragma once

// A body read whole into memory: `ByteStream` wraps one `SdkBody`, and its `collect` reads
// the body's data chunks in order into `AggregatedBytes`, keeping each chunk as it came
// (no copy) until the caller asks for one contiguous buffer.
//
// `collect` answers through a poll, as bodies do: Pending while the body has nothing ready
// (the body calls the context's waker when it has), and the result once the body ends or
// fails. The caller polls again after a Pending, and the collection goes on where it
// stopped.

#include <base_error/result.hpp>
#include <cstddef>
#include <deque>
#include <variant>

#include "tazu_vorlin_types/body.hpp"

namespace tazu_vorlin_types::byte_stream {

// The chunks of a collected body, in order, with their total length.
class AggregatedBytes {
 public:
  // Adds a chunk after the others; an empty chunk adds nothing.
  void push(body::Bytes chunk);
  // The number of bytes held.
  std::size_t remaining() const { return total_; }
  const std::deque<body::Bytes>& chunks() const { return chunks_; }
  // All the bytes as one buffer: the only chunk itself when there is one, a copy of their
  // concatenation when there are several, an empty buffer when there are none.
  body::Bytes into_bytes() &&;

 private:
  std::deque<body::Bytes> chunks_;
  std::size_t total_ = 0;
};

class ByteStream {
 public:
  explicit ByteStream(body::SdkBody body) : body_(std::move(body)) {}

  // A collection in progress; see the file comment.
  class Collect {
   public:
    using Poll = std::variant<body::Pending, base_error::Result<AggregatedBytes, error::Error>>;
    // Reads every chunk the body has ready. The first error ends the collection with an
    // error of kind StreamingError whose source is the body's error; the chunks read until
    // then are dropped. Polling again after the result is a programming error.
    Poll poll(body::PollContext& cx);

   private:
    friend class ByteStream;
    explicit Collect(body::SdkBody body) : body_(std::move(body)) {}
    body::SdkBody body_;
    AggregatedBytes collected_;
    bool done_ = false;
  };

  // Consumes the stream.
  Collect collect() && { return Collect(std::move(body_)); }
  body::SdkBody into_inner() && { return std::move(body_); }

 private:
  body::SdkBody body_;
};

}  // namespace tazu_vorlin_types::byte_stream
