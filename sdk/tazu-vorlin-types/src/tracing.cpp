#include "tazu_vorlin_types/tracing.hpp"

#include <memory>
#include <mutex>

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

}  // namespace

Subscriber set_subscriber(Subscriber subscriber) {
  auto next = subscriber ? std::make_shared<const Subscriber>(std::move(subscriber)) : nullptr;
  std::lock_guard lock(subscriber_mutex());
  auto previous = std::exchange(subscriber_slot(), std::move(next));
  return previous ? *previous : Subscriber{};
}

void emit(Event event) {
  std::shared_ptr<const Subscriber> current;
  {
    std::lock_guard lock(subscriber_mutex());
    current = subscriber_slot();
  }
  if (current) (*current)(event);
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
