#include "jov_desktop/remote_ipc.hpp"

#include <ctime>

#include "jov_log/log.hpp"
#include "jov_proto/proto/jov.hpp"
#include "platform_utf8/white_space.hpp"

namespace jov_desktop::remote_ipc {

namespace {

namespace jov = jov_proto::proto::jov;
namespace local = jov_proto::proto::local;
using jov_remote_ipc::HookError;
using jov_remote_ipc::HookResult;
using jov_remote_ipc::JovtermSession;
using jov_remote_ipc::JovtermState;
using jov_remote_ipc::OffsetDateTime;
using jov_remote_ipc::SessionId;
using webview::window_id::AUTOCOMPLETE_ID;
using Notification = jov::Notification;
using NotificationKind = jov::notification::Type;

constexpr std::string_view kRemoteIpcTarget = "jov_desktop::remote_ipc";

HookResult posted_ok() { return HookResult(std::nullopt); }
HookError closed_loop() { return HookError("event loop closed"); }

bool post(const EventLoopProxy& proxy, event::Event e) {
  return proxy.send_event(std::move(e)).has_value();
}

event::Event autocomplete(event::WindowEvent e) {
  return event::to_window(AUTOCOMPLETE_ID, std::move(e));
}

std::optional<jov::Process> process_of(
    const std::optional<jov_proto::proto::jov_common::ShellContext>& context) {
  if (!context) return std::nullopt;
  jov::Process process;
  process.pid = context->pid;
  process.executable = context->process_name;
  process.directory = context->current_working_directory;
  return process;
}

// Days from 1970-01-01 to the first of January of `year` (proleptic Gregorian).
std::int64_t days_to_year(std::int64_t year) {
  std::int64_t y = year - 1;
  return 365 * (year - 1970) + (y / 4 - y / 100 + y / 400) - (1969 / 4 - 1969 / 100 + 1969 / 400);
}

}  // namespace

OffsetDateTime local_now() { return jov_remote_ipc::local_now(); }

__int128 unix_nanos(const OffsetDateTime& t) {
  std::int64_t seconds =
      (days_to_year(t.year) + t.ordinal - 1) * 86400 + t.hour * 3600 + t.minute * 60 + t.second;
  seconds -= t.offset_hours * 3600 + t.offset_minutes * 60 + t.offset_seconds;
  return static_cast<__int128>(seconds) * 1'000'000'000 + t.nanosecond;
}

std::optional<std::int32_t> utf16_cursor(std::string_view text, std::int64_t cursor) {
  if (cursor < 0 || static_cast<std::uint64_t>(cursor) > text.size()) return std::nullopt;
  auto b = static_cast<std::size_t>(cursor);
  if (b < text.size() && (static_cast<unsigned char>(text[b]) & 0xC0) == 0x80) return std::nullopt;
  std::int64_t units = 0;
  for (std::size_t i = 0; i < b; ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if ((c & 0xC0) != 0x80) units += c >= 0xF0 ? 2 : 1;
  }
  return static_cast<std::int32_t>(units);
}

bool has_non_white_space(std::string_view text) {
  return !platform_utf8::trim_white_space(text).empty();
}

RemoteHook::RemoteHook(
    EventLoopProxy proxy,
    std::shared_ptr<webview::notification::WebviewNotificationsState> notifications,
    WallClock clock)
    : proxy_(std::move(proxy)),
      notifications_(std::move(notifications)),
      clock_(std::move(clock)) {}

RemoteHook::~RemoteHook() { proxy_.release_wakes(); }

// Each connection's handler holds back the UI thread's wake-up for what its hooks post
// until the connection has written its answers and waits for the next packet (idle): on a
// busy or single processor the peer then reads its answer before the UI thread's work
// (a caret read over the accessibility bus) takes the processor, and a burst of hooks read
// together wakes the UI thread once.
std::shared_ptr<jov_remote_ipc::RemoteHookHandler> RemoteHook::clone() const {
  return std::make_shared<RemoteHook>(proxy_.holding_wakes(), notifications_, clock_);
}

void RemoteHook::idle() { proxy_.release_wakes(); }

HookResult RemoteHook::handle_edit_buffer(const SessionId& session_id, JovtermState& state,
                                          const local::EditBufferHook& hook) const {
  state.with_update(session_id, [&](JovtermSession& s) {
    s.edit_buffer.text.assign(hook.text);  // keeps the session's storage
    s.edit_buffer.cursor = hook.cursor;
    s.terminal_cursor_coordinates = hook.terminal_cursor_coordinates;
    s.context = hook.context;
    if (auto& metrics = s.current_session_metrics) {
      OffsetDateTime now = clock_();
      if (unix_nanos(now) > unix_nanos(metrics->end_time) + static_cast<__int128>(5'000'000'000)) {
        metrics->num_insertions = 0;
        metrics->num_popups = 0;
        metrics->start_time = now;
      }
      metrics->end_time = now;
    }
  });

  // The notification is built for the first subscribed window, if there is one: most
  // keystrokes reach no page.
  std::optional<Notification> notification;
  bool all_posted = notifications_->for_each_subscribed(
      jov::NOTIFICATION_TYPE_NOTIFY_ON_EDITBUFFFER_CHANGE,
      [&](const event::WindowId& window, std::int64_t message_id) {
        if (!notification) {
          jov::EditBufferChangedNotification changed;
          changed.session_id = jov_remote_ipc::session_id_text(session_id);
          changed.cursor = utf16_cursor(hook.text, hook.cursor);
          changed.buffer = hook.text;
          changed.context = hook.context;
          notification.emplace().type =
              NotificationKind(NotificationKind::EditBufferNotification{std::move(changed)});
        }
        auto payload = webview::notification::encode_notification(message_id, *notification);
        JOV_LOG_DEBUG(kRemoteIpcTarget, "Sending edit buffer change notification to webview",
                      jov_log::field("message_id", message_id));
        return post(
            proxy_,
            event::to_window(window, event::WindowEvent{event::window_event::Emit{
                                         event::EmitEventName::Notification, std::move(payload)}}));
      });
  if (!all_posted) return std::unexpected(closed_loop());

  if (has_non_white_space(hook.text)) {
    if (!post(proxy_, event::Event{platform::PlatformBoundEvent{
                          platform::platform_bound::EditBufferChanged{}}})) {
      return std::unexpected(closed_loop());
    }
    if (!post(proxy_, autocomplete(event::WindowEvent{event::window_event::Show{}}))) {
      return std::unexpected(closed_loop());
    }
  } else if (!post(proxy_, autocomplete(event::WindowEvent{event::window_event::Hide{}}))) {
    return std::unexpected(closed_loop());
  }
  return posted_ok();
}

HookResult RemoteHook::handle_prompt(const SessionId& session_id, JovtermState& state,
                                     const local::PromptHook& hook) const {
  bool location_changed = false;
  state.with(session_id, [&](JovtermSession& s) {
    if (s.context && hook.context) {
      location_changed =
          s.context->current_working_directory != hook.context->current_working_directory;
    }
    s.context = hook.context;
  });
  const auto subscribed = [this](webview::notification::NotificationType type) {
    return notifications_->any_subscribed(type);
  };
  // Nothing is built for a type no page is subscribed to.
  if (location_changed && subscribed(jov::NOTIFICATION_TYPE_NOTIFY_ON_LOCATION_CHANGE)) {
    jov::LocationChangedNotification location;
    location.session_id = jov_remote_ipc::session_id_text(session_id);
    location.host_name = hook.context->hostname;
    location.directory = hook.context->current_working_directory;
    Notification notification;
    notification.type =
        NotificationKind(NotificationKind::LocationChangedNotification{std::move(location)});
    if (auto r = notifications_->broadcast_notification_all(
            jov::NOTIFICATION_TYPE_NOTIFY_ON_LOCATION_CHANGE, std::move(notification), proxy_);
        !r) {
      JOV_LOG_ERROR(kRemoteIpcTarget, "Failed to broadcast LocationChangedNotification",
                    jov_log::Field{"err", r.error().display()});
    }
  }

  if (!subscribed(jov::NOTIFICATION_TYPE_NOTIFY_ON_PROMPT)) return posted_ok();
  jov::ShellPromptReturnedNotification returned;
  returned.session_id = jov_remote_ipc::session_id_text(session_id);
  returned.shell = process_of(hook.context);
  Notification notification;
  notification.type =
      NotificationKind(NotificationKind::ShellPromptReturnedNotification{std::move(returned)});
  if (auto r = notifications_->broadcast_notification_all(jov::NOTIFICATION_TYPE_NOTIFY_ON_PROMPT,
                                                          std::move(notification), proxy_);
      !r) {
    JOV_LOG_ERROR(kRemoteIpcTarget, "Failed to broadcast ShellPromptReturnedNotification",
                  jov_log::Field{"err", r.error().display()});
  }
  return posted_ok();
}

HookResult RemoteHook::handle_pre_exec(const SessionId& session_id, JovtermState& state,
                                       const local::PreExecHook& hook) const {
  state.with_update(session_id, [&](JovtermSession& s) { s.context = hook.context; });
  if (!post(proxy_, autocomplete(event::WindowEvent{event::window_event::Hide{}}))) {
    return std::unexpected(closed_loop());
  }
  jov::ProcessChangedNotification changed;
  changed.session_id = jov_remote_ipc::session_id_text(session_id);
  changed.new_process = process_of(hook.context);
  Notification notification;
  notification.type =
      NotificationKind(NotificationKind::ProcessChangeNotification{std::move(changed)});
  if (!notifications_->broadcast_notification_all(jov::NOTIFICATION_TYPE_NOTIFY_ON_PROCESS_CHANGED,
                                                  std::move(notification), proxy_)) {
    return std::unexpected(closed_loop());
  }
  return posted_ok();
}

HookResult RemoteHook::handle_post_exec(const SessionId& session_id, JovtermState& state,
                                        const local::PostExecHook& hook) const {
  state.with_update(session_id, [&](JovtermSession& s) { s.context = hook.context; });
  jov::HistoryUpdatedNotification history;
  history.command = hook.command;
  if (hook.context) {
    history.process_name = hook.context->process_name;
    history.current_working_directory = hook.context->current_working_directory;
    history.hostname = hook.context->hostname;
  }
  history.session_id = jov_remote_ipc::session_id_text(session_id);
  history.exit_code = hook.exit_code;
  Notification notification;
  notification.type =
      NotificationKind(NotificationKind::HistoryUpdatedNotification{std::move(history)});
  if (!notifications_->broadcast_notification_all(jov::NOTIFICATION_TYPE_NOTIFY_ON_HISTORY_UPDATED,
                                                  std::move(notification), proxy_)) {
    return std::unexpected(closed_loop());
  }
  return posted_ok();
}

HookResult RemoteHook::handle_intercepted_key(const local::InterceptedKeyHook& hook) const {
  JOV_LOG_DEBUG(kRemoteIpcTarget, "Intercepted Key Action", jov_log::field("action", hook.action));
  jov::KeybindingPressedNotification pressed;
  pressed.action = hook.action;
  pressed.context = hook.context;
  Notification notification;
  notification.type =
      NotificationKind(NotificationKind::KeybindingPressedNotification{std::move(pressed)});
  if (!notifications_->broadcast_notification_all(
          jov::NOTIFICATION_TYPE_NOTIFY_ON_KEYBINDING_PRESSED, std::move(notification), proxy_)) {
    return std::unexpected(closed_loop());
  }
  return posted_ok();
}

boost::asio::awaitable<HookResult> RemoteHook::edit_buffer(const SessionId& session_id,
                                                           std::shared_ptr<JovtermState> state,
                                                           const local::EditBufferHook& hook) {
  co_return handle_edit_buffer(session_id, *state, hook);
}
boost::asio::awaitable<HookResult> RemoteHook::prompt(const SessionId& session_id,
                                                      std::shared_ptr<JovtermState> state,
                                                      const local::PromptHook& hook) {
  co_return handle_prompt(session_id, *state, hook);
}
boost::asio::awaitable<HookResult> RemoteHook::pre_exec(const SessionId& session_id,
                                                        std::shared_ptr<JovtermState> state,
                                                        const local::PreExecHook& hook) {
  co_return handle_pre_exec(session_id, *state, hook);
}
boost::asio::awaitable<HookResult> RemoteHook::post_exec(const SessionId& session_id,
                                                         std::shared_ptr<JovtermState> state,
                                                         const local::PostExecHook& hook) {
  co_return handle_post_exec(session_id, *state, hook);
}
boost::asio::awaitable<HookResult> RemoteHook::intercepted_key(
    const SessionId&, std::shared_ptr<JovtermState>, const local::InterceptedKeyHook& hook) {
  co_return handle_intercepted_key(hook);
}

std::shared_ptr<jov_remote_ipc::RemoteHookHandler> make_remote_hook(
    std::shared_ptr<webview::notification::WebviewNotificationsState> notifications,
    EventLoopProxy proxy) {
  return std::make_shared<RemoteHook>(std::move(proxy), std::move(notifications));
}

}  // namespace jov_desktop::remote_ipc
