#pragma once

// The one error of every check or conversion of a part of an HTTP message: header names
// and values, URIs, status codes and extensions. The display text is fixed per kind and
// never includes the source.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "tazu_vorlin_types/error/error_object.hpp"

namespace tazu_vorlin_runtime_api::http::error {

using tazu_vorlin_types::error::BoxError;
using tazu_vorlin_types::error::ErrorObject;

// Where UTF-8 decoding of a value failed.
struct Utf8Error {
  std::size_t valid_up_to = 0;            // index of the first octet that is not valid UTF-8
  std::optional<std::uint8_t> error_len;  // length of the invalid sequence; none at a cut-off end
  friend bool operator==(const Utf8Error&, const Utf8Error&) = default;
};

// Checks UTF-8 the strict way (no overlong forms, no surrogates, nothing above U+10FFFF).
std::optional<Utf8Error> check_utf8(std::string_view bytes);

struct NonUtf8Header {
  Utf8Error error;
  std::string value;                // the raw bytes
  std::optional<std::string> name;  // absent when the value was tested alone
};

enum class KindTag : std::uint8_t {
  InvalidExtensions,
  InvalidHeaderName,
  InvalidHeaderValue,
  InvalidStatusCode,
  InvalidUri,
  InvalidUriParts,
  MissingAuthority,
  MissingScheme,
  NonUtf8Header,
};

class HttpError final : public ErrorObject {
 public:
  static HttpError invalid_extensions() { return HttpError(KindTag::InvalidExtensions, nullptr); }
  static HttpError invalid_header_name(BoxError source) {
    return HttpError(KindTag::InvalidHeaderName, std::move(source));
  }
  static HttpError invalid_header_value(BoxError source) {
    return HttpError(KindTag::InvalidHeaderValue, std::move(source));
  }
  static HttpError invalid_status_code() { return HttpError(KindTag::InvalidStatusCode, nullptr); }
  static HttpError invalid_uri(BoxError source) {
    return HttpError(KindTag::InvalidUri, std::move(source));
  }
  static HttpError invalid_uri_parts(BoxError source) {
    return HttpError(KindTag::InvalidUriParts, std::move(source));
  }
  static HttpError missing_authority() { return HttpError(KindTag::MissingAuthority, nullptr); }
  static HttpError missing_scheme() { return HttpError(KindTag::MissingScheme, nullptr); }
  static HttpError non_utf8_header(NonUtf8Header header) {
    HttpError e(KindTag::NonUtf8Header, nullptr);
    e.non_utf8_ = std::move(header);
    return e;
  }

  KindTag kind() const { return kind_; }
  const NonUtf8Header* non_utf8_header() const { return non_utf8_ ? &*non_utf8_ : nullptr; }

  bool fmt_display(debug_render::Formatter& f) const override;
  bool fmt_debug(debug_render::Formatter& f) const override;
  const ErrorObject* source() const override { return source_.get(); }

 private:
  HttpError(KindTag kind, BoxError source) : kind_(kind), source_(std::move(source)) {}
  KindTag kind_;
  std::optional<NonUtf8Header> non_utf8_;
  BoxError source_;
};

}  // namespace tazu_vorlin_runtime_api::http::error
