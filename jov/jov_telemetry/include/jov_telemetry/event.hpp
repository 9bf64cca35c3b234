// The application event: a telemetry event ready to leave the process, its creation time
// always present and its start URL settled from the signed-in user's token when the event
// carried none. The named senders build core events created now and the desktop's emitter
// completes them here, so this is the one way in.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <string>

#include "jov_telemetry_core/event.hpp"

namespace jov_auth {
class SignIn;
}

namespace jov_telemetry::event {

class AppTelemetryEvent {
 public:
  // An event of kind `ty`: first the stored token is looked up (its start URL, none when there
  // is no token, it has none, or the lookup fails; the failure is dropped without a log),
  // then the creation time is read. Named `new_` as `new` is a C++ keyword. `sign_in` null:
  // the process's installed sign-in.
  static boost::asio::awaitable<AppTelemetryEvent> new_(
      jov_telemetry_core::EventType ty, std::shared_ptr<jov_auth::SignIn> sign_in = nullptr);
  // Completes `event`: its own start URL, else the stored token's (none when there is no
  // token, it has none, or reading it fails; the failure is dropped); its own creation time,
  // else the time once the token has been looked up. `sign_in` null: the process's installed
  // sign-in.
  static boost::asio::awaitable<AppTelemetryEvent> from_event(
      jov_telemetry_core::Event event, std::shared_ptr<jov_auth::SignIn> sign_in = nullptr);

  const jov_telemetry_core::Event& event() const { return event_; }
  jov_telemetry_core::Event into_event() && { return std::move(event_); }

  bool operator==(const AppTelemetryEvent&) const = default;

 private:
  explicit AppTelemetryEvent(jov_telemetry_core::Event event) : event_(std::move(event)) {}
  jov_telemetry_core::Event event_;
};

// AppTelemetryEvent(Event { ... })
std::string debug(const AppTelemetryEvent& event);

}  // namespace jov_telemetry::event
