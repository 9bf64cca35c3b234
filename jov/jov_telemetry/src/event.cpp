#include "jov_telemetry/event.hpp"

#include "jov_auth/sign_in.hpp"

namespace jov_telemetry::event {

namespace {

namespace core = jov_telemetry_core;

boost::asio::awaitable<std::optional<std::string>> token_start_url(
    std::shared_ptr<jov_auth::SignIn> sign_in) {
  if (!sign_in) sign_in = jov_auth::installed_sign_in();
  auto loading = sign_in->keystone_id_token();
  auto token = co_await std::move(loading);
  if (!token || !*token) co_return std::nullopt;
  co_return std::move((*token)->start_url);
}

}  // namespace

boost::asio::awaitable<AppTelemetryEvent> AppTelemetryEvent::new_(
    core::EventType ty, std::shared_ptr<jov_auth::SignIn> sign_in) {
  auto completing =
      from_event(core::Event{std::nullopt, std::nullopt, std::move(ty)}, std::move(sign_in));
  co_return co_await std::move(completing);
}

boost::asio::awaitable<AppTelemetryEvent> AppTelemetryEvent::from_event(
    core::Event event, std::shared_ptr<jov_auth::SignIn> sign_in) {
  if (!event.credential_start_url) {
    auto reading = token_start_url(std::move(sign_in));
    auto start_url = co_await std::move(reading);
    event.credential_start_url = std::move(start_url);
  }
  if (!event.created_time) event.created_time = core::Event::Clock::now();
  co_return AppTelemetryEvent(std::move(event));
}

std::string debug(const AppTelemetryEvent& event) {
  return "AppTelemetryEvent(" + core::debug(event.event()) + ")";
}

}  // namespace jov_telemetry::event
