/*
 * Holds a failure from the operation pipeline as one of six tagged records until it can be turned
 * into the error handed to the caller. Code enters through the static factories, may change the
 * operation error's type with `map_operation_error`, and ends with `into_sdk_error`, which
 * consumes the object. That last step reads the phase for interceptor and other errors, but goes
 * by kind alone for the remaining four. Results that carry a raw response take it out of the
 * optional passed in, and a missing one there is a fatal assertion, not an error value. `Metadata`
 * and `LoadedRequestBody` are plain records, independent of the error path.
 */
#pragma once

// Every failure inside the operation pipeline, and its conversion into the `SdkError` the
// caller sees, chosen by the kind of failure and the phase it happened in. Also the two
// records the pipeline keeps in an operation's bag: the operation's names and the state of
// the request body read into memory.

#include <optional>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <variant>

#include "debug_render/debug_render.hpp"
#include "tazu_vorlin_runtime_api/client/interceptors/error.hpp"
#include "tazu_vorlin_runtime_api/client/interceptors/values.hpp"
#include "tazu_vorlin_runtime_api/client/result.hpp"
#include "tazu_vorlin_runtime_api/http/response.hpp"
#include "tazu_vorlin_types/body.hpp"
#include "tazu_vorlin_types/config_bag.hpp"
#include "tazu_vorlin_types/fatal.hpp"

namespace tazu_vorlin_runtime_api::client::orchestrator {

using interceptors::context::Phase;
using interceptors::error::InterceptorError;
using result::ConnectorError;
using result::SdkError;
using tazu_vorlin_types::error::BoxError;
using tazu_vorlin_types::error::ErrorObject;

template <class E>
class OrchestratorError {
 public:
  struct Interceptor {
    InterceptorError source;
  };
  // The one record that keeps its error typed as `E` instead of boxed, so that `into_sdk_error`
  // can put it into a `ServiceError` without a cast.
  struct Operation {
    E err;
  };
  struct Timeout {
    BoxError source;
  };
  struct Connector {
    ConnectorError source;
  };
  struct Response {
    BoxError source;
  };
  struct Other {
    BoxError source;
  };
  using Kind = std::variant<Interceptor, Operation, Timeout, Connector, Response, Other>;

  static OrchestratorError interceptor(InterceptorError e) {
    return OrchestratorError(Interceptor{std::move(e)});
  }
  static OrchestratorError operation(E err) { return OrchestratorError(Operation{std::move(err)}); }
  static OrchestratorError timeout(BoxError source) {
    return OrchestratorError(Timeout{std::move(source)});
  }
  static OrchestratorError connector(ConnectorError e) {
    return OrchestratorError(Connector{std::move(e)});
  }
  static OrchestratorError response(BoxError source) {
    return OrchestratorError(Response{std::move(source)});
  }
  static OrchestratorError other(BoxError source) {
    return OrchestratorError(Other{std::move(source)});
  }

  // The reference points into this object. `map_operation_error` and `into_sdk_error` move the
  // contents out, so read the kind before calling them.
  const Kind& kind() const { return kind_; }
  bool is_timeout_error() const { return std::holds_alternative<Timeout>(kind_); }
  bool is_response_error() const { return std::holds_alternative<Response>(kind_); }
  // Null for the other five kinds. A connector error boxed inside `Other` is not found here;
  // `into_sdk_error` looks for that case separately.
  const ConnectorError* as_connector_error() const {
    const auto* c = std::get_if<Connector>(&kind_);
    return c ? &c->source : nullptr;
  }
  // Borrowed from this object, and null unless the kind is `Operation`.
  const E* as_operation_error() const {
    const auto* o = std::get_if<Operation>(&kind_);
    return o ? &o->err : nullptr;
  }

  // The operation error passed through `f`; every other kind moves over unchanged.
  template <class F>
  auto map_operation_error(F&& f) && -> OrchestratorError<std::invoke_result_t<F, E>> {
    using Out = OrchestratorError<std::invoke_result_t<F, E>>;
    // Visiting the moved variant hands each record over as an rvalue, but `k` is a named
    // reference, so each branch still needs its own `std::move` to avoid copying.
    return std::visit(
        [&](auto&& k) -> Out {
          using K = std::decay_t<decltype(k)>;
          // The choice is made at compile time because the records differ: `err` exists in
          // `Operation` alone, the others have `source`. `f` is therefore called at most once, and
          // not at all for the other kinds. The final `else` stands for `Other`, so a seventh
          // record with a `source` would silently end up there.
          if constexpr (std::is_same_v<K, Operation>)
            return Out::operation(f(std::move(k.err)));
          else if constexpr (std::is_same_v<K, Interceptor>)
            return Out::interceptor(std::move(k.source));
          else if constexpr (std::is_same_v<K, Timeout>)
            return Out::timeout(std::move(k.source));
          else if constexpr (std::is_same_v<K, Connector>)
            return Out::connector(std::move(k.source));
          else if constexpr (std::is_same_v<K, Response>)
            return Out::response(std::move(k.source));
          else
            return Out::other(std::move(k.source));
        },
        std::move(kind_));
  }

  // The error the caller sees, by kind and phase; `response` is the one received, if any.
  SdkError<E> into_sdk_error(
      Phase phase, std::optional<tazu_vorlin_runtime_api::http::response::Response> response) &&;

  friend bool debug_fmt(debug_render::Formatter& f, const OrchestratorError& e) {
    return f.debug_struct("OrchestratorError")
        .field("kind", debug_render::With{[&e](debug_render::Formatter& i) {
                 // The kind is rendered as a nested record named after the active alternative, so
                 // a timeout shows as `Timeout` with its `source` inside the `kind` field.
                 return std::visit(
                     [&i](const auto& k) -> bool {
                       using K = std::decay_t<decltype(k)>;
                       // `rec` writes a record with a single field, which fits because each
                       // alternative has exactly one member.
                       auto rec = [&i](std::string_view name, std::string_view field,
                                       const auto& value) {
                         return i.debug_struct(name).field(field, value).finish();
                       };
                       if constexpr (std::is_same_v<K, Interceptor>)
                         return rec("Interceptor", "source",
                                    static_cast<const ErrorObject&>(k.source));
                       else if constexpr (std::is_same_v<K, Operation>)
                         return rec("Operation", "err", k.err);
                       else if constexpr (std::is_same_v<K, Timeout>)
                         return rec("Timeout", "source", k.source);
                       else if constexpr (std::is_same_v<K, Connector>)
                         return rec("Connector", "source",
                                    static_cast<const ErrorObject&>(k.source));
                       else if constexpr (std::is_same_v<K, Response>)
                         return rec("Response", "source", k.source);
                       else
                         return rec("Other", "source", k.source);
                     },
                     e.kind_);
               }})
        .finish();
  }

 private:
  explicit OrchestratorError(Kind kind) : kind_(std::move(kind)) {}
  Kind kind_;
};

namespace detail {

// Moves the response out but leaves the optional engaged with a moved-from value, so a second call
// would pass the check and return an emptied response. Each path of `into_sdk_error` calls it at
// most once.
inline tazu_vorlin_runtime_api::http::response::Response require_response(
    std::optional<tazu_vorlin_runtime_api::http::response::Response>& response) {
  // The next line dereferences the optional without another check, so it relies on this call not
  // returning.
  if (!response) tazu_vorlin_types::fatal_assertion("phase has a response");
  return std::move(*response);
}

// Takes a connector error out of its box when the box holds exactly one.
inline std::optional<ConnectorError> take_connector_error(BoxError& source) {
  // An empty box must be caught first, since the dereference below would be undefined.
  if (source == nullptr) return std::nullopt;
  // Binding to a reference gives `typeid` a plain polymorphic lvalue, so it reports the dynamic
  // type of the held object.
  const ErrorObject& held = *source;
  // An exact match is enough because `ConnectorError` is final. A connector error that is merely
  // the source of another error does not match, and the box is left untouched.
  if (typeid(held) != typeid(ConnectorError)) return std::nullopt;
  ConnectorError out = std::move(static_cast<ConnectorError&>(*source));
  // After a successful take the box is null, so the caller must use the returned error and not the
  // box.
  source.reset();
  return out;
}

}  // namespace detail

// Consumes the error and picks the result by testing the kinds in turn. For example, an `Other`
// error gives `ConstructionFailure` before transmit, `DispatchFailure` during transmit without a
// response, and `ResponseError` once there is one. An operation error needs a response in every
// phase.
template <class E>
SdkError<E> OrchestratorError<E>::into_sdk_error(
    Phase phase, std::optional<tazu_vorlin_runtime_api::http::response::Response> response) && {
  using interceptors::context::is_after_transmit;
  using interceptors::context::is_before_transmit;
  using interceptors::context::is_transmit;
  using Out = SdkError<E>;
  using tazu_vorlin_types::error::box_error;

  if (auto* k = std::get_if<Interceptor>(&kind_)) {
    if (is_before_transmit(phase))
      return result::ConstructionFailure{box_error(std::move(k->source))};
    // During transmit the optional decides: without a response the interceptor error becomes a
    // connector error of kind Other with no retry class. With one, control falls through to the
    // response error below.
    if (is_transmit(phase) && !response) {
      return result::DispatchFailure{
          ConnectorError::other(box_error(std::move(k->source)), std::nullopt)};
    }
    return result::ResponseError<tazu_vorlin_runtime_api::http::response::Response>{
        box_error(std::move(k->source)), detail::require_response(response)};
  }
  if (auto* k = std::get_if<Operation>(&kind_)) {
    return result::ServiceError<E, tazu_vorlin_runtime_api::http::response::Response>{
        std::move(k->err), detail::require_response(response)};
  }
  // Timeouts and connector errors ignore the phase, and a response that was passed in is dropped
  // with the parameter.
  if (auto* k = std::get_if<Timeout>(&kind_)) return result::TimeoutError{std::move(k->source)};
  if (auto* k = std::get_if<Connector>(&kind_))
    return result::DispatchFailure{std::move(k->source)};
  if (auto* k = std::get_if<Response>(&kind_)) {
    return result::ResponseError<tazu_vorlin_runtime_api::http::response::Response>{
        std::move(k->source), detail::require_response(response)};
  }
  // The five other kinds have returned by now, so this `std::get` cannot throw.
  auto& other = std::get<Other>(kind_);
  if (is_before_transmit(phase)) return result::ConstructionFailure{std::move(other.source)};
  if (is_transmit(phase)) {
    // This test comes before the response check, so a boxed connector error wins even if a
    // response exists. It also keeps its own kind and connection: a boxed
    // `ConnectorError::timeout` still answers `is_timeout()`, whereas wrapping it below would turn
    // it into Other.
    if (auto connector = detail::take_connector_error(other.source))
      return result::DispatchFailure{std::move(*connector)};
    if (response)
      return result::ResponseError<tazu_vorlin_runtime_api::http::response::Response>{
          std::move(other.source), std::move(*response)};
    // The source is still intact here, because `take_connector_error` changes the box only when it
    // returns a value.
    return result::DispatchFailure{ConnectorError::other(std::move(other.source), std::nullopt)};
  }
  (void)is_after_transmit;
  // Reached when the phase is neither before transmit nor transmit, so a response is mandatory.
  return Out(result::ResponseError<tazu_vorlin_runtime_api::http::response::Response>{
      std::move(other.source), detail::require_response(response)});
}

// The names of the running operation.
struct Metadata {
  using Storable = tazu_vorlin_types::config_bag::storable::ReplaceMode<Metadata>;
  std::string operation;
  std::string service;
  friend bool operator==(const Metadata&, const Metadata&) = default;
  friend bool debug_fmt(debug_render::Formatter& f, const Metadata& m) {
    return f.debug_struct("Metadata")
        .field("operation", m.operation)
        .field("service", m.service)
        .finish();
  }
};

// Whether the request body has to be, or has been, read into memory before the attempts.
struct LoadedRequestBody {
  using Storable = tazu_vorlin_types::config_bag::storable::ReplaceMode<LoadedRequestBody>;
  struct NotNeeded {};
  struct Requested {};
  struct Loaded {
    tazu_vorlin_types::body::Bytes bytes;
  };
  // A default-made record says `NotNeeded`, so a body is read into memory only if something sets
  // `Requested`.
  std::variant<NotNeeded, Requested, Loaded> state = NotNeeded{};

  friend bool debug_fmt(debug_render::Formatter& f, const LoadedRequestBody& b) {
    if (std::holds_alternative<NotNeeded>(b.state)) return f.write("NotNeeded");
    if (std::holds_alternative<Requested>(b.state)) return f.write("Requested");
    // Both empty states have returned above, so `std::get` finds `Loaded` here.
    return f.debug_tuple("Loaded").field(std::get<Loaded>(b.state).bytes).finish();
  }
};

}  // namespace tazu_vorlin_runtime_api::client::orchestrator
