#include <array>

#include "tazu_vorlin_runtime_api/client/interceptors/error.hpp"
#include "tazu_vorlin_runtime_api/client/interceptors/values.hpp"

namespace tazu_vorlin_runtime_api::client::interceptors {

namespace context {

std::string_view phase_name(Phase p) {
  static constexpr std::array<std::string_view, 7> names{
      "BeforeSerialization",   "Serialization",   "BeforeTransmit",       "Transmit",
      "BeforeDeserialization", "Deserialization", "AfterDeserialization",
  };
  return names[static_cast<std::size_t>(p)];
}

}  // namespace context

namespace error {

namespace {

struct KindText {
  std::string_view variant;
  std::string_view hook;    // hook kinds
  std::string_view access;  // access kinds: the whole display text
};

constexpr std::array<KindText, 23> kKinds{{
    {"ReadBeforeExecution", "read_before_execution", {}},
    {"ModifyBeforeSerialization", "modify_before_serialization", {}},
    {"ReadBeforeSerialization", "read_before_serialization", {}},
    {"ReadAfterSerialization", "read_after_serialization", {}},
    {"ModifyBeforeRetryLoop", "modify_before_retry_loop", {}},
    {"ReadBeforeAttempt", "read_before_attempt", {}},
    {"ModifyBeforeSigning", "modify_before_signing", {}},
    {"ReadBeforeSigning", "read_before_signing", {}},
    {"ReadAfterSigning", "read_after_signing", {}},
    {"ModifyBeforeTransmit", "modify_before_transmit", {}},
    {"ReadBeforeTransmit", "read_before_transmit", {}},
    {"ReadAfterTransmit", "read_after_transmit", {}},
    {"ModifyBeforeDeserialization", "modify_before_deserialization", {}},
    {"ReadBeforeDeserialization", "read_before_deserialization", {}},
    {"ReadAfterDeserialization", "read_after_deserialization", {}},
    {"ModifyBeforeAttemptCompletion", "modify_before_attempt_completion", {}},
    {"ReadAfterAttempt", "read_after_attempt", {}},
    {"ModifyBeforeCompletion", "modify_before_completion", {}},
    {"ReadAfterExecution", "read_after_execution", {}},
    {"InvalidRequestAccess", {}, "tried to access the request before request serialization"},
    {"InvalidResponseAccess", {}, "tried to access the response before transmitting a request"},
    {"InvalidInputAccess", {}, "tried to access the input after request serialization"},
    {"InvalidOutputAccess", {}, "tried to access the output before response deserialization"},
}};

const KindText& text_of(ErrorKind kind) { return kKinds[static_cast<std::size_t>(kind)]; }

}  // namespace

std::string_view kind_name(ErrorKind kind) { return text_of(kind).variant; }
std::string_view hook_name(ErrorKind kind) { return text_of(kind).hook; }

bool InterceptorError::fmt_display(debug_render::Formatter& f) const {
  const KindText& t = text_of(kind_);
  if (t.hook.empty()) return f.write(t.access);
  if (interceptor_name_ && !f.write(*interceptor_name_)) return false;
  // This one hook has always displayed with a capital B, and callers match the text as it
  // reads; its variant and its log lines keep the lower-case spelling.
  const std::string_view hook =
      kind_ == ErrorKind::ReadBeforeAttempt ? std::string_view("read_Before_attempt") : t.hook;
  return f.write(" ") && f.write(hook) && f.write(" interceptor encountered an error");
}

bool InterceptorError::fmt_debug(debug_render::Formatter& f) const {
  return f.debug_struct("InterceptorError")
      .field("kind", kind_)
      .field("interceptor_name", interceptor_name_)
      .field("source", tazu_vorlin_types::error::OptionalError{source_.get()})
      .finish();
}

bool ContextAttachedError::fmt_debug(debug_render::Formatter& f) const {
  return f.debug_struct("ContextAttachedError")
      .field("context", context_)
      .field("source", tazu_vorlin_types::error::OptionalError{source_.get()})
      .finish();
}

}  // namespace error

}  // namespace tazu_vorlin_runtime_api::client::interceptors
