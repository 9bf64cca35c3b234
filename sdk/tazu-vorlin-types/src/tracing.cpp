/*
 * Routes log events and spans to one process-wide subscriber or, while none is installed, hands
 * events to a fallback logger. One mutex guards the installed objects, and two atomics let a
 * statement nobody records return without locking. Each thread keeps its current span and a linked
 * stack of entered frames; entering pushes a frame, leaving restores the previous span, and new
 * spans and events take their context from the current one.
 */
#include "tazu_vorlin_types/tracing.hpp"

#include <atomic>
#include <memory>
#include <mutex>
#include <utility>

namespace tazu_vorlin_types::tracing {

namespace {

std::mutex& subscriber_mutex() {
  static std::mutex m;
  return m;
}

std::shared_ptr<const Subscriber>& subscriber_slot() {
  static std::shared_ptr<const Subscriber> slot;
  return slot;
}

std::shared_ptr<const Filter>& filter_slot() {
  static std::shared_ptr<const Filter> slot;
  return slot;
}

std::shared_ptr<const FallbackLogger>& fallback_slot() {
  static std::shared_ptr<const FallbackLogger> slot;
  return slot;
}

// Set while a subscriber is installed, so that the common case of none costs no lock.
std::atomic<bool> g_has_subscriber{false};
// The fallback logger's most verbose level plus one, or 0 when there is none: a statement
// that no one records costs a load of this and of the flag above.
std::atomic<int> g_fallback_level{0};

bool fallback_admits(Level level) {
  const int max = g_fallback_level.load(std::memory_order_acquire);
  // With a maximum of Debug, a Trace event fails this test while Debug, Info and Error pass.
  return max != 0 && static_cast<int>(level) + 1 >= max;
}

std::shared_ptr<const FallbackLogger> fallback() {
  std::lock_guard lock(subscriber_mutex());
  return fallback_slot();
}

// Returns a shared copy so that the call happens outside the lock. A subscriber may then log or be
// replaced during a call without a deadlock or a dangling function.
std::shared_ptr<const Subscriber> subscriber() {
  std::lock_guard lock(subscriber_mutex());
  return subscriber_slot();
}

bool subscriber_wants(Level level, std::string_view target) {
  if (!g_has_subscriber.load(std::memory_order_acquire)) return false;
  std::shared_ptr<const Filter> filter;
  {
    std::lock_guard lock(subscriber_mutex());
    filter = filter_slot();
  }
  // With no filter installed, the subscriber wants everything.
  return !filter || (*filter)(level, target);
}

// The entered spans of this thread: the current one and the stack of frames.
thread_local std::shared_ptr<detail::SpanState> t_current;
// Points into storage owned by the code that entered, so a frame must keep its address until it is
// popped.
thread_local detail::Frame* t_top = nullptr;

// Walks from the innermost span to the root and reverses the names, so the result reads outermost
// first, as in {"outer", "inner"}.
std::vector<std::string> scope_of(const detail::SpanState* span) {
  std::vector<std::string> names;
  for (; span != nullptr; span = span->parent.get()) names.push_back(span->name);
  return {names.rbegin(), names.rend()};
}

// Records of spans go to the subscriber only.
void emit_span(const detail::SpanState& span, std::string_view what, Fields fields = {}) {
  // The filter is not asked again here: a span admitted at creation reports its later steps too.
  auto current = subscriber();
  if (!current) return;
  fields.insert(fields.begin(), {"span", std::string(what)});
  Event event{span.level, span.target, span.name, std::move(fields)};
  // Starts at the parent, so a span is not listed inside itself.
  event.spans = scope_of(span.parent.get());
  try {
    (*current)(event);
  } catch (...) {
    // A failing subscriber has no effect on the code that logs.
  }
}

void leave(detail::Frame& frame) {
  // Marked first, so that pop_frame does not leave the same frame a second time.
  frame.left = true;
  frame.span->entered.fetch_sub(1, std::memory_order_acq_rel);
  t_current = std::move(frame.previous);
  emit_span(*frame.span, "exit");
}

}  // namespace

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Trace:
      return "TRACE";
    case Level::Debug:
      return "DEBUG";
    case Level::Info:
      return "INFO";
    case Level::Warn:
      return "WARN";
    case Level::Error:
      return "ERROR";
  }
  return "?";
}

Subscriber set_subscriber(Subscriber subscriber) {
  // The new object is built before the lock is taken. An empty function removes the subscriber,
  // and the former one is returned so that callers can restore it.
  auto next = subscriber ? std::make_shared<const Subscriber>(std::move(subscriber)) : nullptr;
  std::lock_guard lock(subscriber_mutex());
  g_has_subscriber.store(next != nullptr, std::memory_order_release);
  auto previous = std::exchange(subscriber_slot(), std::move(next));
  return previous ? *previous : Subscriber{};
}

Filter set_filter(Filter filter) {
  auto next = filter ? std::make_shared<const Filter>(std::move(filter)) : nullptr;
  std::lock_guard lock(subscriber_mutex());
  auto previous = std::exchange(filter_slot(), std::move(next));
  return previous ? *previous : Filter{};
}

std::shared_ptr<const FallbackLogger> set_fallback_logger(
    std::shared_ptr<const FallbackLogger> logger) {
  std::lock_guard lock(subscriber_mutex());
  // Changed under the same lock as the slot, so that level and logger are replaced together for
  // other writers.
  g_fallback_level.store(logger ? static_cast<int>(logger->max_level) + 1 : 0,
                         std::memory_order_release);
  return std::exchange(fallback_slot(), std::move(logger));
}

bool enabled(Level level, std::string_view target) {
  // An installed subscriber decides alone; the fallback is not asked even if the filter refuses.
  if (g_has_subscriber.load(std::memory_order_acquire)) return subscriber_wants(level, target);
  if (!fallback_admits(level)) return false;
  auto logger = fallback();
  if (!logger) return false;
  try {
    return !logger->enabled || logger->enabled(level, target);
  } catch (...) {
    return false;
  }
}

void emit(Event event, std::source_location where) {
  if (event.line == 0) {
    event.file = where.file_name();
    event.line = where.line();
  }
  if (g_has_subscriber.load(std::memory_order_acquire)) {
    auto current = subscriber();
    // The subscriber may have been removed since the flag was read. The event is then dropped, not
    // passed to the fallback.
    if (!current) return;
    event.spans = scope_of(t_current.get());
    try {
      (*current)(event);
    } catch (...) {
      // A failing subscriber has no effect on the code that logs.
    }
    return;
  }
  if (!fallback_admits(event.level)) return;
  auto logger = fallback();
  if (!logger || !logger->log) return;
  try {
    // Asked here too, because emit can be called without a prior enabled().
    if (logger->enabled && !logger->enabled(event.level, event.target)) return;
    std::string text = event.message;
    for (const auto& [name, value] : event.fields) {
      // Message "b" with field k=v gives "b k=v"; an empty message leaves no leading space.
      if (!text.empty()) text += ' ';
      text += name;
      text += '=';
      text += value;
    }
    logger->log(FallbackRecord{event.level, event.target, event.target, std::move(event.file),
                               event.line, std::move(text)});
  } catch (...) {
    // A failing logger has no effect on the code that logs.
  }
}

Span::Span(Level level, std::string_view target, std::string_view name, Fields fields) {
  // An unwanted span keeps a null state, which turns entering and closing it into no-ops.
  if (!subscriber_wants(level, target)) return;
  state_ = std::make_shared<detail::SpanState>();
  state_->level = level;
  state_->target = target;
  state_->name = name;
  state_->parent = t_current;
  emit_span(*state_, "new", std::move(fields));
}

Span& Span::operator=(Span&& other) noexcept {
  if (this != &other) {
    // The span held so far reports its close before it is replaced. The self-assignment check
    // keeps a span from closing itself.
    close();
    state_ = std::move(other.state_);
  }
  return *this;
}

void Span::close() {
  // The exchange empties the handle first, so a second close reports nothing.
  if (auto state = std::exchange(state_, nullptr)) emit_span(*state, "close");
}

Span::Entered::Entered(std::shared_ptr<detail::SpanState> state)
    : frame_(detail::push_frame(state, storage_)) {}

Span::Entered::~Entered() { detail::pop_frame(frame_); }

std::string current_span_name() { return t_current ? t_current->name : std::string(); }

namespace detail {

void leave_finished() {
  for (Frame* f = t_top; f != nullptr; f = f->below) {
    // The frame stays linked after leaving, because its storage is still in use until its own
    // pop_frame.
    if (!f->left && f->span->finished.load(std::memory_order_acquire)) leave(*f);
  }
}

Frame* push_frame(const std::shared_ptr<SpanState>& span, Frame& storage) {
  leave_finished();
  // A null result tells pop_frame to do nothing. It covers unrecorded and finished spans, and
  // below a span this thread has already entered.
  if (!span || span->finished.load(std::memory_order_acquire)) return nullptr;
  for (Frame* f = t_top; f != nullptr; f = f->below) {
    if (!f->left && f->span == span) return nullptr;
  }
  storage.span = span;
  // The previous span is saved before t_current changes, since leave restores it from here.
  storage.previous = t_current;
  storage.below = t_top;
  storage.left = false;
  t_top = &storage;
  t_current = span;
  span->entered.fetch_add(1, std::memory_order_acq_rel);
  emit_span(*span, "enter");
  return &storage;
}

void pop_frame(Frame* frame) {
  if (frame == nullptr) return;
  if (!frame->left) leave(*frame);
  // Frames live on the stack of the code that runs entered, so they end in reverse order.
  t_top = frame->below;
  frame->span.reset();
}

}  // namespace detail

struct CaptureEvents::State {
  mutable std::mutex mutex;
  std::vector<Event> events;
};

CaptureEvents::CaptureEvents() : state_(std::make_shared<State>()) {
  // The function shares the state instead of pointing to this object, so a call still running on
  // another thread keeps a valid buffer.
  previous_ = set_subscriber([state = state_](const Event& e) {
    std::lock_guard lock(state->mutex);
    state->events.push_back(e);
  });
}

// Puts back the subscriber found at construction, so captures must end in reverse order.
CaptureEvents::~CaptureEvents() { set_subscriber(std::move(previous_)); }

std::vector<Event> CaptureEvents::events() const {
  std::lock_guard lock(state_->mutex);
  return state_->events;
}

}  // namespace tazu_vorlin_types::tracing
