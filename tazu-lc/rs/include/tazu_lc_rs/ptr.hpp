// Owners of library objects: exactly one non-null pointer, released exactly once with the
// object's own release function when the owner goes; owners move, never copy.
#pragma once

#include <optional>
#include <utility>

namespace tazu_lc_rs::ptr {

template <class T, auto Release>
class ManagedPointer {
 public:
  // Nothing for a null pointer (the caller turns that into its error).
  static std::optional<ManagedPointer> make(T* pointer) {
    if (pointer == nullptr) return std::nullopt;
    return ManagedPointer(pointer);
  }
  ManagedPointer(ManagedPointer&& other) noexcept
      : pointer_(std::exchange(other.pointer_, nullptr)) {}
  ManagedPointer& operator=(ManagedPointer&& other) noexcept {
    if (this != &other) {
      reset();
      pointer_ = std::exchange(other.pointer_, nullptr);
    }
    return *this;
  }
  ManagedPointer(const ManagedPointer&) = delete;
  ManagedPointer& operator=(const ManagedPointer&) = delete;
  ~ManagedPointer() { reset(); }

  T* get() const { return pointer_; }
  // Hands the object to a new owner (an envelope taking an assigned key, say).
  T* release() { return std::exchange(pointer_, nullptr); }

 private:
  explicit ManagedPointer(T* pointer) : pointer_(pointer) {}
  void reset() {
    if (pointer_ != nullptr) Release(std::exchange(pointer_, nullptr));
  }
  T* pointer_;
};

}  // namespace tazu_lc_rs::ptr
