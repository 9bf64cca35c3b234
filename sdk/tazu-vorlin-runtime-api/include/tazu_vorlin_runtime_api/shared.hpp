#pragma once

// The shared handles through which the SDK runtime holds its pluggable components: a
// reference-counted pointer to one implementation of an interface; copying a handle
// shares the one object, and the object lives as long as any copy. `maybe_shared` turns a
// component value into its interface's handle unless it already is one.

#include <concepts>
#include <memory>
#include <string_view>
#include <type_traits>
#include <utility>

#include "debug_render/debug_render.hpp"

namespace tazu_vorlin_runtime_api::shared {

// The root of every component interface: each implementation renders itself.
class DebugObject {
 public:
  virtual ~DebugObject() = default;
  virtual bool fmt_debug(debug_render::Formatter& f) const = 0;
  friend bool debug_fmt(debug_render::Formatter& f, const DebugObject& o) { return o.fmt_debug(f); }
};

// A handle named `Tag::name`, rendering as "<name>(<the object>)".
template <class Interface, class Tag>
class SharedHandle {
 public:
  using interface_type = Interface;

  explicit SharedHandle(std::shared_ptr<const Interface> inner) : inner_(std::move(inner)) {}
  // Moves a plain implementation into a new shared cell.
  template <class T>
  requires std::derived_from<std::remove_cvref_t<T>, Interface>
  static SharedHandle make(T&& value) {
    return SharedHandle(std::make_shared<const std::remove_cvref_t<T>>(std::forward<T>(value)));
  }

  const Interface& operator*() const { return *inner_; }
  const Interface* operator->() const { return inner_.get(); }
  const Interface& get() const { return *inner_; }
  const std::shared_ptr<const Interface>& ptr() const { return inner_; }
  long use_count() const { return inner_.use_count(); }

  friend bool operator==(const SharedHandle& a, const SharedHandle& b) {
    return a.inner_ == b.inner_;
  }
  friend bool debug_fmt(debug_render::Formatter& f, const SharedHandle& h) {
    return f.debug_tuple(Tag::name).field(*h.inner_).finish();
  }

 private:
  std::shared_ptr<const Interface> inner_;
};

// The handle `Handle` for `value`: the value itself when it already is one, else a new
// handle around it.
template <class Handle, class T>
Handle maybe_shared(T&& value) {
  if constexpr (std::is_same_v<std::remove_cvref_t<T>, Handle>) {
    return std::forward<T>(value);
  } else {
    return Handle::make(std::forward<T>(value));
  }
}

}  // namespace tazu_vorlin_runtime_api::shared
