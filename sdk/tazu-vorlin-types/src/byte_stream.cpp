/*
 * Reads a body to its end and gathers its chunks. Collect::poll pushes them into AggregatedBytes,
 * keeps them across Pending, and finishes with the chunks or a streaming error; into_bytes then
 * joins them.
 */
#include "tazu_vorlin_types/byte_stream.hpp"

#include <string>
#include <utility>

#include "tazu_vorlin_types/fatal.hpp"

namespace tazu_vorlin_types::byte_stream {

void AggregatedBytes::push(body::Bytes chunk) {
  if (chunk.empty()) return;
  total_ += chunk.size();
  chunks_.push_back(std::move(chunk));
}

body::Bytes AggregatedBytes::into_bytes() && {
  // A lone chunk is handed on without a copy; no chunks give empty bytes.
  if (chunks_.size() == 1) return std::move(chunks_.front());
  std::string joined;
  joined.reserve(total_);
  for (const body::Bytes& chunk : chunks_) joined.append(chunk.view());
  return body::Bytes(std::move(joined));
}

ByteStream::Collect::Poll ByteStream::Collect::poll(body::PollContext& cx) {
  if (done_) fatal_assertion("a collected body was polled again");
  for (;;) {
    body::PollData next = body_.poll_next(cx);
    if (auto* chunk = std::get_if<body::Bytes>(&next)) {
      collected_.push(std::move(*chunk));
      continue;
    }
    if (std::holds_alternative<body::Pending>(next)) return body::Pending{};
    // Set for success and failure alike, so polling after either result is fatal.
    done_ = true;
    if (auto* failure = std::get_if<tazu_vorlin_types::error::BoxError>(&next)) {
      collected_ = AggregatedBytes();
      return base_error::Result<AggregatedBytes, error::Error>(
          std::unexpected(error::Error::streaming(std::move(*failure))));
    }
    return base_error::Result<AggregatedBytes, error::Error>(std::move(collected_));
  }
}

}  // namespace tazu_vorlin_types::byte_stream
