#pragma once

// Structured events of the SDK packages: a level, a target (the emitting module's path), a
// message and named fields. The SDK writes no log of its own; the application installs one
// subscriber that forwards events to its logging, and tests install a capture.
//
// While no subscriber is installed, events go to the process-wide fallback logger instead,
// when one is set and it admits the event's level and target; without either, events are
// dropped. Spans reach subscribers only.
//
// Spans are named stretches of work. A span is created (the subscriber sees "new"), then
// entered and left any number of times ("enter", "exit"), and closed once ("close"). While
// a span is entered on a thread it is that thread's current span: events and spans created
// there name it, and its ancestors, in `spans`. A synchronous stretch enters its span once
// (`Span::enter`); an asynchronous one is attached to its span with
// `tazu_vorlin_async::future::instrument`, which enters the span at every resumption of the
// stretch and leaves it at every suspension.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <source_location>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tazu_vorlin_types::tracing {

enum class Level : std::uint8_t { Trace, Debug, Info, Warn, Error };

std::string_view level_name(Level level);

using Fields = std::vector<std::pair<std::string, std::string>>;

struct Event {
  Level level;
  std::string target;
  std::string message;
  Fields fields;
  // Filled in by `emit`: the names of the current span and its ancestors, outermost first,
  // and the source file and line of the statement.
  std::vector<std::string> spans{};
  std::string file{};
  std::uint32_t line = 0;

  // The value of a named field, or null.
  const std::string* field(std::string_view name) const {
    for (const auto& [k, v] : fields) {
      if (k == name) return &v;
    }
    return nullptr;
  }
};

using Subscriber = std::function<void(const Event&)>;

// Replaces the process-wide subscriber and returns the one it replaces.
Subscriber set_subscriber(Subscriber subscriber);

// Which events the subscriber wants; without a filter it wants every event.
using Filter = std::function<bool(Level, std::string_view target)>;
// Replaces the process-wide filter and returns the one it replaces.
Filter set_filter(Filter filter);

// What the fallback logger is handed: the event's level, target, module path (the target),
// the file and line of its statement, and a text made of the message and then each field
// as `name=value`, separated by blanks.
struct FallbackRecord {
  Level level;
  std::string target;
  std::string module_path;
  std::string file;
  std::uint32_t line;
  std::string text;
};

// The logger fed while no subscriber is installed. `max_level` is the most verbose level
// it admits (Trace admits everything, Debug everything but Trace); `enabled` may refuse
// records of an admitted level by target; `log` takes the record. A logger that throws
// is ignored.
struct FallbackLogger {
  Level max_level = Level::Info;
  std::function<bool(Level, std::string_view target)> enabled;
  std::function<void(const FallbackRecord&)> log;
};

// Replaces the process-wide fallback logger (null: none) and returns the one it replaces.
std::shared_ptr<const FallbackLogger> set_fallback_logger(
    std::shared_ptr<const FallbackLogger> logger);

// Whether an event of this level and target would be recorded, by the subscriber or, while
// none is installed, by the fallback logger. Callers check it before they build fields.
bool enabled(Level level, std::string_view target);

// Hands the event to the subscriber, or to the fallback logger while no subscriber is
// installed. Logging never fails the caller.
void emit(Event event, std::source_location where = std::source_location::current());

namespace detail {

struct SpanState {
  Level level;
  std::string target;
  std::string name;
  std::shared_ptr<SpanState> parent;
  // Times entered on some thread right now.
  std::atomic<int> entered{0};
  // Set by an instrumented stretch once it has finished: a resumption that only hands its
  // result on no longer enters the span.
  std::atomic<bool> finished{false};
};

// Leaves, on this thread, every span whose stretch has finished but that is still entered
// because the code that awaited the stretch resumed inside its last execution.
void leave_finished();

// The frame of one entered span on this thread.
struct Frame {
  std::shared_ptr<SpanState> span;
  std::shared_ptr<SpanState> previous;
  Frame* below = nullptr;
  bool left = false;
};
// Enters the span on this thread unless it is entered here already or its stretch has
// finished (then null); first leaves what `leave_finished` leaves.
Frame* push_frame(const std::shared_ptr<SpanState>& span, Frame& storage);
// Leaves the span unless `leave_finished` already has, and drops the frame.
void pop_frame(Frame* frame);

// One execution of a piece of an instrumented stretch on this thread (instrument.hpp).
template <class F>
void run_entered(const std::shared_ptr<SpanState>& span, F&& f) {
  Frame storage{};
  Frame* frame = push_frame(span, storage);
  struct Pop {
    Frame* frame;
    ~Pop() { pop_frame(frame); }
  } pop{frame};
  std::forward<F>(f)();
}

}  // namespace detail

// A span. Created with the level, target, name and fields; it exists for the subscriber
// only when the subscriber wants its level and target (else every operation is a no-op).
// Its parent is the span current on the creating thread. Closed by `close` or on
// destruction.
class Span {
 public:
  Span() = default;
  Span(Level level, std::string_view target, std::string_view name, Fields fields = {});
  Span(Span&& other) noexcept = default;
  Span& operator=(Span&& other) noexcept;
  Span(const Span&) = delete;
  Span& operator=(const Span&) = delete;
  ~Span() { close(); }

  // Whether a subscriber records this span.
  bool is_recorded() const { return state_ != nullptr; }
  const std::shared_ptr<detail::SpanState>& state() const { return state_; }

  // Entered for the guard's lifetime on this thread, then left.
  class Entered {
   public:
    explicit Entered(std::shared_ptr<detail::SpanState> state);
    Entered(const Entered&) = delete;
    Entered& operator=(const Entered&) = delete;
    ~Entered();

   private:
    detail::Frame storage_;
    detail::Frame* frame_;
  };
  [[nodiscard]] Entered enter() const { return Entered(state_); }

  // Closes the span now (once).
  void close();

 private:
  std::shared_ptr<detail::SpanState> state_;
};

// The name of the span current on this thread, or empty.
std::string current_span_name();

// Collects every event emitted while it lives (restores the former subscriber after).
class CaptureEvents {
 public:
  CaptureEvents();
  ~CaptureEvents();
  CaptureEvents(const CaptureEvents&) = delete;
  CaptureEvents& operator=(const CaptureEvents&) = delete;

  std::vector<Event> events() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
  Subscriber previous_;
};

}  // namespace tazu_vorlin_types::tracing
