#pragma once

// The error values every generated client shares: the `Unhandled` record (an error that is
// none of the service's modelled exceptions), and `ErrorEnum`, the closed set of an
// operation's (or the whole client's) exceptions plus `Unhandled`.
//
// Display forms: an exception shows its type name, then ": " and its message when it has
// one; `Unhandled` shows "unhandled error", with " (<code>)" when its metadata has a code.

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "debug_render/debug_render.hpp"
#include "tazu_vorlin_types/error/error_object.hpp"
#include "tazu_vorlin_types/error/metadata.hpp"
#include "tazu_vorlin_types/retry.hpp"

namespace tazu_client_frame {

using tazu_vorlin_types::error::BoxError;
using tazu_vorlin_types::error::ErrorObject;
using tazu_vorlin_types::error::metadata::ErrorMetadata;

struct Unhandled {
  BoxError source;
  ErrorMetadata meta;
  friend bool debug_fmt(debug_render::Formatter& f, const Unhandled& u) {
    return f.debug_struct("Unhandled").field("source", *u.source).field("meta", u.meta).finish();
  }
};

// "<name>" or "<name>: <message>".
bool write_exception_display(debug_render::Formatter& f, std::string_view name,
                             const std::optional<std::string>& message);
// "unhandled error" or "unhandled error (<code>)".
bool write_unhandled_display(debug_render::Formatter& f, const Unhandled& u);

// `Exceptions` are the modelled exception types (each an ErrorObject with a static `kName`
// and `meta()`). With `kExceptionIsSource` an exception variant answers the exception as
// its source (the operation errors); otherwise only `Unhandled` has a source (the
// client-wide error).
template <bool kExceptionIsSource, class... Exceptions>
class ErrorEnum : public ErrorObject {
 public:
  using Variant = std::variant<Exceptions..., Unhandled>;

  template <class T>
  requires(std::is_same_v<std::remove_cvref_t<T>, Exceptions> || ... ||
           std::is_same_v<std::remove_cvref_t<T>, Unhandled>) ErrorEnum(T&& value)
      : inner_(std::forward<T>(value)) {}  // NOLINT: every variant converts

  const Variant& kind() const { return inner_; }
  template <class T>
  const T* as() const {
    return std::get_if<T>(&inner_);
  }
  bool is_unhandled() const { return std::holds_alternative<Unhandled>(inner_); }

  const ErrorMetadata& meta() const {
    return std::visit(
        [](const auto& v) -> const ErrorMetadata& {
          if constexpr (std::is_same_v<std::remove_cvref_t<decltype(v)>, Unhandled>) {
            return v.meta;
          } else {
            return v.meta();
          }
        },
        inner_);
  }
  const std::optional<std::string>& code() const { return meta().code(); }
  // The retry kind of an exception the service marks as retryable (its `kRetryKind`).
  std::optional<tazu_vorlin_types::retry::ErrorKind> modeled_retry_kind() const {
    return std::visit(
        [](const auto& v) -> std::optional<tazu_vorlin_types::retry::ErrorKind> {
          using V = std::remove_cvref_t<decltype(v)>;
          if constexpr (requires { V::kRetryKind; }) {
            return V::kRetryKind;
          } else {
            return std::nullopt;
          }
        },
        inner_);
  }
  // The same, under the service clients' spelling.
  std::optional<tazu_vorlin_types::retry::ErrorKind> modelled_retry_kind() const {
    return modeled_retry_kind();
  }

  bool fmt_display(debug_render::Formatter& f) const override {
    if (const auto* u = std::get_if<Unhandled>(&inner_)) return write_unhandled_display(f, *u);
    return std::visit(
        [&f](const auto& v) {
          if constexpr (std::is_same_v<std::remove_cvref_t<decltype(v)>, Unhandled>) {
            return false;
          } else {
            return v.fmt_display(f);
          }
        },
        inner_);
  }
  bool fmt_debug(debug_render::Formatter& f) const override {
    return std::visit(
        [&f](const auto& v) {
          using V = std::remove_cvref_t<decltype(v)>;
          if constexpr (std::is_same_v<V, Unhandled>) {
            return f.debug_tuple("Unhandled").field(v).finish();
          } else {
            return f.debug_tuple(V::kName).field(static_cast<const ErrorObject&>(v)).finish();
          }
        },
        inner_);
  }
  const ErrorObject* source() const override {
    if (const auto* u = std::get_if<Unhandled>(&inner_)) return u->source.get();
    if constexpr (kExceptionIsSource) {
      return std::visit(
          [](const auto& v) -> const ErrorObject* {
            if constexpr (std::is_same_v<std::remove_cvref_t<decltype(v)>, Unhandled>) {
              return v.source.get();
            } else {
              return &v;
            }
          },
          inner_);
    }
    return nullptr;
  }

 protected:
  // Generic: the metadata, and an owned copy of it as the source.
  static Unhandled generic_record(ErrorMetadata meta) {
    BoxError source = tazu_vorlin_types::error::box_error(ErrorMetadata(meta));
    return Unhandled{std::move(source), std::move(meta)};
  }
  template <class S>
  static Unhandled unhandled_record(S source) {
    return Unhandled{tazu_vorlin_types::error::box_error(std::move(source)), ErrorMetadata()};
  }

 private:
  Variant inner_;
};

}  // namespace tazu_client_frame
