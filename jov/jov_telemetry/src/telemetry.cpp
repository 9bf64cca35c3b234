#include "jov_telemetry/telemetry.hpp"

#include "jov_log/log.hpp"
#include "jov_telemetry/client.hpp"
#include "jov_telemetry/dispatch.hpp"
#include "jov_telemetry/join_set.hpp"

namespace jov_telemetry {

namespace core = jov_telemetry_core;

boost::asio::awaitable<void> DispatchingTelemetryEmitter::send(core::Event event) {
  auto completing = event::AppTelemetryEvent::from_event(std::move(event), sign_in_);
  auto completed = co_await std::move(completing);
  auto handing = dispatch_or_send_event(std::move(completed));
  co_await std::move(handing);
}

boost::asio::awaitable<void> dispatch_or_send_event(event::AppTelemetryEvent event) {
  JOV_LOG_DEBUG("jov_telemetry", "Dispatching telemetry event",
                jov_log::field("event", event::debug(event)));
  auto dispatching = dispatch::dispatch(event);
  const bool handed = co_await std::move(dispatching);
  if (handed) co_return;
  JOV_LOG_DEBUG("jov_telemetry", "Dispatch failed, falling back to send_event",
                jov_log::field("event", event::debug(event)));
  auto sending = send_event(std::move(event));
  co_await std::move(sending);
}

boost::asio::awaitable<void> finish_telemetry() {
  auto finishing = JOIN_SET().finish();
  co_await std::move(finishing);
}

namespace {

// Built with the token looked up first and the creation time read after it, then sent.
boost::asio::awaitable<void> build_and_send(core::EventType ty) {
  auto building = event::AppTelemetryEvent::new_(std::move(ty));
  auto built = co_await std::move(building);
  auto handing = dispatch_or_send_event(std::move(built));
  co_await std::move(handing);
}

// An event for an emitter: no creation time yet, so that the emitter stamps it once it has
// looked the token up.
core::Event uncompleted(core::EventType ty) {
  return core::Event{std::nullopt, std::nullopt, std::move(ty)};
}

}  // namespace

boost::asio::awaitable<void> send_user_logged_in() {
  return build_and_send(core::event_type::UserLoggedIn{});
}

boost::asio::awaitable<void> send_did_select_profile(core::YelmProfileSwitchIntent source,
                                                     std::string orvaneyelm_profile_region,
                                                     core::TelemetryResult result,
                                                     std::optional<std::string> sso_region,
                                                     std::optional<std::int64_t> profile_count) {
  return build_and_send(core::event_type::DidSelectProfile{
      source, std::move(orvaneyelm_profile_region), result, std::move(sso_region), profile_count});
}

namespace detail {
boost::asio::awaitable<void> send_menu_bar_actioned_text(std::optional<std::string> menu_bar_item) {
  return build_and_send(core::event_type::MenuBarActioned{std::move(menu_bar_item)});
}
}  // namespace detail

boost::asio::awaitable<void> send_user_logged_in(Emitter emitter) {
  auto event = uncompleted(core::event_type::UserLoggedIn{});
  co_await emitter->send(std::move(event));
}

boost::asio::awaitable<void> send_did_select_profile(Emitter emitter,
                                                     core::YelmProfileSwitchIntent source,
                                                     std::string orvaneyelm_profile_region,
                                                     core::TelemetryResult result,
                                                     std::optional<std::string> sso_region,
                                                     std::optional<std::int64_t> profile_count) {
  auto event = uncompleted(core::event_type::DidSelectProfile{
      source, std::move(orvaneyelm_profile_region), result, std::move(sso_region), profile_count});
  co_await emitter->send(std::move(event));
}

boost::asio::awaitable<void> send_menu_bar_actioned(Emitter emitter,
                                                    std::optional<std::string> menu_bar_item) {
  auto event = uncompleted(core::event_type::MenuBarActioned{std::move(menu_bar_item)});
  co_await emitter->send(std::move(event));
}

}  // namespace jov_telemetry
