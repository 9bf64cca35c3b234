#pragma once

// Structured events of the SDK packages: a level, a target (the emitting module's path), a
// message and named fields. The SDK writes no log of its own; the application installs one
// subscriber that forwards events to its logging, and tests install a capture. Without a
// subscriber events are dropped.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tazu_vorlin_types::tracing {

enum class Level : std::uint8_t { Trace, Debug, Info, Warn, Error };

struct Event {
  Level level;
  std::string target;
  std::string message;
  std::vector<std::pair<std::string, std::string>> fields;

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

// Whether an event of this level and target would reach a subscriber. Callers check it
// before they build an event whose text costs something; with no subscriber installed it
// is one atomic load.
bool enabled(Level level, std::string_view target);

void emit(Event event);

// A named stretch of work (an attempt, a deserialization). Subscribers see it as two events
// at the span's level and target whose message is the span's name: the opening one with
// the field `span` = "new" followed by the span's own fields, and the closing one with
// `span` = "close". Nothing is built when no subscriber wants the level and target.
class Span {
 public:
  Span(Level level, std::string_view target, std::string_view name,
       std::vector<std::pair<std::string, std::string>> fields = {});
  Span(Span&& other) noexcept;
  Span& operator=(Span&&) = delete;
  ~Span() { close(); }
  // Closes the span now (once).
  void close();

 private:
  bool open_ = false;
  Level level_;
  std::string target_;
  std::string name_;
};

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
