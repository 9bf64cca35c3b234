// The UI routine: the last step of start-up. Starts every long-lived task in a fixed order,
// builds the tray icon and the menu bar, queues the post-initialisation platform event and
// gives the main thread to the event loop.
#include <base_error/result.hpp>
#include <boost/asio/this_coro.hpp>
#include <cstdio>
#include <cstdlib>

#include "jov_auth/sign_in.hpp"
#include "jov_desktop/file_watcher.hpp"
#include "jov_desktop/listeners.hpp"
#include "jov_desktop/remote_ipc.hpp"
#include "jov_desktop/request.hpp"
#include "jov_desktop/tray.hpp"
#include "jov_desktop/webview/event_loop.hpp"
#include "jov_desktop/webview/local_ipc_server.hpp"
#include "jov_desktop/webview/manager.hpp"
#include "jov_desktop/webview/menu.hpp"
#include "jov_desktop/webview/tray_icon.hpp"
#include "jov_log/log.hpp"
#include "jov_remote_ipc/remote.hpp"
#include "jov_settings/settings.hpp"
#include "jov_util/directories.hpp"
#include "platform_async/runtime.hpp"

namespace jov_desktop::webview {

namespace {

namespace asio = boost::asio;
namespace pw = platform_windowing;
using jov_desktop_api::Error;
using jov_desktop_api::handler::Request;
constexpr std::string_view kRunTarget = "jov_desktop::webview";

// Ends the process with status 1 for failures start-up cannot continue from. std::exit does not
// unwind the stack, so locals of the calling function are not destroyed.
[[noreturn]] void stop(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  std::exit(1);
}

using Decoded = base_error::Result<Request, Error>;
using OrderedItem = std::pair<window_id::WindowId, Decoded>;

// What a request handler needs apart from the window id and the event loop proxy. It is copied
// into the coroutines that use it; the shared pointers make those copies refer to the same
// underlying state.
struct ApiStates {
  std::shared_ptr<jov_remote_ipc::JovtermState> jovterm;
  std::shared_ptr<InterceptState> intercept;
  std::shared_ptr<notification::WebviewNotificationsState> notifications;
  std::shared_ptr<jov_desktop_api::kv::DashKVStore> dash_kv;
  std::shared_ptr<const request::RequestTable> requests;
  std::shared_ptr<jov_telemetry_core::TelemetryEmitter> telemetry;
  // The system the windows were built on: the requests over the page's channel reach the
  // same files and environment as those on the "api" scheme.
  jov_os_shim::Context ctx;
  std::shared_ptr<jov_auth::SignIn> sign_in;
};

// Builds a fresh context for one request. The states are taken by reference and copied, so the
// caller can go on using them for the next request.
request::ApiContext api_context(window_id::WindowId id, const ApiStates& states,
                                EventLoopProxy proxy) {
  request::ApiContext context{
      std::move(id),  states.jovterm,   states.intercept, states.notifications,
      states.dash_kv, std::move(proxy), states.ctx};
  context.requests = states.requests;
  context.telemetry = states.telemetry;
  context.sign_in = states.sign_in;
  return context;
}

// Handles one request independently of the others. The parameters are taken by value because the
// coroutine outlives the loop iteration that spawned it, and references into that iteration would
// dangle.
asio::awaitable<void> request_task(window_id::WindowId id, Decoded request, ApiStates states,
                                   EventLoopProxy proxy) {
  auto context = api_context(std::move(id), states, std::move(proxy));
  co_await request::api_request(std::move(context), std::move(request));
}

// Window-position and window-focus requests, one at a time in arrival order.
asio::awaitable<void> ordered_request_loop(EventLoopProxy proxy,
                                           platform_async::Receiver<OrderedItem> rx,
                                           ApiStates states) {
  while (auto item = co_await rx.recv()) {
    auto context = api_context(std::move(item->first), states, proxy);
    // Awaited rather than spawned: the next item is not taken until this request has finished,
    // which is what keeps the order.
    co_await request::api_request(std::move(context), std::move(item->second));
  }
}

// Decodes the pages' messages and sorts them into two paths. Ordered requests go to the single
// lane above, and the rest each get a task of their own, so a slow file read, say, does not delay
// a later request.
asio::awaitable<void> request_intake_loop(
    EventLoopProxy proxy, platform_async::Receiver<std::pair<window_id::WindowId, std::string>> rx,
    platform_async::Sender<OrderedItem> ordered, ApiStates states) {
  auto executor = co_await asio::this_coro::executor;
  while (auto item = co_await rx.recv()) {
    Decoded decoded = jov_desktop_api::handler::request_from_b64(item->second);
    // The decode result is tested first because is_ordered needs a decoded request. A message that
    // failed to decode takes the spawned path, where api_request receives the error.
    if (decoded && jov_desktop_api::handler::is_ordered(*decoded)) {
      (void)ordered.send(OrderedItem{std::move(item->first), std::move(decoded)});
      continue;
    }
    // Requests spawned here may run and finish in a different order from their arrival.
    platform_async::spawn(platform_async::spread(executor),
                          request_task(std::move(item->first), std::move(decoded), states, proxy));
  }
}

}  // namespace

// Creates the tray icon with a picture and menu that match the sign-in state. It blocks the
// calling thread until that state is known, so the runtime must be able to make progress without
// this thread.
base_error::Result<std::unique_ptr<pw::Tray>, pw::Error> build_tray(
    platform_async::Runtime& runtime, pw::Backend& backend, jov_auth::SignIn& sign_in) {
  auto logged_in = runtime.block_on(sign_in.is_logged_in());
  // A failed check counts as signed out: an error gives false, and both the icon and the menu are
  // then the signed-out ones.
  const bool is_logged_in = logged_in.has_value() && *logged_in;
  pw::TrayAttributes attributes;
  attributes.icon = tray::get_icon(is_logged_in);
  attributes.icon_is_template = true;
  attributes.menu = tray::get_context_menu(is_logged_in);
  attributes.menu_on_left_click = true;
  return backend.create_tray(std::move(attributes));
}

// Runs on the thread that will own the event loop and returns the loop's exit status. The tasks
// are spawned before the loop starts and reach it through proxies, so what they send is queued for
// it. The event loop, platform state and sign-in pointers are dereferenced unchecked and must be
// set.
int WebviewManager::run(platform_async::Runtime& runtime) {
  auto& loop = *event_loop_;
  pw::Backend& backend = loop.backend();
  const auto& platform_state = *platform_state_;

  // 1. The platform layer hears first, before any task exists.
  platform_state.handle(platform::PlatformBoundEvent{platform::platform_bound::Initialize{}},
                        backend, window::visibility(windows_by_id_), notifications_state_);

  // 2. The desktop socket.
  {
    auto path = jov_util::directories::desktop_socket_path();
    if (!path) {
      // Not fatal: start-up goes on without the desktop socket, unlike the remote socket path
      // below, whose failure ends the process.
      JOV_LOG_ERROR(kRunTarget,
                    "Unable to start local ipc: " + jov_os_shim::error_chain(path.error()));
    } else {
      // The lambda captures nothing and takes its data as parameters. Parameters are kept in the
      // coroutine's frame, whereas captures would live in the lambda object, which is gone once
      // this block ends.
      auto task = [](std::filesystem::path path, EventLoopProxy proxy,
                     platform::PlatformState platform_state,
                     std::shared_ptr<jov_remote_ipc::JovtermState> jovterm,
                     std::shared_ptr<notification::WebviewNotificationsState> notifications,
                     std::shared_ptr<jov_auth::SignIn> sign_in) -> asio::awaitable<void> {
        // Completes when set-up fails or accepting is aborted; otherwise it stays suspended here
        // while the socket is served.
        auto result = co_await start_local_ipc(std::move(path), std::move(proxy),
                                               std::move(platform_state), std::move(jovterm),
                                               std::move(notifications), std::move(sign_in));
        if (!result) JOV_LOG_ERROR(kRunTarget, "Unable to start local ipc: " + result.error().text);
      };
      runtime.spawn(task(*path, loop.create_proxy(), platform_state, jovterm_state_,
                         notifications_state_, sign_in_));
    }
  }

  // 3. The remote hook server.
  auto remote_path = jov_util::directories::local_remote_socket_path();
  if (!remote_path)
    stop("Failed to get the remote socket path: " + jov_os_shim::error_chain(remote_path.error()));
  {
    // A socket that cannot be served (an unsafe folder, another live process serving it) is
    // logged: nothing else would tell.
    auto task =
        [](std::filesystem::path path, std::shared_ptr<jov_remote_ipc::JovtermState> jovterm,
           std::shared_ptr<jov_remote_ipc::RemoteHookHandler> hook) -> asio::awaitable<void> {
      // The path is passed without a move because the error log below still names it.
      auto result =
          co_await jov_remote_ipc::start_remote_ipc(path, std::move(jovterm), std::move(hook));
      if (!result) {
        JOV_LOG_ERROR(kRunTarget, "Failed to start the remote hook server",
                      jov_log::Field{"err", jov_os_shim::error_chain(result.error())},
                      jov_log::debug_field("path", path.native()));
      }
    };
    runtime.spawn(task(*remote_path, jovterm_state_,
                       remote_ipc::make_remote_hook(notifications_state_, loop.create_proxy())));
  }

  // 4-6. The web-API intake and its ordered lane.
  auto [api_sender, api_receiver] =
      platform_async::unbounded_channel<std::pair<window_id::WindowId, std::string>>();
  // The intake task holds the sending end and the ordered loop the receiving end. The sending end
  // of the first channel goes to the main loop's handler, so a page's message travels from the
  // handler to the intake and from there to a task or the ordered lane.
  auto [ordered_sender, ordered_receiver] = platform_async::unbounded_channel<OrderedItem>();
  // Falls back to the real system when the manager was built without a context of its own.
  ApiStates states{jovterm_state_,
                   intercept_state_,
                   notifications_state_,
                   dash_kv_store_,
                   requests_,
                   telemetry_,
                   context_.value_or(jov_os_shim::Context::real()),
                   sign_in_};
  runtime.spawn(ordered_request_loop(loop.create_proxy(), std::move(ordered_receiver), states));
  runtime.spawn(request_intake_loop(loop.create_proxy(), std::move(api_receiver),
                                    std::move(ordered_sender), states));

  // 7-9. Watchers and listeners.
  file_watcher::setup_listeners(runtime.executor(), notifications_state_, loop.create_proxy());
  // Shares the sign-in object that the tray and the web API use, so they work from the same state.
  auth_watcher::spawn_auth_watcher(runtime.executor(), sign_in_);
  init_webview_notification_listeners(runtime.executor(), loop.create_proxy());

  // 10-12. The tray icon.
  bool tray_visible = !jov_settings::settings::get_bool_or("app.hideMenubarIcon", false);
  auto tray = build_tray(runtime, backend, *sign_in_);
  if (!tray) stop("Failed to create the tray icon: " + tray.error().text);
  // With "app.hideMenubarIcon" set to true the tray is still created and then hidden, so the loop
  // state holds a tray in both cases. Failing to change the visibility is logged and start-up
  // continues.
  if (auto r = (*tray)->set_visible(tray_visible); !r) {
    JOV_LOG_ERROR(kRunTarget, "Failed to set tray visible", jov_log::field("err", r.error()));
  }

  // 13. The menu bar, for the life of the process.
  backend.set_menu_bar(menu::menu_bar());

  // 14. Queued now, handled among the loop's first events.
  if (!loop.create_proxy().send_event(event::Event{
          platform::PlatformBoundEvent{platform::platform_bound::InitializePostRun{}}})) {
    stop("Failed to send post init event");
  }

  // 15. The loop, until something asks the process to end.
  MainLoopHandler handler(
      LoopState{loop.create_proxy(), std::move(*tray), windows_by_id_, windows_by_native_id_,
                jovterm_state_, platform_state, notifications_state_, std::move(api_sender),
                runtime.executor()},
      backend);
  // The handler is captured by reference, which holds because it lives in this frame until
  // loop.run returns. It also keeps the tray and the intake's sender alive for as long as the loop
  // runs.
  return loop.run([&handler](pw::LoopEvent<event::Event> e, pw::ControlFlow& flow) {
    handler(std::move(e), flow);
  });
}

}  // namespace jov_desktop::webview
