#include "jov_telemetry_core/emitter.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace jov_telemetry_core {

namespace {

// Set once and never cleared: readers take no lock. The installed emitter lives as long as
// the process (the slot's static keeps it reachable).
struct Slot {
  std::atomic<bool> claimed{false};
  std::atomic<TelemetryEmitter*> emitter{nullptr};
  std::shared_ptr<TelemetryEmitter> owner;
};

Slot& EMITTER() {
  static Slot slot;
  return slot;
}

class InstalledEmitter final : public TelemetryEmitter {
 public:
  boost::asio::awaitable<void> send(Event event) override { co_await send_event(std::move(event)); }
};

}  // namespace

void init_global_telemetry_emitter(std::shared_ptr<TelemetryEmitter> emitter) {
  auto& slot = EMITTER();
  if (slot.claimed.exchange(true)) {
    std::fprintf(stderr, "The global telemetry emitter can only be initialized once\n");
    std::abort();
  }
  slot.owner = std::move(emitter);
  slot.emitter.store(slot.owner.get(), std::memory_order_release);
}

boost::asio::awaitable<bool> send_event(Event event) {
  auto* emitter = EMITTER().emitter.load(std::memory_order_acquire);
  if (emitter == nullptr) co_return false;
  co_await emitter->send(std::move(event));
  co_return true;
}

std::shared_ptr<TelemetryEmitter> installed_emitter() {
  static const auto forwarder = std::make_shared<InstalledEmitter>();
  return forwarder;
}

}  // namespace jov_telemetry_core
