// The web API's request handling: one page request in, one answer out to the window that
// asked, under a 60-second limit.
//
// `api_request` is what the UI routine's request tasks run for every (window, decoded
// request) pair. It answers by posting to that window the `Emit` command with
// `ProtoMessageReceived` and the base64 text of the `ServerOriginatedMessage`; the "api"
// scheme handler calls `handle` and puts the answer's bytes into the HTTP response instead.
//
// Host operations (window placement, terminal sessions, subscriptions, sign-out) are the
// `EventHandler`'s; requests the application can answer from its own state (integrations,
// files, settings, local state, history, platform facts) are handled beside it. Which
// handler answers which request kind is the dispatch table's (request_table.hpp). A page
// runs programs only inside a terminal session, through the session's wrapper, never in
// the application.
#pragma once

#include <base_error/result.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "jov_desktop/proxy.hpp"
#include "jov_desktop/webview/notification.hpp"
#include "jov_desktop_api/error.hpp"
#include "jov_desktop_api/handler.hpp"
#include "jov_desktop_api/kv.hpp"
#include "jov_install/error.hpp"
#include "jov_integrations/error.hpp"
#include "jov_os_shim/context.hpp"
#include "jov_telemetry_core/emitter.hpp"
#include "platform_async/clock.hpp"
#include "platform_async/close_signal.hpp"

namespace jov_auth {
class SignIn;
}

namespace jov_remote_ipc {
class JovtermState;
}
namespace jov_desktop {
class InterceptState;
}

namespace jov_desktop::request {

class RequestTable;
namespace jov = jov_proto::proto::jov;
using jov_desktop_api::Error;
using jov_desktop_api::handler::Answer;
using jov_desktop_api::handler::Request;
using jov_desktop_api::handler::Response;
// An answer member, none for `success` true, or the error.
using Result = base_error::Result<std::optional<Answer>, Error>;

// The browser sign-in between its start request and its finish request. At most one is
// pending: a new start abandons the one before, as a cancel request does.
class PkceSignIns {
 public:
  // What became of one sign-in: nothing yet, success, or the text the page receives.
  using Outcome = std::optional<base_error::Result<void, std::string>>;

  struct SignIn {
    std::string id;
    // Fired by a cancel request or a newer start.
    platform_async::CloseSender cancel;
    // Fired once `outcome` is set.
    platform_async::CloseSender done;
    std::mutex mutex;
    Outcome outcome;
  };

  // The process's own, for the windows' requests.
  static std::shared_ptr<PkceSignIns> global();

  // Registers a new sign-in under `id`, abandoning the pending one.
  std::shared_ptr<SignIn> begin(std::string id);
  // The sign-in with `id`, while it is the pending one.
  std::shared_ptr<SignIn> find(const std::string& id) const;
  // Forgets `sign_in` if it is still the pending one.
  void forget(const std::shared_ptr<SignIn>& sign_in);
  // Abandons the pending sign-in, if any.
  void cancel();

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<SignIn> pending_;
};

// The product's removal as the onboarding's uninstall runs it: the installer's uninstall of
// every component, which ends by signalling every running desktop process, this one included.
[[nodiscard]] jov_install::Result<void> uninstall_product(const jov_os_shim::Context& ctx);

// What one request may reach.
struct ApiContext {
  webview::window_id::WindowId window_id;
  std::shared_ptr<jov_remote_ipc::JovtermState> jovterm_state;
  std::shared_ptr<InterceptState> intercept_state;
  std::shared_ptr<webview::notification::WebviewNotificationsState> notifications_state;
  std::shared_ptr<jov_desktop_api::kv::DashKVStore> dash_kv_store;
  EventLoopProxy proxy;
  jov_os_shim::Context ctx = jov_os_shim::Context::real();
  std::shared_ptr<PkceSignIns> pkce_sign_ins = PkceSignIns::global();
  // The dispatch table the composition root built; none: the web API's own handlers.
  std::shared_ptr<const RequestTable> requests{};
  // Where the handlers report telemetry events: the composition root's emitter (by default
  // the one installed process-wide).
  std::shared_ptr<jov_telemetry_core::TelemetryEmitter> telemetry =
      jov_telemetry_core::installed_emitter();
  // The sign-in the composition root made.
  std::shared_ptr<jov_auth::SignIn> sign_in{};
  // What the onboarding's uninstall runs (none: `uninstall_product`); tests hand in their own.
  std::function<jov_install::Result<void>(const jov_os_shim::Context& ctx)> uninstall{};
};

// The host operations of the web API, for the window of one request.
class EventHandler {
 public:
  explicit EventHandler(ApiContext context) : c_(std::move(context)) {}

  boost::asio::awaitable<Result> notification(std::optional<std::int64_t> message_id,
                                              const jov::NotificationRequest& request);
  boost::asio::awaitable<Result> insert_text(const jov::InsertTextRequest& request);
  boost::asio::awaitable<Result> aggregate_session_metric_action(
      const jov::AggregateSessionMetricActionRequest& request);
  boost::asio::awaitable<Result> position_window(const jov::PositionWindowRequest& request);
  boost::asio::awaitable<Result> window_focus(const jov::WindowFocusRequest& request);
  boost::asio::awaitable<Result> drag_window(const jov::DragWindowRequest& request);
  boost::asio::awaitable<Result> onboarding(const jov::OnboardingRequest& request);
  boost::asio::awaitable<Result> run_process(const jov::RunProcessRequest& request);
  boost::asio::awaitable<Result> update_application_properties(
      const jov::UpdateApplicationPropertiesRequest& request);
  // After a sign-in: the tray shows the signed-in icon and menu.
  boost::asio::awaitable<void> user_logged_in_callback();
  boost::asio::awaitable<Result> user_logout();

  const ApiContext& context() const { return c_; }

 private:
  bool post(event::Event event) const;
  ApiContext c_;
};

// The answer to one decoded request (or its decode error), under `limit` of `clock`'s time
// (tests hand in a platform_async::ManualClock).
boost::asio::awaitable<Response> handle(
    ApiContext context, base_error::Result<Request, Error> request,
    std::shared_ptr<platform_async::Clock> clock = platform_async::Clock::real(),
    std::chrono::nanoseconds limit = jov_desktop_api::handler::kRequestLimit);

// Handles one request and posts its answer to the requesting window; never fails back.
boost::asio::awaitable<void> api_request(
    ApiContext context, base_error::Result<Request, Error> request,
    std::shared_ptr<platform_async::Clock> clock = platform_async::Clock::real());
boost::asio::awaitable<void> api_request(
    webview::window_id::WindowId window_id, base_error::Result<Request, Error> request,
    std::shared_ptr<jov_remote_ipc::JovtermState> jovterm_state,
    std::shared_ptr<InterceptState> intercept_state,
    std::shared_ptr<webview::notification::WebviewNotificationsState> notifications,
    std::shared_ptr<jov_desktop_api::kv::DashKVStore> dash_kv_store, EventLoopProxy proxy,
    std::shared_ptr<const RequestTable> requests, std::shared_ptr<jov_auth::SignIn> sign_in);

}  // namespace jov_desktop::request

namespace jov_desktop_api::requests::install {
// The integration requests (install, uninstall, status of each component); `ctx` gives the
// environment and the folder the desktop entry is read from.
boost::asio::awaitable<jov_proto::proto::jov::InstallResponse> install(
    jov_proto::proto::jov::InstallRequest request, jov_os_shim::Context ctx);
// Success gives `result` RESULT_OK, an integration error RESULT_ERROR with its display text.
jov_proto::proto::jov::InstallResponse integration_result(
    const jov_integrations::Result<void>& result);
}  // namespace jov_desktop_api::requests::install
