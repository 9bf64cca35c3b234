// One web-API request from decode result to answer: dispatch to the operation, the time
// limit, and the answer to the requesting window.
#include <base_error/result.hpp>

#include "handlers.hpp"
#include "jov_desktop/intercept_state.hpp"
#include "jov_desktop/request.hpp"
#include "jov_desktop/request_table.hpp"
#include "jov_log/log.hpp"
#include "jov_proto/message.hpp"
#include "platform_async/race.hpp"
#include "platform_async/sleep.hpp"

namespace jov_desktop::request {

namespace {

namespace asio = boost::asio;
using Submessage = jov::client_originated_message::Submessage;
constexpr std::string_view kApiRequestTarget = "jov_desktop::request";

// One host operation of the request's window.
template <class P>
asio::awaitable<Result> host(ApiContext context,
                             asio::awaitable<Result> (EventHandler::*method)(const P&),
                             const P& payload) {
  EventHandler handler(std::move(context));
  co_return co_await (handler.*method)(payload);
}
asio::awaitable<Result> host(ApiContext context,
                             asio::awaitable<Result> (EventHandler::*method)()) {
  EventHandler handler(std::move(context));
  co_return co_await (handler.*method)();
}

template <class A, class P>
Registered add_host(RequestTable& table,
                    asio::awaitable<Result> (EventHandler::*method)(const P&)) {
  return table.on<A>(kOwner, [method](ApiContext c, const P& payload, const Request&) {
    return host(std::move(c), method, payload);
  });
}
template <class A>
Registered add_host(RequestTable& table, asio::awaitable<Result> (EventHandler::*method)()) {
  return table.on<A>(kOwner, [method](ApiContext c, const auto&, const Request&) {
    return host(std::move(c), method);
  });
}

asio::awaitable<Result> notification(ApiContext context, std::optional<std::int64_t> id,
                                     const jov::NotificationRequest& request) {
  EventHandler handler(std::move(context));
  co_return co_await handler.notification(id, request);
}

asio::awaitable<Result> install(ApiContext context, const jov::InstallRequest& request) {
  auto response =
      co_await jov_desktop_api::requests::install::install(request, std::move(context.ctx));
  co_return Answer(Answer::InstallResponse{std::move(response)});
}

}  // namespace

Registered register_handlers(RequestTable& table) {
  using S = Submessage;
  const Registered added[] = {
      table.on<S::NotificationRequest>(
          kOwner, [](ApiContext c, const jov::NotificationRequest& m,
                     const Request& r) { return notification(std::move(c), r.id, m); }),
      add_host<S::InsertTextRequest>(table, &EventHandler::insert_text),
      add_host<S::AggregateSessionMetricActionRequest>(
          table, &EventHandler::aggregate_session_metric_action),
      add_host<S::PositionWindowRequest>(table, &EventHandler::position_window),
      add_host<S::WindowFocusRequest>(table, &EventHandler::window_focus),
      add_host<S::DragWindowRequest>(table, &EventHandler::drag_window),
      add_host<S::OnboardingRequest>(table, &EventHandler::onboarding),
      add_host<S::RunProcessRequest>(table, &EventHandler::run_process),
      add_host<S::UpdateApplicationPropertiesRequest>(table,
                                                      &EventHandler::update_application_properties),
      add_host<S::UserLogoutRequest>(table, &EventHandler::user_logout),
      table.on<S::InstallRequest>(kOwner, [](ApiContext c, const jov::InstallRequest& m,
                                             const Request&) { return install(std::move(c), m); }),
      handlers::register_files(table),
      handlers::register_store(table),
      handlers::register_application(table),
  };
  for (const auto& a : added) {
    if (!a) return a;
  }
  return {};
}

std::shared_ptr<const RequestTable> default_requests() {
  static const std::shared_ptr<const RequestTable> table = [] {
    constexpr Registrar kRegistrars[] = {&register_handlers};
    return *build_table(kRegistrars);
  }();
  return table;
}

asio::awaitable<Response> handle(ApiContext context, base_error::Result<Request, Error> request,
                                 std::shared_ptr<platform_async::Clock> clock,
                                 std::chrono::nanoseconds limit) {
  if (!request) {
    JOV_LOG_WARN(kApiRequestTarget, "Failed to decode web API request",
                 jov_log::field("window_id", context.window_id.display()),
                 jov_log::field("err", request.error().display()));
    co_return jov_desktop_api::handler::response(std::nullopt, std::unexpected(request.error()));
  }
  auto id = request->id;
  JOV_LOG_DEBUG(
      kApiRequestTarget, "Web API request",
      jov_log::field("window_id", context.window_id.display()),
      jov_log::field("id", id ? std::to_string(*id) : std::string("none")),
      jov_log::field("request", std::string(jov_desktop_api::handler::request_name(*request))));
  // The renderings are made only for the lines that are kept.
  if (jov_log::enabled(jov_log::Level::Debug, kApiRequestTarget)) {
    JOV_LOG_DEBUG(kApiRequestTarget, "Received request",
                  jov_log::field("window_id", context.window_id.display()),
                  jov_log::Field{"request", jov_proto::debug_string(*request)});
  }
  if (!request->submessage && jov_log::enabled(jov_log::Level::Warn, kApiRequestTarget)) {
    JOV_LOG_WARN(kApiRequestTarget, "Missing submessage: " + jov_proto::debug_string(*request));
  }
  // Named first: g++ 12 destroys temporaries inside a co_await expression twice.
  auto table = context.requests ? context.requests : default_requests();
  auto operation = table->dispatch(std::move(context), std::move(*request));
  auto deadline = platform_async::sleep_for(std::move(clock), limit);
  auto raced = co_await platform_async::race(std::move(operation), std::move(deadline));
  if (raced.index() == 1) {
    JOV_LOG_WARN(kApiRequestTarget, "Request timed out",
                 jov_log::field("id", id ? std::to_string(*id) : "none"));
    co_return jov_desktop_api::handler::response(id, std::unexpected(Error::timeout()));
  }
  co_return jov_desktop_api::handler::response(id, std::get<0>(raced));
}

asio::awaitable<void> api_request(ApiContext context, base_error::Result<Request, Error> request,
                                  std::shared_ptr<platform_async::Clock> clock) {
  auto window_id = context.window_id;
  auto proxy = context.proxy;
  auto pending = handle(std::move(context), std::move(request), std::move(clock));
  Response answer = co_await std::move(pending);
  event::WindowEvent emit{
      event::window_event::Emit{event::EmitEventName::ProtoMessageReceived,
                                jov_desktop_api::handler::response_to_b64(answer)}};
  if (!proxy.send_event(event::to_window(window_id, std::move(emit)))) {
    JOV_LOG_DEBUG(kApiRequestTarget, "Web API answer dropped: the event loop has ended");
  }
}

asio::awaitable<void> api_request(
    webview::window_id::WindowId window_id, base_error::Result<Request, Error> request,
    std::shared_ptr<jov_remote_ipc::JovtermState> jovterm_state,
    std::shared_ptr<InterceptState> intercept_state,
    std::shared_ptr<webview::notification::WebviewNotificationsState> notifications,
    std::shared_ptr<jov_desktop_api::kv::DashKVStore> dash_kv_store, EventLoopProxy proxy,
    std::shared_ptr<const RequestTable> requests, std::shared_ptr<jov_auth::SignIn> sign_in) {
  ApiContext context{std::move(window_id),     std::move(jovterm_state), std::move(intercept_state),
                     std::move(notifications), std::move(dash_kv_store), std::move(proxy)};
  context.requests = std::move(requests);
  context.sign_in = std::move(sign_in);
  auto pending = api_request(std::move(context), std::move(request));
  co_await std::move(pending);
}

}  // namespace jov_desktop::request
