/*
 * Bundles an HTTP status, headers, body and typed extensions into one value that can be moved but
 * not copied. A status has to pass the range check before a response can be built or changed with
 * it, so code holding a response need not check it again. Two renderings exist: the plain debug
 * form and a masked one meant for logs.
 */
#pragma once

// The runtime's own HTTP response.

#include <base_error/result.hpp>
#include <cstdint>

#include "debug_render/debug_render.hpp"
#include "tazu_vorlin_runtime_api/http/error.hpp"
#include "tazu_vorlin_runtime_api/http/extensions.hpp"
#include "tazu_vorlin_runtime_api/http/headers.hpp"
#include "tazu_vorlin_types/body.hpp"

namespace tazu_vorlin_runtime_api::http::response {

using error::HttpError;
using extensions::Extensions;
using headers::Headers;
using tazu_vorlin_types::body::SdkBody;

// An HTTP status, always in 100..=999.
class StatusCode {
 public:
  // The constructor is private, so outside callers get a code from a number only here. 100 and 999
  // pass; 99 and 1000 give the invalid-status error.
  [[nodiscard]] static base_error::Result<StatusCode, HttpError> try_from(std::uint16_t value) {
    if (value < 100 || value > 999) return std::unexpected(HttpError::invalid_status_code());
    return StatusCode(value);
  }
  std::uint16_t as_u16() const { return value_; }
  // The three class checks cover half-open ranges and leave gaps: for 304, or for 600 and above,
  // none of them is true.
  bool is_success() const { return value_ >= 200 && value_ < 300; }
  bool is_client_error() const { return value_ >= 400 && value_ < 500; }
  bool is_server_error() const { return value_ >= 500 && value_ < 600; }
  friend bool operator==(const StatusCode&, const StatusCode&) = default;
  friend bool debug_fmt(debug_render::Formatter& f, const StatusCode& s) {
    return f.debug_tuple("StatusCode").field(s.value_).finish();
  }

 private:
  explicit StatusCode(std::uint16_t v) : value_(v) {}
  std::uint16_t value_;
};

class Response {
 public:
  Response(StatusCode status, SdkBody body) : status_(status), body_(std::move(body)) {}
  // Declaring the moves removes the implicit copies, so a response has one owner at a time.
  Response(Response&&) noexcept = default;
  Response& operator=(Response&&) noexcept = default;

  StatusCode status() const { return status_; }
  void set_status(StatusCode s) { status_ = s; }
  const Headers& headers() const { return headers_; }
  Headers& headers_mut() { return headers_; }
  const SdkBody& body() const { return body_; }
  SdkBody& body_mut() { return body_; }
  // Moves the body out and puts the taken placeholder in its place, which later calls to body()
  // then see.
  SdkBody take_body() { return std::exchange(body_, SdkBody::taken()); }
  const Extensions& extensions() const { return extensions_; }
  Extensions& extensions_mut() { return extensions_; }

  friend bool debug_fmt(debug_render::Formatter& f, const Response& r) {
    return f.debug_struct("Response")
        .field("status", r.status_)
        .field("headers", r.headers_)
        .field("body", r.body_)
        .field("extensions", r.extensions_)
        .finish();
  }
  // The same form with credentials masked and the body by its kind alone. For logs.
  struct ForLog {
    // Borrowed, not copied: the response must outlive this view.
    const Response& response;
    friend bool debug_fmt(debug_render::Formatter& f, const ForLog& l) {
      const Response& r = l.response;
      return f.debug_struct("Response")
          .field("status", r.status())
          .field("headers", headers::MaskedHeaders{r.headers()})
          .field("body", tazu_vorlin_types::body::BodyKind{r.body()})
          .field("extensions", r.extensions())
          .finish();
    }
  };

 private:
  StatusCode status_;
  Headers headers_;
  SdkBody body_;
  Extensions extensions_;
};

}  // namespace tazu_vorlin_runtime_api::http::response
