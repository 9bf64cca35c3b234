/*
 * Models a failed call as a variant with one record per stage, wrapped in an error object that can
 * be displayed, debugged and followed to its cause. A `ConnectorError` describes the connection
 * side by kind, source and connection status, and becomes an `SdkError` inside a
 * `DispatchFailure`. Callers can inspect an `SdkError` through borrowed pointers, convert its
 * service error to another type, or consume it to get the underlying error. The consuming methods
 * are rvalue-qualified, so they need a `std::move` on a named object, which must not be read for
 * its contents afterwards.
 */
#pragma once

// The errors an operation call ends with. `ConnectorError` is the failure of one HTTP
// call that produced no response; `SdkError` says at which stage an operation failed and
// carries the underlying error and, where a response arrived, the raw response.

#include <concepts>
#include <expected>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "debug_render/debug_render.hpp"
#include "tazu_vorlin_runtime_api/client/connection.hpp"
#include "tazu_vorlin_runtime_api/http/response.hpp"
#include "tazu_vorlin_types/error/error_object.hpp"
#include "tazu_vorlin_types/retry.hpp"

namespace tazu_vorlin_runtime_api::client::result {

using tazu_vorlin_types::error::BoxError;
using tazu_vorlin_types::error::ErrorObject;
using tazu_vorlin_types::retry::ErrorKind;

// `other_kind` may also be empty for `Other`, meaning that the failure has no retry class. The
// three remaining factories leave it empty.
struct ConnectorErrorKind {
  enum class Tag : std::uint8_t { Timeout, User, Io, Other };
  Tag tag;
  std::optional<ErrorKind> other_kind;  // only for Other
};

struct ConnectionStatus {
  struct NeverConnected {};
  struct Unknown {};
  using Connected = connection::ConnectionMetadata;
  // Starts as `Unknown`, which is different from `NeverConnected`: nothing is claimed about the
  // connection until a status is set.
  std::variant<NeverConnected, Unknown, Connected> state = Unknown{};
};

// The private constructor takes a tag and a source, and the four factories are the way to it, so a
// retry class can be paired only with the `Other` tag.
class ConnectorError final : public ErrorObject {
 public:
  static ConnectorError timeout(BoxError source) {
    return ConnectorError({ConnectorErrorKind::Tag::Timeout, {}}, std::move(source));
  }
  static ConnectorError user(BoxError source) {
    return ConnectorError({ConnectorErrorKind::Tag::User, {}}, std::move(source));
  }
  static ConnectorError io(BoxError source) {
    return ConnectorError({ConnectorErrorKind::Tag::Io, {}}, std::move(source));
  }
  static ConnectorError other(BoxError source, std::optional<ErrorKind> kind) {
    return ConnectorError({ConnectorErrorKind::Tag::Other, kind}, std::move(source));
  }

  bool is_timeout() const { return kind_.tag == ConnectorErrorKind::Tag::Timeout; }
  bool is_user() const { return kind_.tag == ConnectorErrorKind::Tag::User; }
  bool is_io() const { return kind_.tag == ConnectorErrorKind::Tag::Io; }
  bool is_other() const { return kind_.tag == ConnectorErrorKind::Tag::Other; }
  // The retry class an Other error carries.
  std::optional<ErrorKind> as_other() const { return is_other() ? kind_.other_kind : std::nullopt; }
  const ConnectorErrorKind& kind() const { return kind_; }
  // Stays `Unknown` until `with_connection` is called, because the factories do not take a status.
  const ConnectionStatus& connection() const { return connection_; }
  // Records the connection the failed call used.
  ConnectorError with_connection(ConnectionStatus status) && {
    // Replaces an earlier status, then moves the whole error out so that the call can be chained
    // onto a factory.
    connection_ = std::move(status);
    return std::move(*this);
  }

  // Gives up the kind, the retry class and the connection status; read those first if they matter.
  BoxError into_source() && { return std::move(source_); }

  // "timeout", "user error", "io error" or "other"; never the source.
  bool fmt_display(debug_render::Formatter& f) const override;
  bool fmt_debug(debug_render::Formatter& f) const override;
  // Borrowed from the box and valid only while this error keeps it; null when the box is empty.
  const ErrorObject* source() const override { return source_.get(); }

 private:
  ConnectorError(ConnectorErrorKind kind, BoxError source)
      : kind_(kind), source_(std::move(source)) {}
  ConnectorErrorKind kind_;
  BoxError source_;
  ConnectionStatus connection_;
};

struct ConstructionFailure {
  BoxError source;
};
struct TimeoutError {
  BoxError source;
};
// The connector error is held by value, not boxed, so its kind and connection can be read without
// a cast. This is why `into_source` and `source` below need a separate case for it.
struct DispatchFailure {
  ConnectorError source;
};
// Has both a boxed error and the raw response: something arrived, but it did not lead to a
// modelled error.
template <class R>
struct ResponseError {
  BoxError source;
  R raw;
};
// `E` need not be an `ErrorObject`. If it is not, `into_source` is unavailable on the `SdkError`
// and `source()` returns null for this variant.
template <class E, class R>
struct ServiceError {
  E source;
  R raw;
  // The modelled error; the raw response is released.
  E into_err() && { return std::move(source); }
};

template <class E, class R = tazu_vorlin_runtime_api::http::response::Response>
class SdkError final : public ErrorObject {
 public:
  using Variant = std::variant<ConstructionFailure, TimeoutError, DispatchFailure, ResponseError<R>,
                               ServiceError<E, R>>;

  // These constructors are implicit on purpose of use: functions returning an `SdkError`, such as
  // the factories below and `into_sdk_error`, simply return the record.
  SdkError(ConstructionFailure v) : v_(std::move(v)) {}  // NOLINT: each record converts
  SdkError(TimeoutError v) : v_(std::move(v)) {}         // NOLINT
  SdkError(DispatchFailure v) : v_(std::move(v)) {}      // NOLINT
  SdkError(ResponseError<R> v) : v_(std::move(v)) {}     // NOLINT
  SdkError(ServiceError<E, R> v) : v_(std::move(v)) {}   // NOLINT

  // Boxes a concrete error. A source that is already boxed goes into the record directly, as
  // `into_sdk_error` does.
  template <class S>
  static SdkError construction_failure(S source) {
    return ConstructionFailure{tazu_vorlin_types::error::box_error(std::move(source))};
  }
  template <class S>
  static SdkError timeout_error(S source) {
    return TimeoutError{tazu_vorlin_types::error::box_error(std::move(source))};
  }
  static SdkError dispatch_failure(ConnectorError source) {
    return DispatchFailure{std::move(source)};
  }
  template <class S>
  static SdkError response_error(S source, R raw) {
    return ResponseError<R>{tazu_vorlin_types::error::box_error(std::move(source)), std::move(raw)};
  }
  static SdkError service_error(E source, R raw) {
    return ServiceError<E, R>{std::move(source), std::move(raw)};
  }

  const Variant& variant() const { return v_; }
  // Lets the caller move a record's contents out or replace the record in place. Pointers from
  // `as_service_error` or `raw_response` do not survive a change of alternative.
  Variant& variant_mut() { return v_; }
  const E* as_service_error() const {
    const auto* s = std::get_if<ServiceError<E, R>>(&v_);
    return s ? &s->source : nullptr;
  }
  // Null for construction, timeout and dispatch failures, which have no response. Otherwise it
  // points into this object, so it must not outlive it.
  const R* raw_response() const {
    if (const auto* r = std::get_if<ResponseError<R>>(&v_)) return &r->raw;
    if (const auto* s = std::get_if<ServiceError<E, R>>(&v_)) return &s->raw;
    return nullptr;
  }

  // Turns the service error into another type; every other variant passes unchanged and
  // the conversion is not called.
  template <class F>
  auto map_service_error(F&& convert) && -> SdkError<std::invoke_result_t<F, E>, R> {
    using E2 = std::invoke_result_t<F, E>;
    using Out = SdkError<E2, R>;
    return std::visit(
        [&](auto&& v) -> Out {
          using V = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<V, ServiceError<E, R>>) {
            // Braced initialisers run left to right, so `convert` finishes before the raw response
            // is moved. The response itself passes over unchanged.
            return ServiceError<E2, R>{convert(std::move(v.source)), std::move(v.raw)};
          } else {
            // Works without conversion because the four other records do not depend on `E`, and
            // `R` stays the same, so `Out` has a constructor for exactly this type.
            return Out(std::move(v));
          }
        },
        std::move(v_));
  }

  // The underlying error as an owned error object; a raw response is released.
  BoxError into_source() && requires std::is_base_of_v<ErrorObject, E> {
    return std::visit(
        [](auto&& v) -> BoxError {
          using V = std::decay_t<decltype(v)>;
          // Dispatch and service errors hold their source as a concrete object, so they are boxed
          // here. The last branch covers the three records that already own a box, which is moved
          // on as it is, even if empty.
          if constexpr (std::is_same_v<V, DispatchFailure>) {
            return tazu_vorlin_types::error::box_error(std::move(v.source));
          } else if constexpr (std::is_same_v<V, ServiceError<E, R>>) {
            return tazu_vorlin_types::error::box_error(std::move(v.source));
          } else {
            return std::move(v.source);
          }
        },
        std::move(v_));
  }

  // The request id of the raw response, for the variants that hold one.
  std::optional<std::string_view> request_id()
      const requires std::is_same_v<R, tazu_vorlin_runtime_api::http::response::Response> {
    const R* raw = raw_response();
    return raw ? raw->headers().request_id() : std::nullopt;
  }

  bool fmt_display(debug_render::Formatter& f) const override {
    // The indexes follow the order of the alternatives in `Variant`: 0 construction, 1 timeout, 2
    // dispatch, 3 response, and 4 falls to the default. Reordering or inserting an alternative
    // would change these texts without a compile error. The underlying error is not included;
    // `source()` leads to it.
    switch (v_.index()) {
      case 0:
        return f.write("failed to construct request");
      case 1:
        return f.write("request has timed out");
      case 2:
        return f.write("dispatch failure");
      case 3:
        return f.write("response error");
      default:
        return f.write("service error");
    }
  }

  bool fmt_debug(debug_render::Formatter& f) const override {
    // Each variant is written twice over, as a tuple named after the alternative around a record
    // of the same name, for example `TimeoutError` holding `TimeoutError` with its `source`. Only
    // the last two records add the `raw` response.
    return std::visit(
        [&f](const auto& v) -> bool {
          using V = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<V, ConstructionFailure>) {
            return f.debug_tuple("ConstructionFailure")
                .field(debug_render::With{[&v](debug_render::Formatter& i) {
                  return i.debug_struct("ConstructionFailure").field("source", v.source).finish();
                }})
                .finish();
          } else if constexpr (std::is_same_v<V, TimeoutError>) {
            return f.debug_tuple("TimeoutError")
                .field(debug_render::With{[&v](debug_render::Formatter& i) {
                  return i.debug_struct("TimeoutError").field("source", v.source).finish();
                }})
                .finish();
          } else if constexpr (std::is_same_v<V, DispatchFailure>) {
            return f.debug_tuple("DispatchFailure")
                .field(debug_render::With{[&v](debug_render::Formatter& i) {
                  return i.debug_struct("DispatchFailure")
                      .field("source", static_cast<const ErrorObject&>(v.source))
                      .finish();
                }})
                .finish();
          } else if constexpr (std::is_same_v<V, ResponseError<R>>) {
            return f.debug_tuple("ResponseError")
                .field(debug_render::With{[&v](debug_render::Formatter& i) {
                  return i.debug_struct("ResponseError")
                      .field("source", v.source)
                      .field("raw", v.raw)
                      .finish();
                }})
                .finish();
          } else {
            return f.debug_tuple("ServiceError")
                .field(debug_render::With{[&v](debug_render::Formatter& i) {
                  return i.debug_struct("ServiceError")
                      .field("source", v.source)
                      .field("raw", v.raw)
                      .finish();
                }})
                .finish();
          }
        },
        v_);
  }

  const ErrorObject* source() const override {
    return std::visit(
        [](const auto& v) -> const ErrorObject* {
          using V = std::decay_t<decltype(v)>;
          // Here the connector error itself is the next link of the chain; its own `source()` then
          // leads to the error it wraps.
          if constexpr (std::is_same_v<V, DispatchFailure>) {
            return &v.source;
          } else if constexpr (std::is_same_v<V, ServiceError<E, R>>) {
            // The check must be `if constexpr`, since returning `&v.source` would not compile for
            // an `E` that is unrelated to `ErrorObject`. The chain ends with null in that case.
            if constexpr (std::is_base_of_v<ErrorObject, E>) {
              return &v.source;
            } else {
              return nullptr;
            }
          } else {
            // The box keeps ownership, so the pointer is valid only as long as this error is
            // neither moved from nor destroyed.
            return v.source.get();
          }
        },
        v_);
  }

 private:
  Variant v_;
};

}  // namespace tazu_vorlin_runtime_api::client::result
