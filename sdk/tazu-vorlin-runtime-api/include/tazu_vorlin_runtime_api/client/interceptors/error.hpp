#pragma once

// The failure of one hook of one named interceptor (`InterceptorError`), and an error
// with a short context text in front of another (`ContextAttachedError`). Neither prints
// its source's text: a reader of an error chain walks the sources.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tazu_vorlin_types/error/error_object.hpp"

namespace tazu_vorlin_runtime_api::client::interceptors::error {

using tazu_vorlin_types::error::BoxError;
using tazu_vorlin_types::error::ErrorObject;

// One kind per hook of `Intercept`, in hook order, then four kinds for reading a value of
// the context in a phase where it does not exist.
enum class ErrorKind : std::uint8_t {
  ReadBeforeExecution,
  ModifyBeforeSerialization,
  ReadBeforeSerialization,
  ReadAfterSerialization,
  ModifyBeforeRetryLoop,
  ReadBeforeAttempt,
  ModifyBeforeSigning,
  ReadBeforeSigning,
  ReadAfterSigning,
  ModifyBeforeTransmit,
  ReadBeforeTransmit,
  ReadAfterTransmit,
  ModifyBeforeDeserialization,
  ReadBeforeDeserialization,
  ReadAfterDeserialization,
  ModifyBeforeAttemptCompletion,
  ReadAfterAttempt,
  ModifyBeforeCompletion,
  ReadAfterExecution,
  InvalidRequestAccess,
  InvalidResponseAccess,
  InvalidInputAccess,
  InvalidOutputAccess,
};

// The variant's name, e.g. "ModifyBeforeAttemptCompletion".
std::string_view kind_name(ErrorKind kind);
// The hook's name ("read_after_attempt") for the 19 hook kinds, empty for the others.
std::string_view hook_name(ErrorKind kind);
inline bool debug_fmt(debug_render::Formatter& f, ErrorKind kind) {
  return f.write(kind_name(kind));
}

class InterceptorError final : public ErrorObject {
 public:
  InterceptorError(ErrorKind kind, std::optional<std::string> interceptor_name, BoxError source)
      : kind_(kind), interceptor_name_(std::move(interceptor_name)), source_(std::move(source)) {}

  ErrorKind kind() const { return kind_; }
  const std::optional<std::string>& interceptor_name() const { return interceptor_name_; }

  // Hook kinds: "<name> <hook> interceptor encountered an error" (the name may be empty,
  // the text then starts with the blank; the before-attempt hook reads "read_Before_attempt");
  // access kinds: their fixed sentence alone.
  bool fmt_display(debug_render::Formatter& f) const override;
  // "InterceptorError { kind: .., interceptor_name: Some(\"..\"), source: Some(..) }".
  bool fmt_debug(debug_render::Formatter& f) const override;
  const ErrorObject* source() const override { return source_.get(); }
  BoxError into_source() && { return std::move(source_); }

 private:
  ErrorKind kind_;
  std::optional<std::string> interceptor_name_;
  BoxError source_;
};

class ContextAttachedError final : public ErrorObject {
 public:
  // `ContextAttachedError::new` is the constructor (`new` is a C++ keyword).
  ContextAttachedError(std::string_view context, BoxError source)
      : context_(context), source_(std::move(source)) {}
  template <class E>
  requires std::is_base_of_v<ErrorObject, std::remove_cvref_t<E>> ContextAttachedError(
      std::string_view context, E&& source)
      : ContextAttachedError(context,
                             tazu_vorlin_types::error::box_error(std::forward<E>(source))) {}

  const std::string& context() const { return context_; }
  bool fmt_display(debug_render::Formatter& f) const override { return f.write(context_); }
  bool fmt_debug(debug_render::Formatter& f) const override;
  const ErrorObject* source() const override { return source_.get(); }

 private:
  std::string context_;
  BoxError source_;
};

}  // namespace tazu_vorlin_runtime_api::client::interceptors::error
