/*
 * Defines the errors of request signing in two layers: CanonicalRequestError tells which input was
 * refused and owns its cause, and SigningError either wraps one of those or stands alone for an
 * unsupported identity. Callers can follow source() from the outer error to the inner one.
 */
#pragma once

#include <variant>

#include "tazu_vorlin_types/error/error_object.hpp"

namespace tazu_sigv4::http_request::error {

using tazu_vorlin_types::error::BoxError;
using tazu_vorlin_types::error::ErrorObject;

class CanonicalRequestError final : public ErrorObject {
 public:
  enum class Kind { InvalidHeaderName, InvalidHeaderValue, InvalidUri, UnsupportedIdentityType };

  static CanonicalRequestError invalid_header_name(BoxError source) {
    return {Kind::InvalidHeaderName, std::move(source)};
  }
  static CanonicalRequestError invalid_header_value(BoxError source) {
    return {Kind::InvalidHeaderValue, std::move(source)};
  }
  static CanonicalRequestError invalid_uri(BoxError source) {
    return {Kind::InvalidUri, std::move(source)};
  }
  // The one kind without a cause, so source() returns null for it.
  static CanonicalRequestError unsupported_identity_type() {
    return {Kind::UnsupportedIdentityType, nullptr};
  }

  Kind kind() const { return kind_; }
  // "invalid header name", "invalid header value", "the uri was invalid",
  // "only TAZU credentials are supported for signing"
  bool fmt_display(debug_render::Formatter& f) const override;
  bool fmt_debug(debug_render::Formatter& f) const override;
  const ErrorObject* source() const override { return source_.get(); }

 private:
  // Private, so outside code goes through the factories, which keep kind and cause matched.
  CanonicalRequestError(Kind kind, BoxError source) : kind_(kind), source_(std::move(source)) {}
  Kind kind_;
  BoxError source_;
};

class SigningError final : public ErrorObject {
 public:
  // Not explicit, so a function that returns SigningError can pass on a CanonicalRequestError
  // directly.
  SigningError(CanonicalRequestError source)  // NOLINT: converts
      : source_(std::make_unique<CanonicalRequestError>(std::move(source))) {}
  static SigningError unsupported_identity_type() { return SigningError(); }

  // An absent cause is itself the marker here: no kind is stored, and a wrapped
  // CanonicalRequestError gives false whatever its own kind.
  bool is_unsupported_identity_type() const { return source_ == nullptr; }
  const CanonicalRequestError* canonical_request_error() const { return source_.get(); }
  // "failed to create canonical request" or "only 'TAZU credentials' are supported for signing"
  bool fmt_display(debug_render::Formatter& f) const override;
  bool fmt_debug(debug_render::Formatter& f) const override;
  const ErrorObject* source() const override { return source_.get(); }

 private:
  SigningError() = default;
  std::unique_ptr<CanonicalRequestError> source_;
};

}  // namespace tazu_sigv4::http_request::error
