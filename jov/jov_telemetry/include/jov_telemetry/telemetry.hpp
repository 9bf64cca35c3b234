// Telemetry as the desktop reports it: the emitter the desktop installs, the named senders its
// features call, and the wait for pending sends at exit.
//
// The features report through the emitter they were handed (the web API's context, the tray),
// never through a process-wide one of their own choosing, so a test hands them a
// `jov_telemetry_core::testing::RecordingEmitter` and reads what they reported.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "jov_telemetry_core/emitter.hpp"

namespace jov_telemetry {

// The desktop's emitter: completes each event for sending (its start URL from the stored
// sign-in token) and sends it to the metrics service. Until the telemetry client exists it
// logs the event at DEBUG and drops it.
class DispatchingTelemetryEmitter final : public jov_telemetry_core::TelemetryEmitter {
 public:
  boost::asio::awaitable<void> send(jov_telemetry_core::Event event) override;
};

// Waits until every telemetry send still running has ended; called once, before the
// process exits.
boost::asio::awaitable<void> finish_telemetry();

// The named senders: each builds one event of its kind, created now, and hands it to
// `emitter`, which the call keeps alive until it is done (the tray spawns its report). None
// fails.
using Emitter = std::shared_ptr<jov_telemetry_core::TelemetryEmitter>;
boost::asio::awaitable<void> send_user_logged_in(Emitter emitter);
boost::asio::awaitable<void> send_did_select_profile(Emitter emitter,
                                                     jov_telemetry_core::YelmProfileSwitchIntent source,
                                                     std::string orvaneyelm_profile_region,
                                                     jov_telemetry_core::TelemetryResult result,
                                                     std::optional<std::string> sso_region,
                                                     std::optional<std::int64_t> profile_count);
boost::asio::awaitable<void> send_menu_bar_actioned(Emitter emitter, std::optional<std::string> menu_bar_item);

}  // namespace jov_telemetry
