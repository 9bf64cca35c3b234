#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <mutex>
#include <optional>
#include <thread>

#include "tazu_vorlin_async/rt/sleep.hpp"

namespace tazu_vorlin_async::rt::sleep {

namespace {

namespace asio = boost::asio;

// One thread for the waits of every pollable sleep of the process. It lives as long as
// the process: sleeps may be dropped (and cancelled) at any time, also during exit.
struct TimerThread {
  asio::io_context context{1};
  asio::executor_work_guard<asio::io_context::executor_type> guard{context.get_executor()};
};

asio::io_context& timer_context() {
  // Never freed, and kept reachable from this static so leak checkers do not report it.
  static TimerThread* timers = [] {
    auto* t = new TimerThread;
    std::thread([t] { t->context.run(); }).detach();
    return t;
  }();
  return timers->context;
}

}  // namespace

struct PollableSleep::State {
  std::mutex mutex;
  bool fired = false;
  bool started = false;
  std::function<void()> waker;
  std::optional<Sleep> sleep;
  // Touched on the timer thread only.
  asio::cancellation_signal cancel;
};

namespace {

asio::awaitable<void> wait(std::shared_ptr<PollableSleep::State> state, Sleep sleep) {
  co_await std::move(sleep).await();
  std::function<void()> waker;
  {
    std::lock_guard lock(state->mutex);
    state->fired = true;
    waker = std::move(state->waker);
  }
  if (waker) waker();
}

}  // namespace

PollableSleep::PollableSleep(const SharedAsyncSleep& sleep, Duration duration)
    : state_(std::make_shared<State>()) {
  state_->sleep.emplace(sleep.sleep(duration));
}

PollableSleep& PollableSleep::operator=(PollableSleep&& other) noexcept {
  if (this != &other) {
    cancel();
    state_ = std::move(other.state_);
  }
  return *this;
}

PollableSleep::~PollableSleep() { cancel(); }

void PollableSleep::cancel() {
  if (!state_) return;
  bool started = false;
  {
    std::lock_guard lock(state_->mutex);
    started = state_->started && !state_->fired;
    state_->waker = nullptr;
  }
  if (started) {
    asio::post(timer_context(),
               [state = state_] { state->cancel.emit(asio::cancellation_type::terminal); });
  }
  state_.reset();
}

bool PollableSleep::poll(const std::function<void()>& waker) {
  std::optional<Sleep> to_start;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->fired) return true;
    state_->waker = waker;
    if (!state_->started) {
      state_->started = true;
      to_start = std::move(state_->sleep);
      state_->sleep.reset();
    }
  }
  if (to_start) {
    asio::post(timer_context(), [state = state_, sleep = std::move(*to_start)]() mutable {
      asio::co_spawn(timer_context(), wait(state, std::move(sleep)),
                     asio::bind_cancellation_slot(state->cancel.slot(), asio::detached));
    });
  }
  return false;
}

}  // namespace tazu_vorlin_async::rt::sleep
