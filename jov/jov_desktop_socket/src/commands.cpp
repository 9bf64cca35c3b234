// The desktop socket's commands.

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "jov_auth/sign_in.hpp"
#include "jov_desktop/local_ipc.hpp"
#include "jov_desktop/platform/access.hpp"
#include "jov_desktop/request.hpp"
#include "jov_install/update.hpp"
#include "jov_log/log.hpp"
#include "jov_log/logging.hpp"
#include "jov_settings/state.hpp"
#include "jov_util/manifest.hpp"
#include "jov_util/open.hpp"
#include "platform_async/blocking_pool.hpp"
#include "platform_utf8/utf8.hpp"

namespace jov_desktop::local_ipc {

namespace {

namespace local = jov_proto::proto::local;
namespace jov = jov_proto::proto::jov;
using Command = local::command::Command;
using Response = local::command_response::Response;
using event::WindowEvent;
using webview::window_id::AUTOCOMPLETE_ID;
using webview::window_id::DASHBOARD_ID;
namespace we = event::window_event;

// The unhandled-command message in handle_command is logged under this target, and the other
// messages in this file under the commands target below, so a log filter can tell the two apart.
constexpr std::string_view kLocalIpcTarget = "jov_desktop::local_ipc";
constexpr std::string_view kCommandsTarget = "jov_desktop::local_ipc::commands";

// The debug mode the command-line tool toggles; starts off.
struct DebugModeCell {
  // Guards value: each connection is its own task, so two commands may reach the cell at once.
  std::mutex mutex;
  bool value = false;
};
// The function-local static is built once, on first use, and lives as long as the process. The
// mode therefore outlasts the connection that set it and is shared by all later ones.
DebugModeCell& debug_mode_cell() {
  static DebugModeCell cell;
  return cell;
}

// Wraps the events, in the given order, into one event. A single post then carries the whole
// group, so a failed post drops all of it and never leaves half of it queued.
WindowEvent batch(std::vector<WindowEvent> events) {
  return WindowEvent{we::Batch{std::move(events)}};
}

// Posts; a failure is logged with the event's debug form and otherwise ignored.
void post_or_log(const EventLoopProxy& proxy, event::Event e) {
  // The event is moved into the proxy, but a failed send hands it back inside the error, which is
  // how the log line below can still describe it.
  if (auto sent = proxy.send_event(std::move(e)); !sent) {
    JOV_LOG_ERROR(
        kCommandsTarget, "",
        jov_log::Field{"err", "EventLoopClosed(" + event::debug_string(sent.error().event) + ")"});
  }
}

// Sign-out is awaited and the stored profile removed before any event is posted, so the dashboard
// reload requested afterwards cannot overtake either step. Both references must outlive the
// suspension; handle_command provides that by awaiting this call while it holds the inputs.
boost::asio::awaitable<LocalResponse> logout(const EventLoopProxy& proxy,
                                             jov_auth::SignIn& sign_in) {
  // Both deletions at once; what they report does not change the answer.
  (void)co_await sign_in.sign_out();
  (void)jov_settings::state::remove_value("api.lanternscribe.profile");
  post_or_log(proxy, event::to_window(DASHBOARD_ID,
                                      batch({WindowEvent{we::Reload{}}, WindowEvent{we::Show{}}})));
  // The flag is false here and true in login, the only difference between the tray events of the
  // two commands.
  post_or_log(proxy, event::Event{event::ReloadTray{false}});
  co_return LocalResponse::success();
}

// Performs no sign-in itself: it only posts the dashboard's new size, a reload and a show, then
// the tray reload. Success means the steps were attempted, since post_or_log swallows a failed
// post.
LocalResponse login(const EventLoopProxy& proxy) {
  we::UpdateWindowGeometry geometry;
  geometry.size = event::LogicalSize{960, 720};
  post_or_log(proxy, event::to_window(DASHBOARD_ID,
                                      batch({WindowEvent{std::move(geometry)},
                                             WindowEvent{we::Reload{}}, WindowEvent{we::Show{}}})));
  post_or_log(proxy, event::Event{event::ReloadTray{true}});
  return LocalResponse::success();
}

// When the exit event is posted, this returns normally and the receive loop goes on to send the
// reply. When the post fails, the process ends here and the client gets no reply.
LocalResponse quit(const EventLoopProxy& proxy) {
  if (!proxy.send_event(event::exit_with(0))) {
    // Nothing will end the process once the loop is gone.
    std::fflush(nullptr);
    // _Exit runs no atexit handlers or static destructors and need not flush stdio buffers, hence
    // the fflush just before it.
    std::_Exit(0);
  }
  return LocalResponse::success();
}

// The updater blocks (download, unpacking, the swap), so it runs on the blocking pool.
boost::asio::awaitable<LocalResponse> update(const LocalIpcContext& context) {
  // The closure takes its own copy of the context, because it runs on another thread and must not
  // depend on the caller's reference.
  auto job = platform_async::spawn_blocking([ctx = context.ctx] {
    auto on_update = [](jov_install::StatusReceiver) {
      JOV_LOG_DEBUG(kCommandsTarget, "Updating from proto");
    };
    return jov_install::update(ctx, on_update, jov_install::UpdateOptions{});
  });
  auto joining = job.join();
  auto joined = co_await std::move(joining);
  // There are two layers of failure: the outer result says whether the job could be joined, the
  // inner one what the updater returned. The outer must be checked first, as the inner exists only
  // when it holds a value. Both give the same message prefix.
  if (!joined) co_return LocalResponse::error("Failed to update: " + joined.error().to_string());
  if (!*joined) co_return LocalResponse::error("Failed to update: " + joined->error().display());
  co_return LocalResponse::success();
}

}  // namespace

std::string bundle_path_text(const std::optional<std::filesystem::path>& bundle) {
  if (!bundle || !platform_utf8::is_valid(bundle->native())) return {};
  return bundle->native();
}

namespace {

// The session fields are filled only inside the callback, so they keep their message defaults if
// it is not run. The callback copies text and context into the reply, which then holds no
// reference to the session.
LocalResponse diagnostics(const LocalIpcInputs& inputs) {
  local::DiagnosticsResponse d;
  d.path_to_bundle = bundle_path_text(platform::get_bundle_path());
  d.accessibility = platform::is_process_trusted() ? "true" : "false";
  d.autocomplete_active = true;
  inputs.jovterm_state->with_most_recent([&](jov_remote_ipc::JovtermSession& s) {
    d.edit_buffer_string = s.edit_buffer.text;
    d.edit_buffer_cursor = s.edit_buffer.cursor;
    d.shell_context = s.context;
    // Only Locked counts as enabled; any other mode is reported as false. The global flag below
    // follows the same rule.
    d.intercept_enabled = s.intercept == jov_remote_ipc::InterceptMode::Locked;
    d.intercept_global_enabled = s.intercept_global == jov_remote_ipc::InterceptMode::Locked;
  });
  return LocalResponse{LocalResponse::Message{Response(Response::Diagnostics{std::move(d)})}};
}

// Results of the posts are dropped, and every branch ends in the success reply, including the two
// that only write a log line.
LocalResponse open_ui_element(const local::OpenUiElementCommand& command,
                              const EventLoopProxy& proxy) {
  switch (command.element) {
    case local::UI_ELEMENT_SETTINGS:
      (void)proxy.send_event(event::to_window(
          DASHBOARD_ID,
          batch({WindowEvent{we::NavigateRelative{"/preferences"}}, WindowEvent{we::Show{}}})));
      break;
    case local::UI_ELEMENT_MISSION_CONTROL: {
      std::vector<WindowEvent> events;
      // The route is optional. With one, the batch is navigate then show; without one it is show
      // alone, and the dashboard stays on its current page.
      if (command.route) events.push_back(WindowEvent{we::NavigateRelative{*command.route}});
      events.push_back(WindowEvent{we::Show{}});
      (void)proxy.send_event(event::to_window(DASHBOARD_ID, batch(std::move(events))));
      break;
    }
    case local::UI_ELEMENT_INPUT_METHOD_PROMPT:
      JOV_LOG_ERROR(kCommandsTarget, "Opening input method prompt is unimplemented");
      break;
    // Also catches element numbers this switch does not know, so an unfamiliar value is logged and
    // still answered with success.
    default:
      JOV_LOG_ERROR(kCommandsTarget, "Opening menu bar is unimplemented");
      break;
  }
  return LocalResponse::success();
}

// An explicit value wins over a toggle, and with neither the current mode is simply posted again.
// From the initial false, a toggle stores and posts true; a following command with set_debug_mode
// false and toggle_debug_mode true stores and posts false.
LocalResponse debug(const local::DebugModeCommand& command, const EventLoopProxy& proxy) {
  bool value = false;
  {
    auto& cell = debug_mode_cell();
    std::lock_guard lock(cell.mutex);
    if (command.set_debug_mode) {
      cell.value = *command.set_debug_mode;
    } else if (command.toggle_debug_mode.value_or(false)) {
      cell.value = !cell.value;
    }
    // Copied out under the lock so that the post below runs after the lock is released.
    value = cell.value;
  }
  (void)proxy.send_event(event::to_window(AUTOCOMPLETE_ID, WindowEvent{we::DebugMode{value}}));
  return LocalResponse::success();
}

LocalResponse open_browser(const local::OpenBrowserCommand& command) {
  // The opener runs detached; a failure to start it, or its failing exit later, is logged.
  const auto failed = [](const jov_util::open::Error& error) {
    JOV_LOG_ERROR(kCommandsTarget, "Error opening browser", jov_log::Field{"err", error.display()});
  };
  // An immediate failure comes back as the result and a later one through the callback, so both
  // paths end in the same log line. The lambda captures nothing, so a call after this function has
  // returned needs none of its locals.
  if (auto opened = jov_util::open::open_url(command.url, failed); !opened) failed(opened.error());
  return LocalResponse::success();
}

LocalResponse log_level(const local::LogLevelCommand& command) {
  // A successful change yields the previous level, which goes into the reply so that the caller
  // can put it back later.
  auto old = jov_log::set_log_level(command.level);
  if (!old) return LocalResponse::error("Error setting log level: " + old.error().display());
  local::LogLevelResponse response;
  response.old_level = std::move(*old);
  return LocalResponse{LocalResponse::Message{Response(Response::LogLevel{std::move(response)})}};
}

// Only the dashboard value selects the dashboard; every other number, known or not, opens the
// tools of the autocomplete window.
LocalResponse devtools(const local::DevtoolsCommand& command, const EventLoopProxy& proxy) {
  const auto& window = command.window == local::devtools_command::WINDOW_DEVTOOLS_DASHBOARD
                           ? DASHBOARD_ID
                           : AUTOCOMPLETE_ID;
  (void)proxy.send_event(event::to_window(window, WindowEvent{we::Devtools{}}));
  return LocalResponse::success();
}

LocalResponse bundle_metadata(const LocalIpcContext& context) {
  auto json = jov_util::manifest::bundle_metadata_json(context.ctx);
  if (!json)
    return LocalResponse::error("Failed to get the bundled metadata: " + json.error().debug());
  local::BundleMetadataResponse response;
  response.json = std::move(*json);
  return LocalResponse{
      LocalResponse::Message{Response(Response::BundleMetadata{std::move(response)})}};
}

}  // namespace

std::string dump_state(std::int32_t type, const jov_remote_ipc::JovtermState& sessions,
                       const webview::notification::WebviewNotificationsState& notifications) {
  switch (type) {
    case local::dump_state_command::TYPE_DUMP_STATE_WEB_NOTIFICATIONS:
      return notifications.to_json();
    case local::dump_state_command::TYPE_DUMP_STATE_PLATFORM:
      return "{}";
    // Type 0 and any unlisted number, such as 7, give the session dump, so an unknown type is
    // never an error.
    default:
      return sessions.to_json();
  }
}

// Takes the context by value so that the coroutine frame owns it across the suspension and can
// move it into the install request. The result of that request is discarded.
boost::asio::awaitable<LocalResponse> prompt_for_accessibility_permission(LocalIpcContext context) {
  jov::InstallRequest request;
  request.component = jov::INSTALL_COMPONENT_ACCESSIBILITY;
  request.action = jov::INSTALL_ACTION_INSTALL;
  (void)co_await jov_desktop_api::requests::install::install(request, std::move(context.ctx));
  co_return LocalResponse::success();
}

LocalResponse commands::connect_to_ibus(const platform::PlatformState&, EventLoopProxy) {
  return LocalResponse::error("Connecting to IBus is only supported on Linux");
}

// Tests the alternatives one by one and runs the first match. The command is taken by value, so
// kind and the pointers into it stay valid across each co_await; inputs is only a reference and
// must outlive the returned awaitable.
boost::asio::awaitable<LocalResponse> handle_command(Command command,
                                                     const LocalIpcInputs& inputs) {
  const EventLoopProxy& proxy = inputs.proxy;
  auto& kind = command.value;
  if (std::holds_alternative<Command::Logout>(kind)) {
    auto response = co_await logout(proxy, *inputs.sign_in);
    co_return response;
  }
  if (std::holds_alternative<Command::Quit>(kind)) co_return quit(proxy);
  if (std::holds_alternative<Command::Update>(kind)) {
    auto response = co_await update(inputs.context);
    co_return response;
  }
  if (std::holds_alternative<Command::Diagnostics>(kind)) co_return diagnostics(inputs);
  if (auto* c = std::get_if<Command::OpenUiElement>(&kind))
    co_return open_ui_element(c->value, proxy);
  if (auto* c = std::get_if<Command::DebugMode>(&kind)) co_return debug(c->value, proxy);
  if (std::holds_alternative<Command::PromptAccessibility>(kind)) {
    auto response = co_await prompt_for_accessibility_permission(inputs.context);
    co_return response;
  }
  if (auto* c = std::get_if<Command::OpenBrowser>(&kind)) co_return open_browser(c->value);
  if (auto* c = std::get_if<Command::LogLevel>(&kind)) co_return log_level(c->value);
  if (auto* c = std::get_if<Command::DumpState>(&kind)) {
    local::DumpStateResponse response;
    response.json = dump_state(c->value.type, *inputs.jovterm_state, *inputs.notifications_state);
    co_return LocalResponse{
        LocalResponse::Message{Response(Response::DumpState{std::move(response)})}};
  }
  if (auto* c = std::get_if<Command::Devtools>(&kind)) co_return devtools(c->value, proxy);
  if (std::holds_alternative<Command::Login>(kind)) co_return login(proxy);
  if (std::holds_alternative<Command::ConnectToIbus>(kind))
    co_return commands::connect_to_ibus(inputs.platform_state, proxy);
  if (std::holds_alternative<Command::BundleMetadata>(kind))
    co_return bundle_metadata(inputs.context);

  // The check comes first so that the command is not rendered to text when debug logging is off.
  // Any kind without a branch above lands here and gets the error reply below.
  if (jov_log::enabled(jov_log::Level::Debug, kLocalIpcTarget)) {
    // The command group's content, e.g. Restart(RestartCommand).
    JOV_LOG_DEBUG(kLocalIpcTarget, "Unhandled command",
                  jov_log::Field{"command", jov_proto::debug_string(command)});
  }
  co_return LocalResponse::error("Unknown command");
}

}  // namespace jov_desktop::local_ipc
