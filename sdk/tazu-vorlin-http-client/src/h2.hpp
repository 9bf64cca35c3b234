#pragma once

// HTTP/2 connections of the pool (internal): one libnghttp2 client session per TLS
// connection, run on a strand of its own; requests open streams on it from any task.

#include <base_error/result.hpp>
#include <memory>
#include <string>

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

}  // namespace tazu_vorlin_http_client::pool
