#pragma once

// Signing an HTTP request: the request as the signer sees it, and the headers or query
// parameters that the caller adds to the request afterwards.

#include <base_error/result.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "debug_render/debug_render.hpp"
#include "tazu_sigv4/http_request/error.hpp"
#include "tazu_sigv4/sign/v4.hpp"
#include "tazu_vorlin_runtime_api/http/uri.hpp"

namespace tazu_sigv4::http_request::sign {

using tazu_vorlin_runtime_api::http::request::Uri;

struct UnsignedPayload {};
struct Precomputed {
  std::string hash;  // used verbatim
};
struct StreamingUnsignedPayloadTrailer {};
// The payload: the bytes to hash (borrowed), or a fixed or precomputed payload hash.
using SignableBody =
    std::variant<std::string_view, UnsignedPayload, Precomputed, StreamingUnsignedPayloadTrailer>;

// Bytes print as their list only when LOG_SIGNABLE_BODY is "true" in any case; otherwise
// as a redaction message with the length.
struct SignableBodyDebug {
  const SignableBody* body;
};
bool debug_fmt(debug_render::Formatter& f, const SignableBodyDebug& b);

struct SignableRequest {
  std::string_view method;
  Uri uri;
  // Every header in request order; names in any case, possibly repeated.
  std::vector<std::pair<std::string_view, std::string_view>> headers;
  SignableBody body;

  // Parses the URI text; a text that is no URI gives the error of kind InvalidUri.
  [[nodiscard]] static base_error::Result<SignableRequest, error::SigningError> create(
      std::string_view method, std::string_view uri,
      std::vector<std::pair<std::string_view, std::string_view>> headers, SignableBody body);
  friend bool debug_fmt(debug_render::Formatter& f, const SignableRequest& r);
};

// The parameters of one signing: one variant, Signature Version 4.
using SigningParams = std::variant<::tazu_sigv4::sign::v4::SigningParams>;

struct Header {
  std::string_view name;  // static text
  std::string value;
  bool sensitive = false;
};

struct SigningInstructions {
  std::vector<Header> headers;
  // Names are static texts; values are not yet percent-encoded.
  std::vector<std::pair<std::string_view, std::string>> params;
};

struct SigningOutput {
  SigningInstructions instructions;
  std::string signature;
};

[[nodiscard]] base_error::Result<SigningOutput, error::SigningError> sign(
    SignableRequest request, const SigningParams& params);

}  // namespace tazu_sigv4::http_request::sign
