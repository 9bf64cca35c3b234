#pragma once

// Where the SDK runtime asks for the current wall-clock time, so that tests can set it.

#include <chrono>
#include <memory>
#include <utility>

#include "debug_render/debug_render.hpp"

namespace tazu_vorlin_async::time {

using SystemTime = std::chrono::system_clock::time_point;

class TimeSource {
 public:
  virtual ~TimeSource() = default;
  virtual bool fmt_debug(debug_render::Formatter& f) const = 0;
  virtual SystemTime now() const = 0;
  friend bool debug_fmt(debug_render::Formatter& f, const TimeSource& s) { return s.fmt_debug(f); }
};

// The system clock; holds nothing.
class SystemTimeSource final : public TimeSource {
 public:
  bool fmt_debug(debug_render::Formatter& f) const override { return f.write("SystemTimeSource"); }
  SystemTime now() const override { return std::chrono::system_clock::now(); }
};

// A clock that stands where it is set; copies share it.
class StaticTimeSource final : public TimeSource {
 public:
  explicit StaticTimeSource(SystemTime at) : at_(at) {}
  bool fmt_debug(debug_render::Formatter& f) const override {
    return f.debug_struct("StaticTimeSource").field("time", at_.time_since_epoch()).finish();
  }
  SystemTime now() const override { return at_; }

 private:
  SystemTime at_;
};

class SharedTimeSource {
 public:
  explicit SharedTimeSource(std::shared_ptr<const TimeSource> inner) : inner_(std::move(inner)) {}
  template <std::derived_from<TimeSource> T>
  static SharedTimeSource make(T value) {
    return SharedTimeSource(std::make_shared<const T>(std::move(value)));
  }
  SystemTime now() const { return inner_->now(); }
  const TimeSource& get() const { return *inner_; }
  friend bool debug_fmt(debug_render::Formatter& f, const SharedTimeSource& s) {
    return f.debug_tuple("SharedTimeSource").field(*s.inner_).finish();
  }

 private:
  std::shared_ptr<const TimeSource> inner_;
};

}  // namespace tazu_vorlin_async::time
