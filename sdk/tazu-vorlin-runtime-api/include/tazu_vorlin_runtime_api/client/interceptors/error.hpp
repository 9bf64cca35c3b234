#pragma once

// The failure of one hook of one named interceptor.

#include <string>
#include <string_view>

#include "tazu_vorlin_types/error/error_object.hpp"

namespace tazu_vorlin_runtime_api::client::interceptors::error {

class InterceptorError final : public tazu_vorlin_types::error::ErrorObject {
 public:
  // `hook_text` is the fixed text of the hook, e.g. " read_after_transmit interceptor
  // encountered an error".
  InterceptorError(std::string interceptor_name, std::string_view hook_text, tazu_vorlin_types::error::BoxError source)
      : name_(std::move(interceptor_name)), hook_text_(hook_text), source_(std::move(source)) {}

  bool fmt_display(debug_render::Formatter& f) const override { return f.write(name_) && f.write(hook_text_); }
  bool fmt_debug(debug_render::Formatter& f) const override {
    return f.debug_struct("InterceptorError")
        .field("interceptor_name", name_)
        .field("hook", hook_text_)
        .field("source", tazu_vorlin_types::error::OptionalError{source_.get()})
        .finish();
  }
  const ErrorObject* source() const override { return source_.get(); }

 private:
  std::string name_;
  std::string_view hook_text_;
  tazu_vorlin_types::error::BoxError source_;
};

}  // namespace tazu_vorlin_runtime_api::client::interceptors::error
