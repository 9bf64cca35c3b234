#pragma once

// The errors of the HTTP stack under the pooled clients, in the shapes the clients' error
// mapping tells apart:
//   * `proto::Error`: an error of the protocol layer (HTTP/1.1 or HTTP/2), with a kind and
//     an optional cause;
//   * `IoError`: an I/O error of the operating system or of the TLS layer on a socket;
//   * `H2Error`: an HTTP/2 GOAWAY or stream reset sent by the peer, with its reason code;
//   * `ClientError`: the pool's own wrapper of the current generation, which carries a
//     failure to connect or to send; it is not a protocol-layer error.

#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>

#include "tazu_vorlin_types/error/error_object.hpp"

namespace tazu_vorlin_http_client::proto {

using tazu_vorlin_types::error::BoxError;
using tazu_vorlin_types::error::ErrorObject;

enum class Kind : std::uint8_t {
  Parse,              // the peer sent something that is not HTTP
  User,               // the stack was misused (a request it cannot send)
  IncompleteMessage,  // the connection ended before the message was complete
  UnexpectedMessage,  // bytes arrived where no message was expected
  Canceled,           // the request was dropped before it was sent
  ChannelClosed,      // the connection went away while the request waited for it
  Io,                 // reading or writing the connection failed
  BodyWrite,          // writing the request body failed
  Http2,              // an HTTP/2 error of the connection or the stream
  HeaderTimeout,      // the stack's own wait for a response head expired
  Connect,            // (older generation only) no connection could be made
};

// "parse error", "user error", "incomplete message", "unexpected message",
// "request canceled", "channel closed", "io error", "body write error", "http2 error",
// "header read timeout", "connect".
std::string_view kind_name(Kind kind);

class Error final : public ErrorObject {
 public:
  Error(Kind kind, BoxError cause = nullptr, std::string detail = {})
      : kind_(kind), cause_(std::move(cause)), detail_(std::move(detail)) {}
  Kind kind() const { return kind_; }
  bool fmt_display(debug_render::Formatter& f) const override;
  bool fmt_debug(debug_render::Formatter& f) const override;
  const ErrorObject* source() const override { return cause_.get(); }

 private:
  Kind kind_;
  BoxError cause_;
  std::string detail_;
};

class IoError final : public ErrorObject {
 public:
  IoError(std::error_code code, std::string message, BoxError cause = nullptr)
      : code_(code), message_(std::move(message)), cause_(std::move(cause)) {}
  explicit IoError(std::error_code code) : IoError(code, code.message()) {}
  std::error_code code() const { return code_; }
  bool fmt_display(debug_render::Formatter& f) const override { return f.write(message_); }
  bool fmt_debug(debug_render::Formatter& f) const override;
  const ErrorObject* source() const override { return cause_.get(); }

 private:
  std::error_code code_;
  std::string message_;
  BoxError cause_;
};

class H2Error final : public ErrorObject {
 public:
  enum class Kind : std::uint8_t { GoAway, Reset };
  static constexpr std::uint32_t kRefusedStream = 0x7;
  H2Error(Kind kind, std::uint32_t reason) : kind_(kind), reason_(reason) {}
  Kind kind() const { return kind_; }
  std::uint32_t reason() const { return reason_; }
  bool is_go_away() const { return kind_ == Kind::GoAway; }
  bool is_reset() const { return kind_ == Kind::Reset; }
  bool fmt_display(debug_render::Formatter& f) const override;
  bool fmt_debug(debug_render::Formatter& f) const override;

 private:
  Kind kind_;
  std::uint32_t reason_;
};

class ClientError final : public ErrorObject {
 public:
  enum class Kind : std::uint8_t { Connect, SendRequest };
  ClientError(Kind kind, BoxError source) : kind_(kind), source_(std::move(source)) {}
  Kind kind() const { return kind_; }
  // "client error (Connect)" or "client error (SendRequest)".
  bool fmt_display(debug_render::Formatter& f) const override;
  bool fmt_debug(debug_render::Formatter& f) const override;
  const ErrorObject* source() const override { return source_.get(); }

 private:
  Kind kind_;
  BoxError source_;
};

// The name of an HTTP/2 error code ("NO_ERROR", "REFUSED_STREAM", ...).
std::string_view h2_reason_name(std::uint32_t code);

}  // namespace tazu_vorlin_http_client::proto
