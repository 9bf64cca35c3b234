#pragma once

// Values and errors whose type only the code that made them knows. The SDK runtime carries
// operation inputs, outputs and settings in `TypeErasedBox` and operation errors in
// `TypeErasedError`; both remember the identity of the stored type and the functions the
// runtime needs without knowing it (render for logs; copy, when the box was made with a
// copy function; present an error as an error). The typed code gets the value back by
// naming its type again.
//
// Type identity: the address of a variable that exists once per type in the program, with
// a hash of the type's full name beside it for logs. Only the address identifies a type:
// it keeps apart types whose names are the same (types in anonymous namespaces of
// different files), and it stays one for a type whose name the compiler spells
// differently in different files (default template arguments written out where the type
// was first formed inside a template, left out elsewhere).

#include <base_error/result.hpp>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>

#include "debug_render/debug_render.hpp"
#include "tazu_vorlin_types/error/error_object.hpp"
#include "tazu_vorlin_types/fatal.hpp"

namespace tazu_vorlin_types::type_erasure {

struct TypeId {
  std::uint64_t hi = 0;  // hash of the name as this file spells it; not part of the identity
  std::uint64_t lo = 0;  // address of the type's variable: the identity
  friend bool operator==(const TypeId& a, const TypeId& b) { return a.lo == b.lo; }
};

// Hashes a type identity by its address half.
struct TypeIdHash {
  std::size_t operator()(const TypeId& id) const noexcept {
    // The variables are single bytes side by side: spread the address over the buckets.
    return static_cast<std::size_t>(id.lo * 0x9e3779b97f4a7c15ull >> 16);
  }
};

namespace detail {

template <class T>
constexpr const char* pretty_signature() {
  return __PRETTY_FUNCTION__;
}

// Extracts "ns::Type" from the compiler's "... [with T = ns::Type]".
constexpr std::string_view extract_type_name(std::string_view signature) {
  constexpr std::string_view marker = "T = ";
  const auto start = signature.find(marker);
  if (start == std::string_view::npos) return signature;
  const auto from = start + marker.size();
  const auto end = signature.rfind(']');
  return signature.substr(from,
                          end == std::string_view::npos ? std::string_view::npos : end - from);
}

constexpr std::uint64_t fnv1a(std::string_view text) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (char c : text) {
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001b3ull;
  }
  return h;
}

// One object per type; its address is the per-type half of the identity. Not const, so
// that the compiler can never fold two of them into one.
template <class T>
inline char type_tag = 0;

}  // namespace detail

// The full name of a type, e.g. "tazu_types::region::Region"; static text.
template <class T>
constexpr std::string_view type_name() {
  return detail::extract_type_name(detail::pretty_signature<T>());
}

template <class T>
TypeId type_id() {
  static_assert(std::is_same_v<T, std::remove_cvref_t<T>>, "identities are of plain types");
  // The name half is computed by the compiler.
  constexpr std::uint64_t name_hash = detail::fnv1a(type_name<T>());
  return TypeId{name_hash, reinterpret_cast<std::uintptr_t>(&detail::type_tag<T>)};
}

// How the stored value is destroyed and what it is; nothing else about it is reachable.
struct AnyValueOps {
  void (*release)(void* value) noexcept;
  std::size_t size;
  std::size_t align;
  TypeId (*type_id)();
};

template <class T>
inline constexpr AnyValueOps any_value_ops{
    [](void* value) noexcept { delete static_cast<T*>(value); },
    sizeof(T),
    alignof(T),
    &type_id<T>,
};

template <class T>
concept Boxable =
    std::is_object_v<T> && std::is_move_constructible_v<T> && debug_render::Renderable<T>;

class TypeErasedBox {
 public:
  // A box without a copy function (`TypeErasedBox::new`; `new` is a C++ keyword, so the
  // maker is `make`).
  template <class T>
  requires Boxable<std::remove_cvref_t<T>>
  static TypeErasedBox make(T&& value) {
    using U = std::remove_cvref_t<T>;
    return TypeErasedBox(new U(std::forward<T>(value)), &any_value_ops<U>, &debug_fn<U>, nullptr);
  }

  // A box with a copy function; copies are made with the type's own copy and are boxed
  // with a copy function again.
  template <class T>
  requires Boxable<std::remove_cvref_t<T>> && std::is_copy_constructible_v<std::remove_cvref_t<T>>
  static TypeErasedBox new_with_clone(T&& value) {
    using U = std::remove_cvref_t<T>;
    return TypeErasedBox(new U(std::forward<T>(value)), &any_value_ops<U>, &debug_fn<U>,
                         &clone_fn<U>);
  }

  TypeErasedBox(TypeErasedBox&& other) noexcept
      : value_(std::exchange(other.value_, nullptr)),
        ops_(other.ops_),
        debug_(other.debug_),
        clone_(other.clone_) {}
  TypeErasedBox& operator=(TypeErasedBox&& other) noexcept {
    if (this != &other) {
      reset();
      value_ = std::exchange(other.value_, nullptr);
      ops_ = other.ops_;
      debug_ = other.debug_;
      clone_ = other.clone_;
    }
    return *this;
  }
  TypeErasedBox(const TypeErasedBox&) = delete;
  TypeErasedBox& operator=(const TypeErasedBox&) = delete;
  ~TypeErasedBox() { reset(); }

  TypeId type_id() const { return ops_->type_id(); }
  const AnyValueOps& value_ops() const { return *ops_; }
  bool has_clone() const { return clone_ != nullptr; }

  template <class T>
  const T* downcast_ref() const {
    if (value_ == nullptr || ops_->type_id() != type_erasure::type_id<T>()) return nullptr;
    return static_cast<const T*>(value_);
  }
  template <class T>
  T* downcast_mut() {
    if (value_ == nullptr || ops_->type_id() != type_erasure::type_id<T>()) return nullptr;
    return static_cast<T*>(value_);
  }

  // Takes the value out as T (the same allocation, nothing copied); on a mismatch the
  // box comes back unchanged, copy function included.
  template <class T>
  [[nodiscard]] base_error::Result<std::unique_ptr<T>, TypeErasedBox> downcast() && {
    if (downcast_ref<T>() == nullptr) return std::unexpected(std::move(*this));
    return std::unique_ptr<T>(static_cast<T*>(std::exchange(value_, nullptr)));
  }

  // An independent copy, or nothing when the box was made without a copy function.
  std::optional<TypeErasedBox> try_clone() const {
    if (clone_ == nullptr) return std::nullopt;
    return clone_(value_, *ops_);
  }

  // "TypeErasedBox[Clone]:" or "TypeErasedBox[!Clone]:" followed by the value.
  friend bool debug_fmt(debug_render::Formatter& f, const TypeErasedBox& b) {
    return f.write("TypeErasedBox[") && f.write(b.clone_ ? "Clone" : "!Clone") && f.write("]:") &&
           b.debug_(b.value_, *b.ops_, f);
  }

 private:
  using DebugFn = bool (*)(const void*, const AnyValueOps&, debug_render::Formatter&);
  using CloneFn = TypeErasedBox (*)(const void*, const AnyValueOps&);

  TypeErasedBox(void* value, const AnyValueOps* ops, DebugFn debug, CloneFn clone)
      : value_(value), ops_(ops), debug_(debug), clone_(clone) {}

  void reset() noexcept {
    if (value_ != nullptr) ops_->release(std::exchange(value_, nullptr));
  }

  template <class T>
  static bool debug_fn(const void* value, const AnyValueOps& ops, debug_render::Formatter& f) {
    if (ops.type_id() != type_erasure::type_id<T>()) fatal_assertion("type-checked");
    return debug_render::format_debug(f, *static_cast<const T*>(value));
  }
  template <class T>
  static TypeErasedBox clone_fn(const void* value, const AnyValueOps& ops) {
    if (ops.type_id() != type_erasure::type_id<T>()) fatal_assertion("typechecked");
    return new_with_clone(T(*static_cast<const T*>(value)));
  }

  void* value_;
  const AnyValueOps* ops_;
  DebugFn debug_;
  CloneFn clone_;
};

template <class T>
concept ErasableError = std::is_base_of_v<error::ErrorObject, T> && std::is_move_constructible_v<T>;

// An error of any type. It is itself an error object: its display text and source are the
// stored error's, and it renders as "TypeErasedError:" followed by the stored error.
class TypeErasedError final : public error::ErrorObject {
 public:
  // `TypeErasedError::new` (`new` is a C++ keyword, so the maker is `make`).
  template <class E>
  requires ErasableError<std::remove_cvref_t<E>>
  static TypeErasedError make(E&& value) {
    using U = std::remove_cvref_t<E>;
    return TypeErasedError(new U(std::forward<E>(value)), &any_value_ops<U>, &debug_fn<U>,
                           &view_fn<U>);
  }

  TypeErasedError(TypeErasedError&& other) noexcept
      : value_(std::exchange(other.value_, nullptr)),
        ops_(other.ops_),
        debug_(other.debug_),
        error_view_(other.error_view_) {}
  TypeErasedError& operator=(TypeErasedError&& other) noexcept {
    if (this != &other) {
      reset();
      value_ = std::exchange(other.value_, nullptr);
      ops_ = other.ops_;
      debug_ = other.debug_;
      error_view_ = other.error_view_;
    }
    return *this;
  }
  TypeErasedError(const TypeErasedError&) = delete;
  TypeErasedError& operator=(const TypeErasedError&) = delete;
  ~TypeErasedError() override { reset(); }

  TypeId type_id() const { return ops_->type_id(); }

  template <class T>
  const T* downcast_ref() const {
    if (value_ == nullptr || ops_->type_id() != type_erasure::type_id<T>()) return nullptr;
    return static_cast<const T*>(value_);
  }
  template <class T>
  T* downcast_mut() {
    if (value_ == nullptr || ops_->type_id() != type_erasure::type_id<T>()) return nullptr;
    return static_cast<T*>(value_);
  }
  template <class T>
  [[nodiscard]] base_error::Result<std::unique_ptr<T>, TypeErasedError> downcast() && {
    if (downcast_ref<T>() == nullptr) return std::unexpected(std::move(*this));
    return std::unique_ptr<T>(static_cast<T*>(std::exchange(value_, nullptr)));
  }

  // The stored value seen as an error (its display text, rendering and source chain).
  const error::ErrorObject& error_view() const { return error_view_(value_, *ops_); }

  bool fmt_display(debug_render::Formatter& f) const override {
    return error_view().fmt_display(f);
  }
  bool fmt_debug(debug_render::Formatter& f) const override {
    return f.write("TypeErasedError:") && debug_(value_, *ops_, f);
  }
  const error::ErrorObject* source() const override { return error_view().source(); }

 private:
  using DebugFn = bool (*)(const void*, const AnyValueOps&, debug_render::Formatter&);
  using ViewFn = const error::ErrorObject& (*)(const void*, const AnyValueOps&);

  TypeErasedError(void* value, const AnyValueOps* ops, DebugFn debug, ViewFn view)
      : value_(value), ops_(ops), debug_(debug), error_view_(view) {}

  void reset() noexcept {
    if (value_ != nullptr) ops_->release(std::exchange(value_, nullptr));
  }

  template <class E>
  static bool debug_fn(const void* value, const AnyValueOps& ops, debug_render::Formatter& f) {
    if (ops.type_id() != type_erasure::type_id<E>()) fatal_assertion("typechecked");
    return static_cast<const E*>(value)->fmt_debug(f);
  }
  template <class E>
  static const error::ErrorObject& view_fn(const void* value, const AnyValueOps& ops) {
    if (ops.type_id() != type_erasure::type_id<E>()) fatal_assertion("typechecked");
    return *static_cast<const E*>(value);
  }

  void* value_;
  const AnyValueOps* ops_;
  DebugFn debug_;
  ViewFn error_view_;
};

}  // namespace tazu_vorlin_types::type_erasure
