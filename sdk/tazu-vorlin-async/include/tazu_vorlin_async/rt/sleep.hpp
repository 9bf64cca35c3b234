#pragma once

// Sleeping, as the SDK runtime sees it: an `AsyncSleep` hands out a `Sleep` for a
// duration, whose deadline counts from that call (not from the first await). The runtime
// holds the implementation through `SharedAsyncSleep`; `RuntimeSleep` is the one that
// runs on the async runtime's timers.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <utility>

#include "debug_render/debug_render.hpp"

namespace tazu_vorlin_async::rt::sleep {

using Duration = std::chrono::nanoseconds;

// The wait for one duration; completes once the duration has passed.
class Sleep {
 public:
  explicit Sleep(boost::asio::awaitable<void> wait) : wait_(std::move(wait)) {}
  boost::asio::awaitable<void> await() && { return std::move(wait_); }

 private:
  boost::asio::awaitable<void> wait_;
};

class AsyncSleep {
 public:
  virtual ~AsyncSleep() = default;
  virtual bool fmt_debug(debug_render::Formatter& f) const = 0;
  virtual Sleep sleep(Duration duration) const = 0;
  friend bool debug_fmt(debug_render::Formatter& f, const AsyncSleep& s) { return s.fmt_debug(f); }
};

// Shared handle; copies share the one implementation.
class SharedAsyncSleep {
 public:
  explicit SharedAsyncSleep(std::shared_ptr<const AsyncSleep> inner) : inner_(std::move(inner)) {}
  template <std::derived_from<AsyncSleep> T>
  static SharedAsyncSleep make(T value) {
    return SharedAsyncSleep(std::make_shared<const T>(std::move(value)));
  }
  Sleep sleep(Duration duration) const { return inner_->sleep(duration); }
  const AsyncSleep& get() const { return *inner_; }
  long use_count() const { return inner_.use_count(); }
  friend bool debug_fmt(debug_render::Formatter& f, const SharedAsyncSleep& s) {
    return f.debug_tuple("SharedAsyncSleep").field(*s.inner_).finish();
  }

 private:
  std::shared_ptr<const AsyncSleep> inner_;
};

// Sleeps on a steady-clock timer of the executor that awaits the sleep.
class RuntimeSleep final : public AsyncSleep {
 public:
  bool fmt_debug(debug_render::Formatter& f) const override { return f.write("RuntimeSleep"); }
  Sleep sleep(Duration duration) const override;
};

// A sleep that code driven by polls (a body) can watch: `poll` answers whether it has
// fired and, while it has not, keeps the waker to call when it fires. The deadline is
// fixed when the sleep is made; the wait itself runs from the first poll as a task of its
// own on the SDK's timer thread, so whatever the sleep implementation waits on (the
// runtime's timers, a test's virtual clock) drives it. Dropping the sleep cancels the wait.
class PollableSleep {
 public:
  PollableSleep(const SharedAsyncSleep& sleep, Duration duration);
  PollableSleep(PollableSleep&&) noexcept = default;
  PollableSleep& operator=(PollableSleep&& other) noexcept;
  PollableSleep(const PollableSleep&) = delete;
  PollableSleep& operator=(const PollableSleep&) = delete;
  ~PollableSleep();

  // True once the sleep has fired; otherwise `waker` (replacing an earlier one) is called
  // when it does, from the timer thread.
  bool poll(const std::function<void()>& waker);

  struct State;

 private:
  void cancel();
  std::shared_ptr<State> state_;
};

}  // namespace tazu_vorlin_async::rt::sleep
