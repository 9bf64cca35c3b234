#pragma once

// The state of one operation while the orchestrator runs it: its input, the request built
// from it, a saved copy of that request for retries, the response, the output or error,
// and the phase reached. The orchestrator moves it through the phases in a fixed order
// (given below), records failures in it (the last one wins), rewinds it before every
// retry and finally turns it into the operation's result. The context checks very little
// itself: the order of calls is the orchestrator's.
//
//   phase                  entered by                          hooks run in it
//   BeforeSerialization    creation                            read_before_execution,
//                                                              modify/read_before_serialization
//   Serialization          enter_serialization_phase           none
//   BeforeTransmit         enter_before_transmit_phase, rewind read_after_serialization ...
//                                                              read_before_transmit
//   Transmit               enter_transmit_phase                none
//   BeforeDeserialization  enter_before_deserialization_phase  read_after_transmit ...
//   Deserialization        enter_deserialization_phase         none
//   AfterDeserialization   enter_after_deserialization_phase   read_after_deserialization
//
// Interceptor hooks see the context through the views at the end of this file; a view's
// accessors return the value itself and stop the program when it is absent.
//
// A context belongs to one operation and is used by one task at a time; nothing in it is
// locked.

#include <base_error/result.hpp>
#include <optional>

#include "tazu_vorlin_runtime_api/client/interceptors/values.hpp"
#include "tazu_vorlin_runtime_api/client/orchestrator.hpp"
#include "tazu_vorlin_runtime_api/client/result.hpp"
#include "tazu_vorlin_runtime_api/http/request.hpp"
#include "tazu_vorlin_runtime_api/http/response.hpp"

namespace tazu_vorlin_runtime_api::client::interceptors::context {

using tazu_vorlin_runtime_api::http::request::Request;
using tazu_vorlin_runtime_api::http::response::Response;
using OrchestratorError = orchestrator::OrchestratorError<Error>;
using OutputOrError = base_error::Result<Output, OrchestratorError>;
using SdkError = result::SdkError<Error, Response>;

// The operation loop's names for the first two: `CannotRewind` and `NothingToRewind`.
enum class RewindOutcome : std::uint8_t {
  NotPossible,
  NotNeeded,
  Rewound,
  CannotRewind = NotPossible,
  NothingToRewind = NotNeeded,
};
bool debug_fmt(debug_render::Formatter& f, RewindOutcome r);

class InterceptorContext {
 public:
  explicit InterceptorContext(Input input) : input_(std::move(input)) {}
  InterceptorContext(InterceptorContext&&) noexcept = default;
  InterceptorContext& operator=(InterceptorContext&&) noexcept = default;

  Phase phase() const { return phase_; }

  const Input* input() const { return input_ ? &*input_ : nullptr; }
  Input* input_mut() { return input_ ? &*input_ : nullptr; }
  std::optional<Input> take_input() { return std::exchange(input_, std::nullopt); }

  void set_request(Request request) { request_.emplace(std::move(request)); }
  const Request* request() const { return request_ ? &*request_ : nullptr; }
  Request* request_mut() { return request_ ? &*request_ : nullptr; }
  std::optional<Request> take_request() { return std::exchange(request_, std::nullopt); }

  void set_response(Response response) { response_.emplace(std::move(response)); }
  const Response* response() const { return response_ ? &*response_ : nullptr; }
  Response* response_mut() { return response_ ? &*response_ : nullptr; }
  std::optional<Response> take_response() { return std::exchange(response_, std::nullopt); }

  // Stores the result, releasing an earlier one without a word.
  void set_output_or_error(OutputOrError value) { output_or_error_.emplace(std::move(value)); }
  const OutputOrError* output_or_error() const {
    return output_or_error_ ? &*output_or_error_ : nullptr;
  }
  OutputOrError* output_or_error_mut() { return output_or_error_ ? &*output_or_error_ : nullptr; }
  bool is_failed() const { return output_or_error_ && !output_or_error_->has_value(); }

  const Request* request_checkpoint() const {
    return request_checkpoint_ ? &*request_checkpoint_ : nullptr;
  }

  void enter_serialization_phase();
  // Also saves a checkpoint copy of the request (silently absent when the body cannot be
  // copied); stops with "checked above" when there is no request.
  void enter_before_transmit_phase();
  void enter_transmit_phase();
  void enter_before_deserialization_phase();
  void enter_deserialization_phase();
  void enter_after_deserialization_phase();

  // The checkpoint becomes a copy of the request, or absent.
  void save_checkpoint();
  // At the start of every attempt: the first call keeps the request as it is; later calls
  // start again from a fresh copy of the checkpoint (phase BeforeTransmit, no response, no
  // output or error), or report that there is none.
  RewindOutcome rewind();

  // Records a failure; the last one recorded wins, and a replaced one is logged.
  void fail(OrchestratorError error);

  // The output, or the recorded failure as the error the caller sees (by kind and phase).
  // Stops with "output_or_error must always be set before finalize is called." when
  // neither is there.
  [[nodiscard]] base_error::Result<Output, SdkError> finalize() &&;

  friend bool debug_fmt(debug_render::Formatter& f, const InterceptorContext& c);

 private:
  // Declared in reverse: members are released in reverse order, and the input goes first,
  // the checkpoint last.
  std::optional<Request> request_checkpoint_;
  Phase phase_ = Phase::BeforeSerialization;
  bool attempted_ = false;
  std::optional<Response> response_;
  std::optional<Request> request_;
  std::optional<OutputOrError> output_or_error_;
  std::optional<Input> input_;
};

namespace wrappers {

// Read access for the hooks that only look. Every accessor stops the program with
// "`<accessor>` wasn't set in the underlying interceptor context. This is a bug." when
// the value does not exist in the operation's phase.
class InterceptorContextRef {
 public:
  explicit InterceptorContextRef(const InterceptorContext& ctx) : ctx_(&ctx) {}
  const Input& input() const;
  const Request& request() const;
  const Response& response() const;
  const OutputOrError& output_or_error() const;
  // The context itself, for the values that may be absent.
  const InterceptorContext& inner() const { return *ctx_; }

 private:
  const InterceptorContext* ctx_;
};

// Changeable access for the modify hooks.
class InterceptorContextMut {
 public:
  explicit InterceptorContextMut(InterceptorContext& ctx) : ctx_(&ctx) {}
  const Input& input() const;
  Input& input_mut();
  const Request& request() const;
  Request& request_mut();
  const Response& response() const;
  Response& response_mut();
  const OutputOrError& output_or_error() const;
  OutputOrError& output_or_error_mut();
  const InterceptorContext& inner() const { return *ctx_; }
  InterceptorContext& inner_mut() { return *ctx_; }

 private:
  InterceptorContext* ctx_;
};

// The view each hook receives, named by the stage it serves.
using BeforeSerializationInterceptorContextRef = InterceptorContextRef;
using BeforeSerializationInterceptorContextMut = InterceptorContextMut;
using BeforeTransmitInterceptorContextRef = InterceptorContextRef;
using BeforeTransmitInterceptorContextMut = InterceptorContextMut;
using BeforeDeserializationInterceptorContextRef = InterceptorContextRef;
using BeforeDeserializationInterceptorContextMut = InterceptorContextMut;
using AfterDeserializationInterceptorContextRef = InterceptorContextRef;
using FinalizerInterceptorContextRef = InterceptorContextRef;
using FinalizerInterceptorContextMut = InterceptorContextMut;

}  // namespace wrappers

}  // namespace tazu_vorlin_runtime_api::client::interceptors::context
