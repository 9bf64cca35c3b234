// Telemetry as the desktop reports it: the emitter the desktop installs, the named senders its
// features call, and the wait for pending sends at exit.
//
// The features report through the emitter they were handed (the web API's context, the tray),
// never through a process-wide one of their own choosing, so a test hands them a
// `jov_telemetry_core::testing::RecordingEmitter` and reads what they reported.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <concepts>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "jov_telemetry/event.hpp"
#include "jov_telemetry_core/emitter.hpp"

namespace jov_auth {
class SignIn;
}

namespace jov_telemetry {

// The desktop's emitter: completes each event for sending (its start URL from the stored
// sign-in token of `sign_in`, null: the process's installed sign-in) and hands it to
// `dispatch_or_send_event`.
class DispatchingTelemetryEmitter final : public jov_telemetry_core::TelemetryEmitter {
 public:
  explicit DispatchingTelemetryEmitter(std::shared_ptr<jov_auth::SignIn> sign_in = nullptr)
      : sign_in_(std::move(sign_in)) {}
  boost::asio::awaitable<void> send(jov_telemetry_core::Event event) override;

 private:
  std::shared_ptr<jov_auth::SignIn> sign_in_;
};

// The one road out of the process: logs "Dispatching telemetry event" at DEBUG, tries the
// terminal session (dispatch.hpp; with the mode Off it does not), and otherwise logs
// "Dispatch failed, falling back to send_event" and sends the event through the
// process-wide telemetry client (client.hpp). Returns once the sends are spawned.
boost::asio::awaitable<void> dispatch_or_send_event(event::AppTelemetryEvent event);

// Waits until every telemetry send still running has ended (`JOIN_SET`); called once,
// before the process exits.
boost::asio::awaitable<void> finish_telemetry();

// The named senders: each builds one event of its kind with `AppTelemetryEvent::new_` (the
// token looked up, then the creation time read) and hands it to `dispatch_or_send_event`.
// None fails.
boost::asio::awaitable<void> send_user_logged_in();
boost::asio::awaitable<void> send_did_select_profile(
    jov_telemetry_core::YelmProfileSwitchIntent source, std::string orvaneyelm_profile_region,
    jov_telemetry_core::TelemetryResult result, std::optional<std::string> sso_region,
    std::optional<std::int64_t> profile_count);
// `menu_bar_item`: any value that converts into text; absent stays absent.
template <class T>
requires std::convertible_to<T, std::string> boost::asio::awaitable<void> send_menu_bar_actioned(
    std::optional<T> menu_bar_item);

// The same for the desktop's features, through the emitter they were handed (which completes
// the event: the desktop's emitter looks the token up and then stamps the creation time); the
// call keeps `emitter` alive until it is done (the tray spawns its report).
using Emitter = std::shared_ptr<jov_telemetry_core::TelemetryEmitter>;
boost::asio::awaitable<void> send_user_logged_in(Emitter emitter);
boost::asio::awaitable<void> send_did_select_profile(
    Emitter emitter, jov_telemetry_core::YelmProfileSwitchIntent source,
    std::string orvaneyelm_profile_region, jov_telemetry_core::TelemetryResult result,
    std::optional<std::string> sso_region, std::optional<std::int64_t> profile_count);
boost::asio::awaitable<void> send_menu_bar_actioned(Emitter emitter,
                                                    std::optional<std::string> menu_bar_item);

namespace detail {
boost::asio::awaitable<void> send_menu_bar_actioned_text(std::optional<std::string> menu_bar_item);
}  // namespace detail

template <class T>
requires std::convertible_to<T, std::string> boost::asio::awaitable<void> send_menu_bar_actioned(
    std::optional<T> menu_bar_item) {
  std::optional<std::string> text;
  if (menu_bar_item) text = std::string(std::move(*menu_bar_item));
  return detail::send_menu_bar_actioned_text(std::move(text));
}

}  // namespace jov_telemetry
