// The emitter tests hand to the features in place of the desktop's: it keeps every event it
// is given, in order, and sends nothing.
#pragma once

#include <mutex>
#include <vector>

#include "jov_telemetry_core/emitter.hpp"

namespace jov_telemetry_core::testing {

class RecordingEmitter final : public TelemetryEmitter {
 public:
  boost::asio::awaitable<void> send(Event event) override {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
    co_return;
  }

  std::vector<Event> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }

  // The JSON tags of the events since the last take ("userLoggedIn", ...), in order; forgets
  // them.
  std::vector<std::string> take_tags() {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& e : events_) out.emplace_back(tag(e.ty));
    events_.clear();
    return out;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Event> events_;
};

}  // namespace jov_telemetry_core::testing
