/*
 * Turns the HTTP client's failures into text: a readable message for display and a struct-like
 * form for debugging. The protocol error chooses its wording from its kind through two separate
 * tables, one for each form. The display forms leave out the wrapped error, which shows up only in
 * the debug forms, so a caller who wants the whole story must follow the chain of sources. Nothing
 * here changes an error.
 */
#include "tazu_vorlin_http_client/error.hpp"

namespace tazu_vorlin_http_client::proto {

// Wording for the debug form only; the display form takes its text from display_of, so a new kind
// needs an entry in both.
std::string_view kind_name(Kind kind) {
  switch (kind) {
    case Kind::Parse:
      return "parse error";
    case Kind::User:
      return "user error";
    case Kind::IncompleteMessage:
      return "incomplete message";
    case Kind::UnexpectedMessage:
      return "unexpected message";
    case Kind::Canceled:
      return "request canceled";
    case Kind::ChannelClosed:
      return "channel closed";
    case Kind::Io:
      return "io error";
    case Kind::BodyWrite:
      return "body write error";
    case Kind::Http2:
      return "http2 error";
    case Kind::HeaderTimeout:
      return "header read timeout";
    case Kind::Connect:
      return "connect";
  }
  // Reached only by a value that matches no case, as the switch has no default.
  return "unknown";
}

namespace {

std::string_view display_of(Kind kind) {
  switch (kind) {
    case Kind::Parse:
      return "error parsing HTTP response";
    case Kind::User:
      return "user error";
    case Kind::IncompleteMessage:
      return "connection closed before message completed";
    case Kind::UnexpectedMessage:
      return "received unexpected message from connection";
    case Kind::Canceled:
      return "operation was canceled";
    case Kind::ChannelClosed:
      return "channel closed";
    case Kind::Io:
      return "connection error";
    case Kind::BodyWrite:
      return "error writing a body to connection";
    case Kind::Http2:
      return "http2 error";
    case Kind::HeaderTimeout:
      return "read header from server timeout";
    case Kind::Connect:
      return "error trying to connect";
  }
  return "unknown error";
}

}  // namespace

bool Error::fmt_display(debug_render::Formatter& f) const {
  // Each write can fail, and the first failure ends the output and is passed on as false. With an
  // empty detail the message stands alone, without a trailing ": ".
  if (!f.write(display_of(kind_))) return false;
  return detail_.empty() || (f.write(": ") && f.write(detail_));
}

bool Error::fmt_debug(debug_render::Formatter& f) const {
  return f.debug_struct("Error")
      .field("kind", debug_render::Verbatim{kind_name(kind_)})
      .field("cause", tazu_vorlin_types::error::OptionalError{cause_.get()})
      .finish();
}

bool IoError::fmt_debug(debug_render::Formatter& f) const {
  // The number is printed without its error category, so the message is what tells equal numbers
  // of different categories apart.
  return f.debug_struct("Os").field("code", code_.value()).field("message", message_).finish();
}

std::string_view h2_reason_name(std::uint32_t code) {
  // The position is the HTTP/2 error code, so the order must not change: code 8 gives "CANCEL".
  static constexpr std::string_view names[] = {"NO_ERROR",
                                               "PROTOCOL_ERROR",
                                               "INTERNAL_ERROR",
                                               "FLOW_CONTROL_ERROR",
                                               "SETTINGS_TIMEOUT",
                                               "STREAM_CLOSED",
                                               "FRAME_SIZE_ERROR",
                                               "REFUSED_STREAM",
                                               "CANCEL",
                                               "COMPRESSION_ERROR",
                                               "CONNECT_ERROR",
                                               "ENHANCE_YOUR_CALM",
                                               "INADEQUATE_SECURITY",
                                               "HTTP_1_1_REQUIRED"};
  // The code can come from the server in a reset or GOAWAY, so it may be any 32-bit value; 14 and
  // above fall outside the table and give "UNKNOWN".
  return code < std::size(names) ? names[code] : "UNKNOWN";
}

bool H2Error::fmt_display(debug_render::Formatter& f) const {
  // Any kind but GoAway is worded as a stream error. A reset with code 7 reads "stream error
  // received: REFUSED_STREAM".
  return f.write(kind_ == Kind::GoAway ? "connection error received: "
                                       : "stream error received: ") &&
         f.write(h2_reason_name(reason_));
}

bool H2Error::fmt_debug(debug_render::Formatter& f) const {
  return f.debug_struct(kind_ == Kind::GoAway ? "GoAway" : "Reset")
      .field("reason", debug_render::Verbatim{h2_reason_name(reason_)})
      .finish();
}

bool ClientError::fmt_display(debug_render::Formatter& f) const {
  // Every kind other than Connect reads as SendRequest, here and in the debug form, so a further
  // kind would need its own branch in both.
  return f.write(kind_ == Kind::Connect ? "client error (Connect)" : "client error (SendRequest)");
}

bool ClientError::fmt_debug(debug_render::Formatter& f) const {
  return f.debug_struct("Error")
      .field("kind", debug_render::Verbatim{kind_ == Kind::Connect ? "Connect" : "SendRequest"})
      .field("source", tazu_vorlin_types::error::OptionalError{source_.get()})
      .finish();
}

}  // namespace tazu_vorlin_http_client::proto
