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

// Set while a subscriber is installed, so that the common case of none costs no lock.
std::atomic<bool> g_has_subscriber{false};

}  // namespace

Subscriber set_subscriber(Subscriber subscriber) {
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

bool enabled(Level level, std::string_view target) {
  if (!g_has_subscriber.load(std::memory_order_acquire)) return false;
  std::shared_ptr<const Filter> filter;
  {
    std::lock_guard lock(subscriber_mutex());
    filter = filter_slot();
  }
  return !filter || (*filter)(level, target);
}

void emit(Event event) {
  if (!g_has_subscriber.load(std::memory_order_acquire)) return;
  std::shared_ptr<const Subscriber> current;
  {
    std::lock_guard lock(subscriber_mutex());
    current = subscriber_slot();
  }
  if (current) (*current)(event);
}

Span::Span(Level level, std::string_view target, std::string_view name,
           std::vector<std::pair<std::string, std::string>> fields)
    : level_(level) {
  if (!enabled(level, target)) return;
  open_ = true;
  target_ = target;
  name_ = name;
  fields.insert(fields.begin(), {"span", "new"});
  emit({level_, target_, name_, std::move(fields)});
}

Span::Span(Span&& other) noexcept
    : open_(std::exchange(other.open_, false)),
      level_(other.level_),
      target_(std::move(other.target_)),
      name_(std::move(other.name_)) {}

void Span::close() {
  if (!std::exchange(open_, false)) return;
  emit({level_, std::move(target_), std::move(name_), {{"span", "close"}}});
}

struct CaptureEvents::State {
  mutable std::mutex mutex;
  std::vector<Event> events;
};

CaptureEvents::CaptureEvents() : state_(std::make_shared<State>()) {
  previous_ = set_subscriber([state = state_](const Event& e) {
    std::lock_guard lock(state->mutex);
    state->events.push_back(e);
  });
}

CaptureEvents::~CaptureEvents() { set_subscriber(std::move(previous_)); }

std::vector<Event> CaptureEvents::events() const {
  std::lock_guard lock(state_->mutex);
  return state_->events;
}

}  // namespace tazu_vorlin_types::tracing
