// The typed event loop over a backend: user events of type T posted from any thread through
// an `EventLoopProxy<T>`, delivered on the main thread in the order they were posted,
// between the native events.
//
//   EventLoop<Event> loop(backend);
//   auto proxy = loop.create_proxy();             // copy freely, post from any thread
//   proxy.send_event(Event{...});                 // never waits: queue push + wake-up
//   int code = loop.run([&](LoopEvent<Event> e, ControlFlow& flow) { ... });
//
// Each call of the handler starts with the control flow at Wait; Poll or WaitUntil left by
// the latest call makes the loop start a new round by itself (see ControlFlow). Setting
// Exit ends the loop after that call; the handler is then called once more with
// `LoopDestroyed` (with a throw-away control flow) and `run` returns the code. User events still
// queued are dropped, and posting fails from then on, handing the event back.
#pragma once

#include <atomic>
#include <base_error/result.hpp>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>

#include "platform_windowing/backend.hpp"

namespace platform_windowing {

// What one call of the loop's handler receives: a native event or one posted user event.
template <class T>
using LoopEvent = std::variant<NativeEvent, T>;

// The event a failed post hands back: the loop has ended, or (`full`) the events queued for
// it already hold as many bytes as the queue takes.
template <class T>
struct EventLoopClosed {
  T event;
  bool full = false;
};

// The bytes an event holds while it waits in the queue, for the queue's bound. By default
// the event type's own size; a type that carries texts or lists counts those too.
template <class T>
using EventCost = std::function<std::size_t(const T&)>;

// What the queue of user events holds at most, in bytes as `EventCost` counts them. Posts
// come from sockets and tasks faster than one thread can handle them at times; the bound
// keeps a flood of posts from growing the process without end. One event larger than the
// bound still passes when nothing else waits.
inline constexpr std::size_t kMaxQueuedEventBytes = std::size_t{256} << 20;

namespace detail {

template <class T>
class UserQueue {
 public:
  explicit UserQueue(std::shared_ptr<Waker> waker, EventCost<T> cost = {},
                     std::size_t max_bytes = kMaxQueuedEventBytes)
      : waker_(std::move(waker)), cost_(std::move(cost)), max_bytes_(max_bytes) {}

  // Queues the event, and wakes the loop unless `wake` is false (the caller wakes it later).
  [[nodiscard]] base_error::Result<void, EventLoopClosed<T>> push(T event, bool wake = true) {
    const std::size_t bytes = cost_ ? cost_(event) : sizeof(T);
    {
      std::lock_guard lock(mutex_);
      if (closed_) return std::unexpected(EventLoopClosed<T>{std::move(event)});
      if (queued_bytes_ > 0 && (bytes > max_bytes_ || queued_bytes_ > max_bytes_ - bytes)) {
        return std::unexpected(EventLoopClosed<T>{std::move(event), true});
      }
      queued_bytes_ += bytes;
      items_.emplace_back(std::move(event), bytes);
    }
    if (wake) waker_->wake();
    return {};
  }

  void wake() { waker_->wake(); }

  std::optional<T> pop() {
    std::lock_guard lock(mutex_);
    if (items_.empty()) return std::nullopt;
    auto [event, bytes] = std::move(items_.front());
    items_.pop_front();
    queued_bytes_ -= bytes;
    return std::move(event);
  }

  void close() {
    std::deque<std::pair<T, std::size_t>> dropped;
    std::lock_guard lock(mutex_);
    closed_ = true;
    queued_bytes_ = 0;
    dropped.swap(items_);
  }

 private:
  std::mutex mutex_;
  std::deque<std::pair<T, std::size_t>> items_;
  std::size_t queued_bytes_ = 0;
  bool closed_ = false;
  std::shared_ptr<Waker> waker_;
  EventCost<T> cost_;
  std::size_t max_bytes_;
};

}  // namespace detail

template <class T>
class EventLoopProxy {
 public:
  explicit EventLoopProxy(std::shared_ptr<detail::UserQueue<T>> queue) : queue_(std::move(queue)) {}

  // Queues the event and wakes the loop; fails once the loop has ended, and while the queue
  // holds its bound of bytes (the event is handed back with `full` set). On a proxy made by
  // `holding_wakes` the wake-up waits for `release_wakes`.
  [[nodiscard]] base_error::Result<void, EventLoopClosed<T>> send_event(T event) const {
    if (!held_) return queue_->push(std::move(event));
    auto queued = queue_->push(std::move(event), false);
    if (queued) held_->store(true, std::memory_order_relaxed);
    return queued;
  }

  // A proxy onto the same queue whose posts are queued at once, in order, but wake the loop
  // only at its `release_wakes`: for a producer that posts in bursts (a connection handling
  // every packet it has read) and would rather answer its peer before the loop takes the
  // processor. Its copies share what is held. The producer must release before it waits.
  EventLoopProxy holding_wakes() const {
    EventLoopProxy held(queue_);
    held.held_ = std::make_shared<std::atomic<bool>>(false);
    return held;
  }

  // Wakes the loop once if posts since the last release were held; nothing otherwise.
  void release_wakes() const {
    if (held_ && held_->exchange(false, std::memory_order_relaxed)) queue_->wake();
  }

 private:
  std::shared_ptr<detail::UserQueue<T>> queue_;
  std::shared_ptr<std::atomic<bool>> held_;  // null: every post wakes the loop
};

template <class T>
class EventLoop {
 public:
  using Handler = std::function<void(LoopEvent<T>, ControlFlow&)>;

  explicit EventLoop(std::shared_ptr<Backend> backend, EventCost<T> cost = {},
                     std::size_t max_queued_bytes = kMaxQueuedEventBytes)
      : backend_(std::move(backend)),
        queue_(std::make_shared<detail::UserQueue<T>>(backend_->waker(), std::move(cost),
                                                      max_queued_bytes)) {}
  ~EventLoop() { queue_->close(); }
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  EventLoopProxy<T> create_proxy() const { return EventLoopProxy<T>(queue_); }
  Backend& backend() const { return *backend_; }
  const std::shared_ptr<Backend>& shared_backend() const { return backend_; }

  // Runs the loop on this thread until the handler sets Exit; returns the exit code.
  int run(Handler handler) {
    Sink sink(*this, std::move(handler));
    int code = backend_->run(sink);
    sink.finish();
    return code;
  }

  // Delivers what is pending (native events, then queued user events) without waiting.
  // Returns the exit code once the handler has set Exit (the loop then is over).
  std::optional<int> pump(Handler handler) {
    Sink sink(*this, std::move(handler));
    backend_->pump(sink);
    if (!sink.exiting()) return std::nullopt;
    sink.finish();
    return sink.code();
  }

 private:
  class Sink final : public LoopSink {
   public:
    Sink(EventLoop& loop, Handler handler) : loop_(loop), handler_(std::move(handler)) {}

    void on_native(NativeEvent event) override {
      deliver(LoopEvent<T>(std::in_place_index<0>, std::move(event)));
    }

    void on_wake() override { round(StartCause::WaitCancelled); }

    void on_resume(StartCause cause) override {
      scheduled_.reset();  // a resume fires once
      round(cause);
    }

    // After the loop: no more user events, and one last call with LoopDestroyed.
    void finish() {
      loop_.queue_->close();
      ControlFlow throwaway = ControlFlow::exit(code_);
      handler_(LoopEvent<T>(std::in_place_index<0>, LoopDestroyed{}), throwaway);
    }

    bool exiting() const { return exiting_; }
    int code() const { return code_; }

   private:
    // One round: the notice with its cause, the queued user events, the end of the round.
    void round(StartCause cause) {
      if (exiting_) return;
      deliver(LoopEvent<T>(std::in_place_index<0>, NewEvents{cause}));
      while (!exiting_) {
        auto event = loop_.queue_->pop();
        if (!event) break;
        deliver(LoopEvent<T>(std::in_place_index<1>, std::move(*event)));
      }
      if (!exiting_) deliver(LoopEvent<T>(std::in_place_index<0>, MainEventsCleared{}));
    }

    // The backend starts the next round by itself only for Poll and WaitUntil; its request
    // follows the value the latest call left.
    void schedule(const ControlFlow& flow) {
      std::optional<Resume> want;
      if (flow.kind == ControlFlow::Kind::Poll) want = Resume{{}, StartCause::Poll};
      if (flow.kind == ControlFlow::Kind::WaitUntil)
        want = Resume{flow.until, StartCause::ResumeTimeReached};
      auto same = [](const std::optional<Resume>& a, const std::optional<Resume>& b) {
        return a.has_value() == b.has_value() && (!a || (a->at == b->at && a->cause == b->cause));
      };
      if (same(want, scheduled_)) return;
      scheduled_ = want;
      loop_.backend_->resume_at(want);
    }

    void deliver(LoopEvent<T> event) {
      if (exiting_) {
        ControlFlow throwaway = ControlFlow::exit(code_);
        handler_(std::move(event), throwaway);
        return;
      }
      ControlFlow flow = ControlFlow::wait();
      handler_(std::move(event), flow);
      if (flow.kind == ControlFlow::Kind::Exit) {
        exiting_ = true;
        code_ = flow.exit_code;
        loop_.queue_->close();
        schedule(ControlFlow::wait());
        loop_.backend_->request_exit(code_);
        return;
      }
      schedule(flow);
    }

    EventLoop& loop_;
    Handler handler_;
    bool exiting_ = false;
    int code_ = 0;
    std::optional<Resume> scheduled_;
  };

  std::shared_ptr<Backend> backend_;
  std::shared_ptr<detail::UserQueue<T>> queue_;
};

}  // namespace platform_windowing
