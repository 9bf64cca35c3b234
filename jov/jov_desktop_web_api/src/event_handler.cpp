// The host operations of the web API: windows, terminal sessions and sign-out.
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <base_error/result.hpp>
#include <cctype>
#include <chrono>
#include <functional>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "handlers.hpp"
#include "jov_auth/sign_in.hpp"
#include "jov_desktop/intercept_state.hpp"
#include "jov_desktop/platform/state.hpp"
#include "jov_desktop/request.hpp"
#include "jov_install/uninstall.hpp"
#include "jov_log/log.hpp"
#include "jov_proto/message.hpp"
#include "jov_remote_ipc/jovterm.hpp"
#include "jov_settings/settings.hpp"
#include "jov_settings/state.hpp"
#include "platform_async/places.hpp"
#include "platform_process/process.hpp"
#include "platform_utf8/utf8.hpp"

namespace jov_desktop::request {

namespace {

namespace asio = boost::asio;
namespace ev = event::window_event;
using jov_remote_ipc::JovtermCommand;
constexpr std::string_view kEventHandlerTarget = "jov_desktop::request";

// The session id of a request: a UUID in its hyphenated form (either letter case).
std::optional<jov_remote_ipc::SessionId> parse_session_id(std::string_view text) {
  if (text.size() != 36) return std::nullopt;
  jov_remote_ipc::SessionId id{};
  std::size_t n = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (text[i] != '-') return std::nullopt;
      continue;
    }
    int c = std::tolower(static_cast<unsigned char>(text[i]));
    int v = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (v < 0) return std::nullopt;
    id[n / 2] = static_cast<std::uint8_t>(id[n / 2] | (n % 2 == 0 ? v << 4 : v));
    ++n;
  }
  return id;
}

// The sending end of a session's command queue, taken under the registry's lock.
base_error::Result<platform_async::Sender<JovtermCommand>, Error> session_sender(
    const std::shared_ptr<jov_remote_ipc::JovtermState>& state,
    const std::optional<std::string>& id_text, bool live_only) {
  if (!id_text) return std::unexpected(Error::custom("terminal_session_id is required"));
  auto id = parse_session_id(*id_text);
  if (!id) return std::unexpected(Error::custom("Invalid terminal_session_id: " + *id_text));
  auto sender = state->locked([&](jov_remote_ipc::InnerJovtermState& inner)
                                  -> std::optional<platform_async::Sender<JovtermCommand>> {
    auto it = inner.linked_sessions.find(*id);
    if (it == inner.linked_sessions.end() || (live_only && it->second.dead_since))
      return std::nullopt;
    return it->second.sender;
  });
  if (!sender) return std::unexpected(Error::custom("No terminal session with id " + *id_text));
  return std::move(*sender);
}

// A program run by the application itself: how long it may run when the request names no
// time, the most it may be given (so that it always ends before the request's own 60-second
// limit), and the most each of its two outputs may hold.
constexpr std::chrono::seconds kDefaultRunTime{30};
constexpr std::chrono::seconds kMaxRunTime{55};
constexpr std::size_t kMaxRunOutputBytes = 1u << 20;

// Programs run by the application itself: at most kMaxRunningPrograms at once, each holding a
// blocking-pool thread while it runs (so that a flood of them never takes the pool from the
// page's other requests), and at most kMaxWaitingPrograms more waiting their turn on the
// runtime, holding no thread; past that a request is refused at once.
constexpr std::size_t kMaxRunningPrograms = 8;
constexpr std::size_t kMaxWaitingPrograms = 64;

platform_async::Places& program_places() {
  static platform_async::Places places(kMaxRunningPrograms, kMaxWaitingPrograms);
  return places;
}

// `stop` ends the program early: asked before it starts and while it runs.
Result run_locally(const jov::RunProcessRequest& request, const std::function<bool()>& stop) {
  if (stop()) return failure("Request was abandoned before the program started");
  platform_process::Command command;
  command.program = request.executable;
  command.args = request.arguments;
  for (const auto& variable : request.env) {
    command.env[variable.key] = variable.value.value_or("");
  }
  if (request.working_directory) command.working_directory = *request.working_directory;
  std::chrono::milliseconds limit = kDefaultRunTime;
  if (request.timeout) {
    const auto asked = std::chrono::milliseconds(
        std::min<std::uint64_t>(request.timeout->secs, kMaxRunTime.count()) * 1000 +
        request.timeout->nanos / 1000000);
    limit = std::min<std::chrono::milliseconds>(asked, kMaxRunTime);
  }
  command.time_limit = limit;
  auto ran = platform_process::output(
      command, {.max_output_bytes = kMaxRunOutputBytes, .own_process_group = true},
      platform_process::Stdin::Data, stop);
  if (!ran) return failure("Failed to run process: " + ran.error().display());
  if (ran->timed_out) {
    return failure(
        fmt::format("Process timed out after {} s", std::chrono::duration<double>(limit).count()));
  }
  if (ran->stopped) return failure("Process was killed: its request was abandoned");
  if (ran->output_exceeded) {
    return failure(fmt::format("Process output exceeded {} bytes", kMaxRunOutputBytes));
  }
  jov::RunProcessResponse response;
  response.stdout_ = platform_utf8::lossy(ran->stdout_data);
  response.stderr_ = platform_utf8::lossy(ran->stderr_data);
  // A program that a signal ended reports it as a shell does: 128 plus the signal's number.
  response.exit_code = ran->exit_code ? *ran->exit_code : 128 + ran->signal.value_or(0);
  return Answer(Answer::RunProcessResponse{std::move(response)});
}

// The page's actions with the user's key bindings applied: each action keeps its default
// keys less those the user bound to any action, then gets the keys the user bound to it, in
// the order of their settings. The user's keys for one action go to its first entry only, so
// that a list naming one action many times does not copy them into every entry; both lists
// are indexed once, never walked once per entry of the other.
std::vector<jov_proto::proto::jovterm::Action> with_user_bindings(
    const std::vector<jov::Action>& page, const jov_settings::keybindings::KeyBindings& user) {
  std::unordered_set<std::string_view> bound;
  std::unordered_map<std::string_view, std::vector<const std::string*>> keys_of;
  for (const auto& b : user.bindings) {
    bound.insert(b.binding);
    keys_of[b.action].push_back(&b.binding);
  }
  std::vector<jov_proto::proto::jovterm::Action> out;
  out.reserve(page.size());
  for (const auto& entry : page) {
    jov_proto::proto::jovterm::Action action;
    action.identifier = entry.identifier.value_or("");
    for (const auto& key : entry.default_bindings) {
      if (!bound.contains(key)) action.bindings.push_back(key);
    }
    if (auto it = keys_of.find(action.identifier); it != keys_of.end()) {
      for (const auto* key : it->second) action.bindings.push_back(*key);
      keys_of.erase(it);
    }
    out.push_back(std::move(action));
  }
  return out;
}

}  // namespace

bool EventHandler::post(event::Event e) const {
  if (c_.proxy.send_event(std::move(e))) return true;
  JOV_LOG_DEBUG(kEventHandlerTarget, "Event loop has ended; event dropped");
  return false;
}

asio::awaitable<Result> EventHandler::notification(std::optional<std::int64_t> message_id,
                                                   const jov::NotificationRequest& request) {
  if (!request.type || *request.type < jov::NOTIFICATION_TYPE_ALL ||
      *request.type > jov::NOTIFICATION_TYPE_NOTIFY_ON_ACCESSIBILITY_CHANGE) {
    co_return failure(request.type ? "Unknown notification type " + std::to_string(*request.type)
                                   : std::string("Notification type is required"));
  }
  if (request.subscribe.value_or(true)) {
    co_return notifications::subscribe(c_.window_id, message_id.value_or(0), *request.type,
                                       *c_.notifications_state);
  }
  co_return notifications::unsubscribe(c_.window_id, *request.type, *c_.notifications_state);
}

asio::awaitable<Result> EventHandler::insert_text(const jov::InsertTextRequest& request) {
  auto sender = session_sender(c_.jovterm_state, request.terminal_session_id, false);
  if (!sender) co_return std::unexpected(sender.error());
  jov_proto::proto::jovterm::InsertTextRequest insert;
  if (request.type) {
    if (auto* text = std::get_if<jov::insert_text_request::Type::Text>(&request.type->value)) {
      insert.insertion = text->value;
    } else if (auto* update =
                   std::get_if<jov::insert_text_request::Type::Update>(&request.type->value)) {
      const auto& u = update->value;
      insert.insertion = u.insertion;
      if (u.deletion)
        insert.deletion = static_cast<std::uint64_t>(std::max<std::int64_t>(*u.deletion, 0));
      insert.offset = u.offset;
      insert.immediate = u.immediate;
      insert.insertion_buffer = u.insertion_buffer;
    }
  }
  if (!sender->send(JovtermCommand{JovtermCommand::InsertText{std::move(insert)}})) {
    co_return failure("Terminal session has closed");
  }
  co_return std::nullopt;
}

asio::awaitable<Result> EventHandler::aggregate_session_metric_action(
    const jov::AggregateSessionMetricActionRequest& request) {
  auto outcome =
      c_.jovterm_state->with_most_recent([&](jov_remote_ipc::JovtermSession& session) -> Result {
        if (!request.action || !session.current_session_metrics) return std::nullopt;
        const auto& increment =
            std::get<jov::aggregate_session_metric_action_request::Action::Increment>(
                request.action->value)
                .value;
        std::int64_t amount = increment.amount.value_or(1);
        auto& metrics = *session.current_session_metrics;
        if (increment.field == "num_insertions") {
          metrics.num_insertions += amount;
        } else if (increment.field == "num_popups") {
          metrics.num_popups += amount;
        } else {
          return failure("Unknown field: " + increment.field);
        }
        return std::nullopt;
      });
  if (!outcome) co_return std::nullopt;
  co_return *outcome;
}

asio::awaitable<Result> EventHandler::position_window(const jov::PositionWindowRequest& request) {
  if (jov_log::enabled(jov_log::Level::Debug, kEventHandlerTarget)) {
    JOV_LOG_DEBUG(kEventHandlerTarget, "Position Window Request",
                  jov_log::Field{"request", jov_proto::debug_string(request)});
  }
  if (c_.window_id == webview::window_id::AUTOCOMPLETE_ID) {
    // While a command runs in the shell (its context says so) the command line is not
    // being typed: the autocomplete window stays where it is.
    bool preexec = false;
    c_.jovterm_state->with_most_recent([&](jov_remote_ipc::JovtermSession& session) {
      preexec = session.context && session.context->preexec.value_or(false);
    });
    if (preexec) co_return failure("Cannot position autocomplete window while preexec is active");
  }
  bool dry_run = request.dryrun.value_or(false);
  auto [tx, rx] = platform_async::unbounded_channel<event::WindowGeometryResult>();
  ev::UpdateWindowGeometry update;
  if (request.size) update.size = event::LogicalSize{request.size->width, request.size->height};
  if (request.anchor) update.anchor = event::LogicalSize{request.anchor->x, request.anchor->y};
  update.dry_run = dry_run;
  update.tx = std::move(tx);
  ev::Batch batch;
  batch.events.push_back(event::WindowEvent{std::move(update)});
  if (!dry_run) {
    // A window asked to take no room is hidden; otherwise it is shown where it was placed.
    bool empty = request.size && (request.size->width <= 0 || request.size->height <= 0);
    batch.events.push_back(empty ? event::WindowEvent{ev::Hide{}} : event::WindowEvent{ev::Show{}});
  }
  post(event::to_window(c_.window_id, event::WindowEvent{std::move(batch)}));
  auto result = co_await rx.recv();
  if (!result) co_return failure("unable to determine is_above and is_clipped");
  jov::PositionWindowResponse response;
  response.is_above = result->is_above;
  response.is_clipped = result->is_clipped;
  co_return Answer(Answer::PositionWindowResponse{std::move(response)});
}

asio::awaitable<Result> EventHandler::window_focus(const jov::WindowFocusRequest& request) {
  // The autocomplete window never takes the keyboard focus on Linux (it is a popup that
  // the window manager does not manage); the dashboard takes it by being shown.
  if (request.type.value_or(jov::FOCUS_ACTION_TAKE_FOCUS) == jov::FOCUS_ACTION_TAKE_FOCUS &&
      c_.window_id == webview::window_id::DASHBOARD_ID) {
    post(event::to_window(c_.window_id, event::WindowEvent{ev::Show{}}));
  }
  co_return std::nullopt;
}

asio::awaitable<Result> EventHandler::drag_window(const jov::DragWindowRequest&) {
  post(event::to_window(c_.window_id, event::WindowEvent{ev::Drag{}}));
  co_return std::nullopt;
}

jov_install::Result<void> uninstall_product(const jov_os_shim::Context& ctx) {
  return jov_install::common::uninstall(jov_install::ComponentFlags::ALL, ctx);
}

asio::awaitable<Result> EventHandler::onboarding(const jov::OnboardingRequest& request) {
  if (request.action == jov::ONBOARDING_ACTION_UNINSTALL) {
    // Files and child processes: on the blocking pool. The page shows the outcome; after a
    // complete removal this process has been signalled to end.
    auto removing = handlers::blocking([uninstall = c_.uninstall, ctx = c_.ctx]() -> Result {
      auto removed = uninstall ? uninstall(ctx) : uninstall_product(ctx);
      if (!removed) {
        JOV_LOG_ERROR(kEventHandlerTarget, "Failed to uninstall",
                      jov_log::field("err", removed.error().display()));
        return failure(removed.error().display());
      }
      return std::nullopt;
    });
    auto removed = co_await std::move(removing);
    co_return removed;
  }
  if (request.action == jov::ONBOARDING_ACTION_PROMPT_FOR_ACCESSIBILITY_PERMISSION) {
    jov::InstallRequest install;
    install.component = jov::INSTALL_COMPONENT_ACCESSIBILITY;
    install.action = jov::INSTALL_ACTION_INSTALL;
    // The prompt's own outcome is not the page's concern: it asked, the user decides.
    (void)co_await jov_desktop_api::requests::install::install(install, c_.ctx);
    co_return std::nullopt;
  }
  const char* label = jov::enum_label(static_cast<jov::OnboardingAction>(request.action));
  co_return failure(std::string("Unsupported onboarding action: ") +
                    (label ? label : std::to_string(request.action)));
}

asio::awaitable<Result> EventHandler::run_process(const jov::RunProcessRequest& request) {
  if (!request.terminal_session_id) {
    // Without a terminal session the application runs the program itself, on the blocking
    // pool: directly (never through a shell), bounded in time and output, and only in one of
    // the few places for programs. A request that waited past its own limit is not started;
    // one answered (or dropped at shutdown) while its program runs has the program killed.
    auto taking = program_places().take();
    auto place = co_await std::move(taking);
    if (!place) {
      co_return failure(fmt::format(
          "Too many programs are running: at most {} run at once and {} wait their turn; try "
          "again once one has ended",
          kMaxRunningPrograms, kMaxWaitingPrograms));
    }
    auto abandoned = std::make_shared<std::atomic<bool>>(false);
    struct Abandon {
      std::shared_ptr<std::atomic<bool>> flag;
      ~Abandon() { flag->store(true); }
    } abandon_on_exit{abandoned};
    // The pool outlives its running jobs (its shutdown waits for them), and a program still
    // running then is killed, so that quitting waits for none.
    platform_async::BlockingPool* pool = &platform_async::BlockingPool::current();
    auto running =
        handlers::blocking([request, place = std::move(*place), abandoned, pool]() -> Result {
          return run_locally(request, [&] { return abandoned->load() || pool->is_shut_down(); });
        });
    auto answer = co_await std::move(running);
    co_return answer;
  }
  auto sender = session_sender(c_.jovterm_state, request.terminal_session_id, true);
  if (!sender) co_return std::unexpected(sender.error());
  auto [command, reply] =
      JovtermCommand::run_process(request.executable, request.arguments, request.working_directory,
                                  request.env, request.timeout);
  if (!sender->send(std::move(command))) co_return failure("Terminal session has closed");
  auto answer = co_await reply.recv();
  if (!answer) co_return failure("Terminal session closed before answering");
  using Value = jov_remote_ipc::ResponseValue;
  if (auto* run = std::get_if<Value::RunProcess>(&answer->value)) {
    co_return Answer(Answer::RunProcessResponse{run->value});
  }
  if (auto* error = std::get_if<Value::Error>(&answer->value)) co_return failure(error->value);
  co_return failure("Terminal session answered with the wrong response kind");
}

asio::awaitable<Result> EventHandler::update_application_properties(
    const jov::UpdateApplicationPropertiesRequest& request) {
  if (request.intercept_bound_keystrokes) {
    c_.intercept_state->set_intercept_bound_keystrokes(*request.intercept_bound_keystrokes);
  }
  if (request.intercept_global_keystrokes) {
    c_.intercept_state->set_intercept_global_keystrokes(*request.intercept_global_keystrokes);
  }
  JovtermCommand::SetIntercepts intercepts;
  intercepts.intercept_bound_keystrokes = c_.intercept_state->intercept_bound_keystrokes();
  intercepts.intercept_global_keystrokes = c_.intercept_state->intercept_global_keystrokes();
  if (request.action_list) {
    intercepts.override_actions = true;
    // The user's key bindings ("autocomplete.keybindings.<key>" = action) go with the page's
    // defaults: a key the user bound belongs to the action the user named. Reading the
    // settings and joining the lists run on the blocking pool: both grow with the user's
    // settings and the page's list.
    auto joining = platform_async::spawn_blocking([page = request.action_list->actions] {
      jov_settings::keybindings::KeyBindings user;
      if (auto loaded =
              jov_settings::keybindings::KeyBindings::load_from_settings("autocomplete")) {
        user = std::move(*loaded);
      } else {
        JOV_LOG_ERROR(kEventHandlerTarget, "Failed to load keybindings",
                      jov_log::field("err", loaded.error()));
      }
      return with_user_bindings(page, user);
    });
    auto waiting = joining.join();
    auto joined = co_await std::move(waiting);
    if (!joined) co_return failure(joined.error().to_string());
    intercepts.actions = std::move(*joined);
  }
  c_.jovterm_state->locked([&](jov_remote_ipc::InnerJovtermState& inner) {
    for (auto& [id, session] : inner.linked_sessions) {
      if (!session.sender.send(JovtermCommand{intercepts})) {
        JOV_LOG_ERROR(kEventHandlerTarget, "Failed to send intercept command",
                      jov_log::field("session_id", jov_remote_ipc::session_id_text(id)));
      }
    }
  });
  co_return std::nullopt;
}

asio::awaitable<void> EventHandler::user_logged_in_callback() {
  post(event::Event{event::ReloadTray{true}});
  co_return;
}

asio::awaitable<Result> EventHandler::user_logout() {
  auto [token, registration] = co_await c_.sign_in->sign_out();
  if (!token)
    JOV_LOG_ERROR(kEventHandlerTarget, "Failed to delete the sign-in token",
                  jov_log::field("err", token.error()));
  if (!registration) {
    JOV_LOG_ERROR(kEventHandlerTarget, "Failed to delete the client registration",
                  jov_log::field("err", registration.error()));
  }
  // The selected service profile belongs to the user who signed out.
  if (auto removed = jov_settings::state::remove_value("api.lanternscribe.profile"); !removed) {
    JOV_LOG_ERROR(kEventHandlerTarget, "Failed to remove the selected profile",
                  jov_log::field("err", removed.error()));
  }
  post(event::Event{event::ReloadTray{false}});
  co_return std::nullopt;
}

}  // namespace jov_desktop::request
