// The desktop's handler of terminal-session hooks (remote.sock): `RemoteHook` stores what a
// session reports in the registry, sends the notifications the pages subscribed to, and
// shows or hides the autocomplete window.
//
// Per hook: the registry's lock is taken for the in-memory update only and released before
// anything is posted; posting never waits. The events of one hook are posted in a fixed
// order (for an edit buffer: the notification to each subscribed window, then the platform
// event and Show, or Hide), and a post that fails (the loop has ended) stops the hook there
// with an error. No hook is answered.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "jov_desktop/proxy.hpp"
#include "jov_desktop/webview/notification.hpp"
#include "jov_remote_ipc/jovterm.hpp"
#include "jov_remote_ipc/remote.hpp"

namespace jov_desktop::remote_ipc {

// The wall clock of the metrics window: the local date-time with its UTC offset.
using WallClock = std::function<jov_remote_ipc::OffsetDateTime()>;
// The local time now (UTC when the local offset cannot be determined).
jov_remote_ipc::OffsetDateTime local_now();
// Nanoseconds since the Unix epoch of the instant `t` names.
__int128 unix_nanos(const jov_remote_ipc::OffsetDateTime& t);

// The UTF-16 index of byte offset `cursor` in `text`: 0 for 0, the code units before it when
// it starts a character or is the text's length; nothing inside a character, past the end
// or below 0.
std::optional<std::int32_t> utf16_cursor(std::string_view text, std::int64_t cursor);
// Whether the text holds anything but Unicode white space.
bool has_non_white_space(std::string_view text);

class RemoteHook final : public jov_remote_ipc::RemoteHookHandler {
 public:
  RemoteHook(EventLoopProxy proxy,
             std::shared_ptr<webview::notification::WebviewNotificationsState> notifications,
             WallClock clock = local_now);

  ~RemoteHook() override;
  RemoteHook(const RemoteHook&) = delete;
  RemoteHook& operator=(const RemoteHook&) = delete;

  std::shared_ptr<RemoteHookHandler> clone() const override;
  void idle() override;

  boost::asio::awaitable<jov_remote_ipc::HookResult> edit_buffer(
      const jov_remote_ipc::SessionId& session_id,
      std::shared_ptr<jov_remote_ipc::JovtermState> state,
      const jov_proto::proto::local::EditBufferHook& hook) override;
  boost::asio::awaitable<jov_remote_ipc::HookResult> prompt(
      const jov_remote_ipc::SessionId& session_id,
      std::shared_ptr<jov_remote_ipc::JovtermState> state,
      const jov_proto::proto::local::PromptHook& hook) override;
  boost::asio::awaitable<jov_remote_ipc::HookResult> pre_exec(
      const jov_remote_ipc::SessionId& session_id,
      std::shared_ptr<jov_remote_ipc::JovtermState> state,
      const jov_proto::proto::local::PreExecHook& hook) override;
  boost::asio::awaitable<jov_remote_ipc::HookResult> post_exec(
      const jov_remote_ipc::SessionId& session_id,
      std::shared_ptr<jov_remote_ipc::JovtermState> state,
      const jov_proto::proto::local::PostExecHook& hook) override;
  boost::asio::awaitable<jov_remote_ipc::HookResult> intercepted_key(
      const jov_remote_ipc::SessionId& session_id,
      std::shared_ptr<jov_remote_ipc::JovtermState> state,
      const jov_proto::proto::local::InterceptedKeyHook& hook) override;

  // The same steps without a coroutine frame, for callers that are not tasks.
  jov_remote_ipc::HookResult handle_edit_buffer(
      const jov_remote_ipc::SessionId& session_id, jov_remote_ipc::JovtermState& state,
      const jov_proto::proto::local::EditBufferHook& hook) const;
  jov_remote_ipc::HookResult handle_prompt(const jov_remote_ipc::SessionId& session_id,
                                           jov_remote_ipc::JovtermState& state,
                                           const jov_proto::proto::local::PromptHook& hook) const;
  jov_remote_ipc::HookResult handle_pre_exec(
      const jov_remote_ipc::SessionId& session_id, jov_remote_ipc::JovtermState& state,
      const jov_proto::proto::local::PreExecHook& hook) const;
  jov_remote_ipc::HookResult handle_post_exec(
      const jov_remote_ipc::SessionId& session_id, jov_remote_ipc::JovtermState& state,
      const jov_proto::proto::local::PostExecHook& hook) const;
  jov_remote_ipc::HookResult handle_intercepted_key(
      const jov_proto::proto::local::InterceptedKeyHook& hook) const;

 private:
  EventLoopProxy proxy_;
  std::shared_ptr<webview::notification::WebviewNotificationsState> notifications_;
  WallClock clock_;
};

// What the UI routine hands the remote hook server.
std::shared_ptr<jov_remote_ipc::RemoteHookHandler> make_remote_hook(
    std::shared_ptr<webview::notification::WebviewNotificationsState> notifications,
    EventLoopProxy proxy);

}  // namespace jov_desktop::remote_ipc
