#pragma once

// HTTP/2 connections of the pool (internal): one libnghttp2 client session per TLS
// connection, run on a strand of its own; requests open streams on it from any task.

#include <base_error/result.hpp>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "pool.hpp"

namespace tazu_vorlin_http_client::pool {

class H2Connection : public Connection {
 public:
  // Starts the session (its preface and settings) and its reader on the transport.
  static std::shared_ptr<H2Connection> start(Transport transport, std::weak_ptr<Pool> pool,
                                             std::string key);
  // True while the connection may open another stream (open, no GOAWAY, not poisoned).
  virtual bool can_take_stream() const = 0;
  // Opens a stream for the request and waits for the response head. Errors are protocol
  // errors (an HTTP/2 error with the GOAWAY or the reset in its chain, or the connection's
  // I/O failure).
  virtual asio::awaitable<base_error::Result<Head, BoxError>> send(OutgoingRequest request) = 0;
  // Ends the session; streams in flight fail.
  virtual void close() = 0;
};

// A read of the connection (one TLS record) goes into a block of this size, and the body
// bytes it carries reach their readers as parts of the block, not copies.
inline constexpr std::size_t kH2ReadBlock = 16 * 1024;

// Moves a stream's arrived parts (in arrival order, each part of a read's block or bytes of
// its own) to the queue its reader takes pieces from, in the same order. A block lives on while
// any part of it is queued, so one is shared only where the stream's parts fill at least half
// of it; smaller runs are copied out, gathered into one piece. What a slow reader holds thus
// stays within twice the bytes it has not taken.
void queue_h2_parts(std::vector<tazu_vorlin_types::body::Bytes>& parts,
                    std::deque<tazu_vorlin_types::body::Bytes>& chunks);

}  // namespace tazu_vorlin_http_client::pool
