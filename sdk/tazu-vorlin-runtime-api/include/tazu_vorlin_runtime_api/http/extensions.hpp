#pragma once

// Typed values attached to a request or response, at most one per type (for example the
// connection capture that the HTTP client fills in while it sends the request).

#include <cstddef>
#include <memory>
#include <unordered_map>

#include "debug_render/debug_render.hpp"
#include "tazu_vorlin_types/type_erasure.hpp"

namespace tazu_vorlin_runtime_api::http::extensions {

class Extensions {
 public:
  Extensions() = default;
  Extensions(Extensions&&) noexcept = default;
  Extensions& operator=(Extensions&&) noexcept = default;

  // Stores the value, replacing one of the same type.
  template <class T>
  void insert(T value) {
    values_[tazu_vorlin_types::type_erasure::type_id<T>()] = std::make_shared<T>(std::move(value));
  }
  template <class T>
  const T* get() const {
    auto it = values_.find(tazu_vorlin_types::type_erasure::type_id<T>());
    return it == values_.end() ? nullptr : static_cast<const T*>(it->second.get());
  }
  template <class T>
  T* get_mut() {
    auto it = values_.find(tazu_vorlin_types::type_erasure::type_id<T>());
    return it == values_.end() ? nullptr : static_cast<T*>(it->second.get());
  }
  std::size_t size() const { return values_.size(); }
  bool empty() const { return values_.empty(); }

  friend bool debug_fmt(debug_render::Formatter& f, const Extensions& e) {
    return f.debug_struct("Extensions").field("len", e.values_.size()).finish_non_exhaustive();
  }

 private:
  std::unordered_map<tazu_vorlin_types::type_erasure::TypeId, std::shared_ptr<void>,
                     tazu_vorlin_types::type_erasure::TypeIdHash>
      values_;
};

}  // namespace tazu_vorlin_runtime_api::http::extensions
