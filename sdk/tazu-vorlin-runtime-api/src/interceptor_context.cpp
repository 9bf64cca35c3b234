#include <base_error/result.hpp>
#include <string>

#include "tazu_vorlin_runtime_api/client/interceptors/context.hpp"
#include "tazu_vorlin_types/tracing.hpp"

namespace tazu_vorlin_runtime_api::client::interceptors::context {

namespace {

namespace tracing = tazu_vorlin_types::tracing;
constexpr std::string_view kInterceptorContextTarget =
    "tazu_vorlin_runtime_api::client::interceptors::context";

void log(tracing::Level level, std::string_view message) {
  if (!tracing::enabled(level, kInterceptorContextTarget)) return;
  tracing::emit(
      tracing::Event{level, std::string(kInterceptorContextTarget), std::string(message), {}});
}

std::optional<Request> copy_of(const std::optional<Request>& request) {
  return request ? request->try_clone() : std::nullopt;
}

}  // namespace

bool debug_fmt(debug_render::Formatter& f, RewindOutcome r) {
  switch (r) {
    case RewindOutcome::NotPossible:
      return f.write("NotPossible");
    case RewindOutcome::NotNeeded:
      return f.write("NotNeeded");
    case RewindOutcome::Rewound:
      break;
  }
  return f.write("Rewound");
}

void InterceptorContext::enter_serialization_phase() {
  log(tracing::Level::Debug, "entering 'serialization' phase");
  phase_ = Phase::Serialization;
}

void InterceptorContext::enter_before_transmit_phase() {
  log(tracing::Level::Debug, "entering 'before transmit' phase");
  if (!request_) tazu_vorlin_types::fatal_assertion("checked above");
  request_checkpoint_ = copy_of(request_);
  phase_ = Phase::BeforeTransmit;
}

void InterceptorContext::enter_transmit_phase() {
  log(tracing::Level::Debug, "entering 'transmit' phase");
  phase_ = Phase::Transmit;
}

void InterceptorContext::enter_before_deserialization_phase() {
  log(tracing::Level::Debug, "entering 'before deserialization' phase");
  phase_ = Phase::BeforeDeserialization;
}

void InterceptorContext::enter_deserialization_phase() {
  log(tracing::Level::Debug, "entering 'deserialization' phase");
  phase_ = Phase::Deserialization;
}

void InterceptorContext::enter_after_deserialization_phase() {
  log(tracing::Level::Debug, "entering 'after deserialization' phase");
  phase_ = Phase::AfterDeserialization;
}

void InterceptorContext::save_checkpoint() {
  log(tracing::Level::Trace, "saving request checkpoint...");
  request_checkpoint_ = copy_of(request_);
  log(tracing::Level::Trace,
      request_checkpoint_ ? "successfully saved request checkpoint"
                          : "failed to save request checkpoint: request body could not be cloned");
}

RewindOutcome InterceptorContext::rewind() {
  if (!attempted_) {
    attempted_ = true;
    return RewindOutcome::NotNeeded;
  }
  if (!request_checkpoint_) return RewindOutcome::NotPossible;
  auto fresh = request_checkpoint_->try_clone();
  if (!fresh) {
    tazu_vorlin_types::fatal_assertion(
        "if the request wasn't cloneable, then we should have already returned from this method.");
  }
  phase_ = Phase::BeforeTransmit;
  request_.emplace(std::move(*fresh));
  response_.reset();
  output_or_error_.reset();
  return RewindOutcome::Rewound;
}

void InterceptorContext::fail(OrchestratorError error) {
  if (!is_failed() && tracing::enabled(tracing::Level::Trace, kInterceptorContextTarget)) {
    std::string message = "orchestrator is transitioning to the 'failure' phase from the '";
    message += phase_name(phase_);
    message += "' phase";
    log(tracing::Level::Trace, message);
  }
  std::optional<OutputOrError> previous =
      std::exchange(output_or_error_, OutputOrError(std::unexpected(std::move(error))));
  if (previous && !previous->has_value() &&
      tracing::enabled(tracing::Level::Error, kInterceptorContextTarget)) {
    log(tracing::Level::Error,
        "orchestrator context received an error but one was already present; Throwing away "
        "previous error: " +
            debug_render::to_debug(previous->error()));
  }
}

base_error::Result<Output, SdkError> InterceptorContext::finalize() && {
  if (!output_or_error_)
    tazu_vorlin_types::fatal_assertion(
        "output_or_error must always be set before finalize is called.");
  OutputOrError result = std::move(*output_or_error_);
  output_or_error_.reset();
  std::optional<Response> response = take_response();
  if (result) return std::move(*result);
  return std::unexpected(std::move(result.error()).into_sdk_error(phase_, std::move(response)));
}

bool debug_fmt(debug_render::Formatter& f, const InterceptorContext& c) {
  return f.debug_struct("InterceptorContext")
      .field("input", c.input_)
      .field("output_or_error", debug_render::With{[&c](debug_render::Formatter& i) {
               if (!c.output_or_error_) return i.write("None");
               return i.debug_tuple("Some")
                   .field(debug_render::With{[&c](debug_render::Formatter& j) {
                     if (*c.output_or_error_)
                       return j.debug_tuple("Ok").field(**c.output_or_error_).finish();
                     return j.debug_tuple("Err").field(c.output_or_error_->error()).finish();
                   }})
                   .finish();
             }})
      .field("request", c.request_)
      .field("response", c.response_)
      .field("phase", c.phase_)
      .finish();
}

namespace wrappers {

namespace {

template <class T>
T& require(T* value, std::string_view accessor) {
  if (value == nullptr) {
    std::string message = "`";
    message += accessor;
    message += "` wasn't set in the underlying interceptor context. This is a bug.";
    tazu_vorlin_types::fatal_assertion(message);
  }
  return *value;
}

}  // namespace

const Input& InterceptorContextRef::input() const { return require(ctx_->input(), "input"); }
const Request& InterceptorContextRef::request() const {
  return require(ctx_->request(), "request");
}
const Response& InterceptorContextRef::response() const {
  return require(ctx_->response(), "response");
}
const OutputOrError& InterceptorContextRef::output_or_error() const {
  return require(ctx_->output_or_error(), "output_or_error");
}

const Input& InterceptorContextMut::input() const {
  return require(std::as_const(*ctx_).input(), "input");
}
Input& InterceptorContextMut::input_mut() { return require(ctx_->input_mut(), "input_mut"); }
const Request& InterceptorContextMut::request() const {
  return require(std::as_const(*ctx_).request(), "request");
}
Request& InterceptorContextMut::request_mut() {
  return require(ctx_->request_mut(), "request_mut");
}
const Response& InterceptorContextMut::response() const {
  return require(std::as_const(*ctx_).response(), "response");
}
Response& InterceptorContextMut::response_mut() {
  return require(ctx_->response_mut(), "response_mut");
}
const OutputOrError& InterceptorContextMut::output_or_error() const {
  return require(std::as_const(*ctx_).output_or_error(), "output_or_error");
}
OutputOrError& InterceptorContextMut::output_or_error_mut() {
  return require(ctx_->output_or_error_mut(), "output_or_error_mut");
}

}  // namespace wrappers

}  // namespace tazu_vorlin_runtime_api::client::interceptors::context
