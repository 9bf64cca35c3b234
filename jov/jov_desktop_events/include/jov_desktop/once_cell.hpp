// A value set once and then read from any thread without locking.
#pragma once

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>

namespace jov_desktop {

template <class T>
class OnceCell {
 public:
  // Sets the value; a second call is a broken start-up invariant and stops the process.
  void set(T value) {
    std::lock_guard lock(mutex_);
    if (ready_.load(std::memory_order_relaxed)) {
      std::fprintf(stderr, "a process-wide state was set twice\n");
      std::abort();
    }
    value_.emplace(std::move(value));
    ready_.store(true, std::memory_order_release);
  }

  // The value, or null before it is set.
  const T* get() const { return ready_.load(std::memory_order_acquire) ? &*value_ : nullptr; }

  // Computes the value on first use, once, under a guard.
  template <class F>
  const T& get_or_init(F&& init) {
    if (const T* v = get()) return *v;
    std::lock_guard lock(mutex_);
    if (!ready_.load(std::memory_order_relaxed)) {
      value_.emplace(init());
      ready_.store(true, std::memory_order_release);
    }
    return *value_;
  }

  // Tests only: forget the value so that a test can set it again.
  void reset_for_tests() {
    std::lock_guard lock(mutex_);
    ready_.store(false, std::memory_order_release);
    value_.reset();
  }

 private:
  std::mutex mutex_;
  std::atomic<bool> ready_{false};
  std::optional<T> value_;
};

}  // namespace jov_desktop
