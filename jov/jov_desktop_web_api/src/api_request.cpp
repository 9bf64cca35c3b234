// One web-API request from decode result to answer: dispatch to the operation, the time
// limit, and the answer to the requesting window.
#include "jov_desktop/request.hpp"
#include "jov_desktop/intercept_state.hpp"
#include "jov_log/log.hpp"
#include "jov_settings/state.hpp"
#include "platform_async/race.hpp"
#include "platform_async/sleep.hpp"

namespace jov_desktop::request {

namespace {

namespace asio = boost::asio;
using Submessage = jov::client_originated_message::Submessage;
constexpr std::string_view kTarget = "jov_desktop::request";

Result local_state(const jov::GetLocalStateRequest& request) {
  jov::GetLocalStateResponse out;
  if (request.key) {
    auto value = jov_settings::state::get_value(*request.key);
    if (!value) return std::unexpected(Error::custom(jov_os_shim::error_chain(value.error())));
    out.json_blob = *value ? (*value)->dump() : std::string("null");
  } else {
    auto all = jov_settings::state::all();
    if (!all) return std::unexpected(Error::custom(jov_os_shim::error_chain(all.error())));
    out.json_blob = nlohmann::json(*all).dump();
  }
  return Answer(Answer::GetLocalStateResponse{std::move(out)});
}

asio::awaitable<Result> dispatch(ApiContext context, Request request) {
  if (!request.submessage) co_return std::unexpected(Error::no_request());
  EventHandler handler(std::move(context));
  auto& r = request.submessage->value;
  if (auto* m = std::get_if<Submessage::NotificationRequest>(&r)) co_return co_await handler.notification(request.id, m->value);
  if (auto* m = std::get_if<Submessage::InsertTextRequest>(&r)) co_return co_await handler.insert_text(m->value);
  if (auto* m = std::get_if<Submessage::AggregateSessionMetricActionRequest>(&r)) {
    co_return co_await handler.aggregate_session_metric_action(m->value);
  }
  if (auto* m = std::get_if<Submessage::PositionWindowRequest>(&r)) co_return co_await handler.position_window(m->value);
  if (auto* m = std::get_if<Submessage::WindowFocusRequest>(&r)) co_return co_await handler.window_focus(m->value);
  if (auto* m = std::get_if<Submessage::DragWindowRequest>(&r)) co_return co_await handler.drag_window(m->value);
  if (auto* m = std::get_if<Submessage::OnboardingRequest>(&r)) co_return co_await handler.onboarding(m->value);
  if (auto* m = std::get_if<Submessage::RunProcessRequest>(&r)) co_return co_await handler.run_process(m->value);
  if (auto* m = std::get_if<Submessage::UpdateApplicationPropertiesRequest>(&r)) {
    co_return co_await handler.update_application_properties(m->value);
  }
  if (std::holds_alternative<Submessage::UserLogoutRequest>(r)) co_return co_await handler.user_logout();
  if (std::holds_alternative<Submessage::AuthStatusRequest>(r)) co_return co_await handler.auth_status();
  if (auto* m = std::get_if<Submessage::AuthKeystoneIdStartDeviceAuthorizationRequest>(&r)) {
    co_return co_await handler.start_device_authorization(m->value);
  }
  if (auto* m = std::get_if<Submessage::AuthKeystoneIdPollCreateTokenRequest>(&r)) {
    co_return co_await handler.poll_create_token(m->value);
  }
  if (auto* m = std::get_if<Submessage::AuthStartPkceAuthorizationRequest>(&r)) {
    co_return co_await handler.start_pkce_authorization(m->value);
  }
  if (auto* m = std::get_if<Submessage::AuthFinishPkceAuthorizationRequest>(&r)) {
    co_return co_await handler.finish_pkce_authorization(m->value);
  }
  if (std::holds_alternative<Submessage::AuthCancelPkceAuthorizationRequest>(r)) {
    co_return co_await handler.cancel_pkce_authorization();
  }
  if (auto* m = std::get_if<Submessage::InstallRequest>(&r)) {
    auto response = co_await jov_desktop_api::requests::install::install(m->value, handler.context().ctx);
    co_return Answer(Answer::InstallResponse{std::move(response)});
  }
  if (auto* m = std::get_if<Submessage::GetLocalStateRequest>(&r)) co_return local_state(m->value);
  co_return std::unexpected(Error::unsupported(std::string(jov_desktop_api::handler::request_name(request))));
}

}  // namespace

asio::awaitable<Response> handle(ApiContext context, std::expected<Request, Error> request,
                                 std::shared_ptr<platform_async::Clock> clock, std::chrono::nanoseconds limit) {
  if (!request) {
    JOV_LOG_WARN(kTarget, "Failed to decode web API request", jov_log::field("window_id", context.window_id.display()),
                  jov_log::field("err", request.error().display()));
    co_return jov_desktop_api::handler::response(std::nullopt, std::unexpected(request.error()));
  }
  auto id = request->id;
  JOV_LOG_DEBUG(kTarget, "Web API request", jov_log::field("window_id", context.window_id.display()),
                 jov_log::field("id", id ? std::to_string(*id) : std::string("none")),
                 jov_log::field("request", std::string(jov_desktop_api::handler::request_name(*request))));
  // Named first: g++ 12 destroys temporaries inside a co_await expression twice.
  auto operation = dispatch(std::move(context), std::move(*request));
  auto deadline = platform_async::sleep_for(std::move(clock), limit);
  auto raced = co_await platform_async::race(std::move(operation), std::move(deadline));
  if (raced.index() == 1) {
    JOV_LOG_WARN(kTarget, "Request timed out", jov_log::field("id", id ? std::to_string(*id) : "none"));
    co_return jov_desktop_api::handler::response(id, std::unexpected(Error::timeout()));
  }
  co_return jov_desktop_api::handler::response(id, std::get<0>(raced));
}

asio::awaitable<void> api_request(ApiContext context, std::expected<Request, Error> request,
                                  std::shared_ptr<platform_async::Clock> clock) {
  auto window_id = context.window_id;
  auto proxy = context.proxy;
  auto pending = handle(std::move(context), std::move(request), std::move(clock));
  Response answer = co_await std::move(pending);
  event::WindowEvent emit{event::window_event::Emit{event::EmitEventName::ProtoMessageReceived,
                                                    jov_desktop_api::handler::response_to_b64(answer)}};
  if (!proxy.send_event(event::to_window(window_id, std::move(emit)))) {
    JOV_LOG_DEBUG(kTarget, "Web API answer dropped: the event loop has ended");
  }
}

asio::awaitable<void> api_request(webview::window_id::WindowId window_id, std::expected<Request, Error> request,
                                  std::shared_ptr<jov_remote_ipc::JovtermState> jovterm_state,
                                  std::shared_ptr<InterceptState> intercept_state,
                                  std::shared_ptr<webview::notification::WebviewNotificationsState> notifications,
                                  std::shared_ptr<jov_desktop_api::kv::DashKVStore> dash_kv_store,
                                  EventLoopProxy proxy) {
  ApiContext context{std::move(window_id), std::move(jovterm_state), std::move(intercept_state),
                     std::move(notifications), std::move(dash_kv_store), std::move(proxy)};
  auto pending = api_request(std::move(context), std::move(request));
  co_await std::move(pending);
}

}  // namespace jov_desktop::request
