#pragma once

// The values an operation carries through the pipeline without the pipeline knowing their
// types: its input, its output and its modelled error, each wrapping a type-erased value;
// and the phase an operation has reached. Only the generated code of an operation knows
// the concrete types; it wraps its own values and takes them out again by naming the type.

#include <base_error/result.hpp>
#include <cstdint>
#include <memory>

#include "debug_render/debug_render.hpp"
#include "tazu_vorlin_types/type_erasure.hpp"

namespace tazu_vorlin_runtime_api::client::interceptors::context {

enum class Phase : std::uint8_t {
  BeforeSerialization,
  Serialization,
  BeforeTransmit,
  Transmit,
  BeforeDeserialization,
  Deserialization,
  AfterDeserialization,
};

inline bool is_before_transmit(Phase p) {
  return p == Phase::BeforeSerialization || p == Phase::Serialization;
}
inline bool is_transmit(Phase p) { return p == Phase::BeforeTransmit || p == Phase::Transmit; }
inline bool is_after_transmit(Phase p) { return !is_before_transmit(p) && !is_transmit(p); }

// The variant's name, e.g. "BeforeTransmit".
std::string_view phase_name(Phase p);
inline bool debug_fmt(debug_render::Formatter& f, Phase p) { return f.write(phase_name(p)); }

namespace detail {

// The shared shape of Input and Output: one type-erased value, moved, never copied.
template <class Self>
class BoxedValue {
 public:
  explicit BoxedValue(tazu_vorlin_types::type_erasure::TypeErasedBox inner)
      : inner_(std::move(inner)) {}

  // The held value when it is a T; otherwise this wrapper back, unchanged.
  template <class T>
  [[nodiscard]] base_error::Result<std::unique_ptr<T>, Self> downcast() && {
    auto r = std::move(inner_).template downcast<T>();
    if (r) return std::move(*r);
    return std::unexpected(Self(std::move(r.error())));
  }
  // The held value in place when it is a T, else null.
  template <class T>
  const T* view_as() const {
    return inner_.template downcast_ref<T>();
  }
  template <class T>
  T* view_as_mut() {
    return inner_.template downcast_mut<T>();
  }
  const tazu_vorlin_types::type_erasure::TypeErasedBox& inner() const { return inner_; }

 protected:
  tazu_vorlin_types::type_erasure::TypeErasedBox inner_;
};

}  // namespace detail

// An operation's input.
class Input final : public detail::BoxedValue<Input> {
 public:
  using BoxedValue::BoxedValue;
  template <class T>
  static Input make(T value) {
    return Input(tazu_vorlin_types::type_erasure::TypeErasedBox::make(std::move(value)));
  }
  // "Input(TypeErasedBox[!Clone]:<value>)".
  friend bool debug_fmt(debug_render::Formatter& f, const Input& v) {
    return f.debug_tuple("Input").field(v.inner_).finish();
  }
};

// An operation's successful result.
class Output final : public detail::BoxedValue<Output> {
 public:
  using BoxedValue::BoxedValue;
  template <class T>
  static Output make(T value) {
    return Output(tazu_vorlin_types::type_erasure::TypeErasedBox::make(std::move(value)));
  }
  friend bool debug_fmt(debug_render::Formatter& f, const Output& v) {
    return f.debug_tuple("Output").field(v.inner_).finish();
  }
};

// An operation's modelled error while it travels through the pipeline. Its display text
// and source are the held error's; the held error itself is never its source.
class Error final : public tazu_vorlin_types::error::ErrorObject {
 public:
  explicit Error(tazu_vorlin_types::type_erasure::TypeErasedError inner)
      : inner_(std::move(inner)) {}
  template <class E>
  static Error make(E error) {
    return Error(tazu_vorlin_types::type_erasure::TypeErasedError::make(std::move(error)));
  }
  template <class E>
  static Error erase(E error) {
    return make(std::move(error));
  }

  // The operation's own error type, or this error back unchanged.
  template <class E>
  [[nodiscard]] base_error::Result<std::unique_ptr<E>, Error> downcast() && {
    auto r = std::move(inner_).downcast<E>();
    if (r) return std::move(*r);
    return std::unexpected(Error(std::move(r.error())));
  }
  template <class E>
  const E* view_as() const {
    return inner_.downcast_ref<E>();
  }
  template <class E>
  const E* downcast_ref() const {
    return inner_.downcast_ref<E>();
  }

  bool fmt_display(debug_render::Formatter& f) const override { return inner_.fmt_display(f); }
  bool fmt_debug(debug_render::Formatter& f) const override {
    return f.debug_tuple("Error").field(static_cast<const ErrorObject&>(inner_)).finish();
  }
  const ErrorObject* source() const override { return inner_.source(); }

 private:
  tazu_vorlin_types::type_erasure::TypeErasedError inner_;
};

}  // namespace tazu_vorlin_runtime_api::client::interceptors::context
