// Where telemetry events go. A `TelemetryEmitter` takes each event and handles it on its own:
// the caller learns nothing of success, and no telemetry failure reaches the code that counted
// something. The desktop builds one emitter and hands it to the features that report events
// (the web API's context, the tray); code that knows no emitter (the sign-in token refresh)
// reports through `send_event`, which reaches the one installed process-wide at start-up.
// Tests hand the features a `testing::RecordingEmitter` instead.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <memory>

#include "jov_telemetry_core/event.hpp"

namespace jov_telemetry_core {

class TelemetryEmitter {
 public:
  virtual ~TelemetryEmitter() = default;
  // Handles one event; may run on any thread and completes when the emitter is done with it.
  virtual boost::asio::awaitable<void> send(Event event) = 0;
};

// Installs the process-wide emitter (`EMITTER`), once. A second installation is a
// programming error that stops the process with "The global telemetry emitter can only be
// initialized once"; the first emitter stays.
void init_global_telemetry_emitter(std::shared_ptr<TelemetryEmitter> emitter);

// Hands the event to the process-wide emitter and waits until it is done: true. Without an
// installed emitter the event is dropped at once, without a trace: false.
boost::asio::awaitable<bool> send_event(Event event);

// An emitter that forwards every event to `send_event`: the road of code that holds no
// emitter of its own.
std::shared_ptr<TelemetryEmitter> installed_emitter();

}  // namespace jov_telemetry_core
