// The dispatch route: an event handed to the terminal session that started the process
// (`VUDEVUDI_SESSION_ID`), as the JSON blob of one telemetry request on the session's socket,
// instead of being sent from here. The process-wide mode is Off from start to exit and the
// product never changes it, so every event takes the direct route; the test switch below
// turns it On.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>

#include "jov_telemetry/event.hpp"

namespace jov_telemetry::dispatch {

enum class DispatchMode { Off, On };

DispatchMode dispatch_mode();

// The terminal session id, read from the environment on the first call only (absent when
// unset or not UTF-8).
const std::optional<std::string>& yelm_term_session_id();

// True when the event went to the terminal session. With the mode Off it returns false at
// once, without reading the environment. Every failure on the way is logged at ERROR and
// gives false; no time limit of its own.
boost::asio::awaitable<bool> dispatch(const event::AppTelemetryEvent& event);

namespace testing {
// Switches the process-wide mode (tests of the dispatch route only).
void set_dispatch_mode(DispatchMode mode);
}  // namespace testing

}  // namespace jov_telemetry::dispatch
