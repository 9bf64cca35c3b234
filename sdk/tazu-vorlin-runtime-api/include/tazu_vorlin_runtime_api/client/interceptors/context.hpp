#pragma once

// The pieces of the interceptor context that the operation errors need: the phase an
// operation is in, and the type-erased operation error the orchestrator carries.

#include <cstdint>
#include <expected>
#include <memory>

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

inline bool is_before_transmit(Phase p) { return p == Phase::BeforeSerialization || p == Phase::Serialization; }
inline bool is_transmit(Phase p) { return p == Phase::BeforeTransmit || p == Phase::Transmit; }
inline bool is_after_transmit(Phase p) { return !is_before_transmit(p) && !is_transmit(p); }

// An operation's modelled error while it travels through the pipeline.
class Error final : public tazu_vorlin_types::error::ErrorObject {
 public:
  explicit Error(tazu_vorlin_types::type_erasure::TypeErasedError inner) : inner_(std::move(inner)) {}
  template <class E>
  static Error erase(E error) {
    return Error(tazu_vorlin_types::type_erasure::TypeErasedError::make(std::move(error)));
  }

  // The operation's own error type, or this error back unchanged.
  template <class E>
  std::expected<std::unique_ptr<E>, Error> downcast() && {
    auto r = std::move(inner_).downcast<E>();
    if (r) return std::move(*r);
    return std::unexpected(Error(std::move(r.error())));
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
