#include "jov_telemetry/telemetry.hpp"

#include "jov_log/log.hpp"

namespace jov_telemetry {

namespace core = jov_telemetry_core;

boost::asio::awaitable<void> DispatchingTelemetryEmitter::send(core::Event event) {
  JOV_LOG_DEBUG("jov_telemetry", "Telemetry is not sent yet: event dropped", jov_log::field("event", core::debug(event)));
  co_return;
}

boost::asio::awaitable<void> finish_telemetry() { co_return; }

boost::asio::awaitable<void> send_user_logged_in(Emitter emitter) {
  auto event = core::Event::create(core::event_type::UserLoggedIn{});
  co_await emitter->send(std::move(event));
}

boost::asio::awaitable<void> send_did_select_profile(Emitter emitter,
                                                     core::YelmProfileSwitchIntent source,
                                                     std::string orvaneyelm_profile_region, core::TelemetryResult result,
                                                     std::optional<std::string> sso_region,
                                                     std::optional<std::int64_t> profile_count) {
  auto event = core::Event::create(core::event_type::DidSelectProfile{
      source, std::move(orvaneyelm_profile_region), result, std::move(sso_region), profile_count});
  co_await emitter->send(std::move(event));
}

boost::asio::awaitable<void> send_menu_bar_actioned(Emitter emitter, std::optional<std::string> menu_bar_item) {
  auto event = core::Event::create(core::event_type::MenuBarActioned{std::move(menu_bar_item)});
  co_await emitter->send(std::move(event));
}

}  // namespace jov_telemetry
