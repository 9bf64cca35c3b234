#pragma once

// The error endpoint resolvers return: a message and an optional cause.

#include <string>

#include "tazu_vorlin_types/error/error_object.hpp"

namespace tazu_vorlin_http::endpoint::error {

class ResolveEndpointError final : public tazu_vorlin_types::error::ErrorObject {
 public:
  explicit ResolveEndpointError(std::string message) : message_(std::move(message)) {}
  static ResolveEndpointError from_source(std::string message, tazu_vorlin_types::error::BoxError source) {
    ResolveEndpointError e(std::move(message));
    e.source_ = std::move(source);
    return e;
  }

  const std::string& message() const { return message_; }
  bool fmt_display(debug_render::Formatter& f) const override { return f.write(message_); }
  bool fmt_debug(debug_render::Formatter& f) const override {
    return f.debug_struct("ResolveEndpointError")
        .field("message", message_)
        .field("source", tazu_vorlin_types::error::OptionalError{source_.get()})
        .finish();
  }
  const ErrorObject* source() const override { return source_.get(); }

 private:
  std::string message_;
  tazu_vorlin_types::error::BoxError source_;
};

}  // namespace tazu_vorlin_http::endpoint::error
