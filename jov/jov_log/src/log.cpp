/*
 * Carries each log event from the calling thread to active captures and installed outputs. `log`
 * builds an `Event`, and `dispatch` adds the time and the thread's open spans, records it in
 * matching captures, then formats it and pushes the line to the writers. A process-wide
 * `Dispatcher` holds the shared state; span stacks are kept per thread. Outputs can be installed
 * once, and later filter changes go through the shared slot together with `filter_changed`.
 * Captures work whether or not outputs exist.
 */
#include "jov_log/log.hpp"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "debug_render/debug_render.hpp"
#include "internal.hpp"
#include "jov_log/logging.hpp"
#include "jov_log/testing.hpp"

namespace jov_log {

// A value outside the named levels leaves the switch and gives empty text.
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
  return "";
}

std::string_view level_filter_name(LevelFilter filter) {
  switch (filter) {
    case LevelFilter::Trace:
      return "trace";
    case LevelFilter::Debug:
      return "debug";
    case LevelFilter::Info:
      return "info";
    case LevelFilter::Warn:
      return "warn";
    case LevelFilter::Error:
      return "error";
    case LevelFilter::Off:
      return "off";
  }
  return "";
}

// Accepts a name in any ASCII case or a digit from 0 (off) to 5 (trace). Blanks are not removed
// here, so `Directive::parse` trims before calling.
std::optional<LevelFilter> parse_level_filter(std::string_view text) {
  std::string lower;
  for (char c : text) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  if (lower == "trace" || lower == "5") return LevelFilter::Trace;
  if (lower == "debug" || lower == "4") return LevelFilter::Debug;
  if (lower == "info" || lower == "3") return LevelFilter::Info;
  if (lower == "warn" || lower == "2") return LevelFilter::Warn;
  if (lower == "error" || lower == "1") return LevelFilter::Error;
  if (lower == "off" || lower == "0") return LevelFilter::Off;
  return std::nullopt;
}

// When a name occurs twice, the first field wins.
std::optional<std::string> Event::field(std::string_view name) const {
  for (const auto& f : fields) {
    if (f.name == name) return f.value;
  }
  return std::nullopt;
}

namespace {

// Open spans of this thread, outermost first. A new thread starts with none, so spans don't follow
// work handed to another thread.
thread_local std::vector<SpanRecord> t_spans;

struct Dispatcher {
  // Outputs installed by start_logging.
  std::atomic<bool> installed{false};
  // Holds a `LevelFilter` as an int. It is a cheap bound that spares most refused events the load
  // of the filter and the walk over its directives.
  std::atomic<int> outputs_max_level{static_cast<int>(LevelFilter::Off)};
  // `slot` and `writers` are set once, before `installed` becomes true, and are not reassigned
  // afterwards. That is why `outputs_enabled` and `dispatch` read them without `install_mutex`.
  std::shared_ptr<FilterSlot> slot;
  // Weak, so this list doesn't keep a writer alive once its owner lets go.
  std::vector<std::weak_ptr<Writer>> writers;
  std::mutex install_mutex;

  // Captures of tests.
  std::atomic<int> capture_count{0};
  std::mutex captures_mutex;
  // Raw pointers to states owned by the captures; each is removed under `captures_mutex` before
  // its capture releases it.
  std::vector<testing::Capture::State*> captures;
};

Dispatcher& dispatcher() {
  // Never destroyed: events may still be logged while static objects are torn down.
  static Dispatcher* instance = new Dispatcher();
  return *instance;
}

}  // namespace

struct testing::Capture::State {
  explicit State(Filter f) : filter(std::move(f)) {}
  Filter filter;
  mutable std::mutex mutex;
  std::vector<Event> events;
};

namespace detail {

// A second call returns false and leaves the first installation untouched.
bool install_outputs(std::shared_ptr<FilterSlot> slot, std::vector<std::weak_ptr<Writer>> writers) {
  Dispatcher& d = dispatcher();
  std::lock_guard lock(d.install_mutex);
  if (d.installed.load()) return false;
  d.slot = std::move(slot);
  d.writers = std::move(writers);
  // The level bound has to be in place before `installed` is set, or early events would be
  // measured against Off and lost.
  filter_changed(*d.slot->filter.load());
  // Pairs with the acquire load in `outputs_enabled`: a thread that sees true also sees the slot
  // and the writers.
  d.installed.store(true, std::memory_order_release);
  return true;
}

// Owning pointers are collected under the lock, but `stop` runs after it is released, because
// stopping may wait for a slow output. The owning pointers keep the writers alive meanwhile.
void stop_installed_writers() {
  Dispatcher& d = dispatcher();
  std::vector<std::shared_ptr<Writer>> alive;
  {
    std::lock_guard lock(d.install_mutex);
    for (auto& weak : d.writers) {
      if (auto writer = weak.lock()) alive.push_back(std::move(writer));
    }
  }
  for (auto& writer : alive) writer->stop();
}

void filter_changed(const Filter& filter) {
  dispatcher().outputs_max_level.store(static_cast<int>(filter.max_level()));
}

}  // namespace detail

// Checks run from cheapest to dearest. `slot` may be read only after `installed` was seen as true,
// since it is null before that.
static bool outputs_enabled(Dispatcher& d, Level level, std::string_view target,
                            const std::vector<SpanRecord>& spans) {
  if (!d.installed.load(std::memory_order_acquire)) return false;
  if (!admits(static_cast<LevelFilter>(d.outputs_max_level.load(std::memory_order_relaxed)),
              level)) {
    return false;
  }
  auto filter = d.slot->filter.load();
  return filter && filter->enabled(level, target, spans);
}

bool enabled(Level level, std::string_view target) {
  Dispatcher& d = dispatcher();
  // One active capture makes the answer true for all events, whatever its own filter says;
  // `dispatch` applies the exact filters later.
  if (d.capture_count.load(std::memory_order_relaxed) > 0) return true;
  return outputs_enabled(d, level, target, t_spans);
}

// An event that arrives with a time or spans of its own keeps them; otherwise they are filled in
// here, on the logging thread.
void dispatch(Event event) {
  Dispatcher& d = dispatcher();
  if (event.time == std::chrono::system_clock::time_point{}) {
    event.time = std::chrono::system_clock::now();
  }
  if (event.spans.empty()) event.spans = t_spans;

  if (d.capture_count.load(std::memory_order_relaxed) > 0) {
    std::lock_guard lock(d.captures_mutex);
    // Holding `captures_mutex` for the whole loop keeps a capture on another thread from being
    // destroyed while its state is in use.
    for (auto* capture : d.captures) {
      if (!capture->filter.enabled(event.level, event.target, event.spans)) continue;
      std::lock_guard capture_lock(capture->mutex);
      capture->events.push_back(event);
    }
  }

  // Checked again because `enabled` may have said yes for the sake of a capture alone.
  if (!outputs_enabled(d, event.level, event.target, event.spans)) return;
  std::string line = format_line(event);
  line += '\n';
  for (const auto& weak : d.writers) {
    // A writer that is already released is passed over, so logging after the guard is gone does
    // nothing here.
    if (auto writer = weak.lock()) writer->push(line);
  }
}

void log(Level level, std::string_view target, std::string_view message,
         std::vector<Field> fields) {
  Event event;
  event.level = level;
  event.target = std::string(target);
  event.message = std::string(message);
  event.fields = std::move(fields);
  dispatch(std::move(event));
}

// Spans must end on the thread that opened them and in reverse order, because the destructor
// removes the last entry without checking whose it is.
Span::Span(std::string name, std::vector<Field> fields) {
  t_spans.push_back(SpanRecord{std::move(name), std::move(fields)});
}

Span::~Span() { t_spans.pop_back(); }

namespace testing {

Capture::Capture() : Capture("trace") {}

// The Trace fallback makes text without a valid directive record everything. The state is
// registered last, fully built, since other threads may write to it as soon as the lock is
// released.
Capture::Capture(std::string_view directives)
    : state_(std::make_shared<State>(Filter::parse(directives, LevelFilter::Trace))) {
  Dispatcher& d = dispatcher();
  std::lock_guard lock(d.captures_mutex);
  d.captures.push_back(state_.get());
  d.capture_count.fetch_add(1);
}

Capture::~Capture() {
  Dispatcher& d = dispatcher();
  std::lock_guard lock(d.captures_mutex);
  d.captures.erase(std::find(d.captures.begin(), d.captures.end(), state_.get()));
  d.capture_count.fetch_sub(1);
}

// Returns a copy, so other threads may go on logging while the caller reads it.
std::vector<Event> Capture::events() const {
  std::lock_guard lock(state_->mutex);
  return state_->events;
}

std::vector<Event> Capture::take() {
  std::lock_guard lock(state_->mutex);
  // Reading and emptying happen under one lock, so no event is lost or returned twice between
  // them.
  return std::exchange(state_->events, {});
}

void Capture::clear() {
  std::lock_guard lock(state_->mutex);
  state_->events.clear();
}

std::vector<Event> Capture::find(std::string_view text, std::optional<Level> level) const {
  std::vector<Event> found;
  std::lock_guard lock(state_->mutex);
  for (const auto& event : state_->events) {
    if (level && event.level != *level) continue;
    if (event.message.find(text) == std::string::npos) continue;
    found.push_back(event);
  }
  return found;
}

}  // namespace testing
std::string debug_number(double value, bool single) {
  // With `single` the value is narrowed first, so that the float overload renders it instead of
  // the double one.
  return single ? debug_render::to_debug(static_cast<float>(value)) : debug_render::to_debug(value);
}

}  // namespace jov_log
