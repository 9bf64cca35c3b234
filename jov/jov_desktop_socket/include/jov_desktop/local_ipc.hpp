// The desktop socket's connection handler: commands from the command-line tool (answered
// with one protobuf `local.CommandResponse` frame each, unless they ask for none) and hooks
// from the shell integrations (never answered).
//
// One task per connection reads one frame at a time and runs its command or hook to the end
// before it reads the next, so replies come back in the order of the commands. A frame that
// does not parse or decode, or one that announces more than the reader's limit, ends the
// connection without a reply. Windows are reached only through events posted on the
// connection's own proxy.
#pragma once

#include <base_error/error.hpp>
#include <base_error/result.hpp>
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "jov_auth/sign_in.hpp"
#include "jov_desktop/platform/state.hpp"
#include "jov_desktop/proxy.hpp"
#include "jov_desktop/webview/notification.hpp"
#include "jov_ipc/buffered_reader.hpp"
#include "jov_ipc/unix_socket.hpp"
#include "jov_os_shim/context.hpp"
#include "jov_proto/proto/local.hpp"
#include "jov_remote_ipc/jovterm.hpp"

namespace jov_desktop::local_ipc {

// The context of one connection: the real system, made afresh for each.
struct LocalIpcContext {
  jov_os_shim::Context ctx;
};

// What the accept loop gives each connection besides the stream.
struct LocalIpcInputs {
  platform::PlatformState platform_state;
  std::shared_ptr<jov_remote_ipc::JovtermState> jovterm_state;
  std::shared_ptr<webview::notification::WebviewNotificationsState> notifications_state;
  EventLoopProxy proxy;
  LocalIpcContext context;
  std::shared_ptr<jov_auth::SignIn> sign_in;
};

// The outcome of one command.
struct LocalResponse {
  struct Error {
    std::string message;
    std::optional<std::int32_t> exit_code;
  };
  struct Success {
    std::optional<std::string> message;
  };
  // A ready-made reply variant (diagnostics, log level, state dump, bundle metadata).
  struct Message {
    jov_proto::proto::local::command_response::Response response;
  };
  std::variant<Error, Success, Message> value;

  static LocalResponse error(std::string message) {
    return LocalResponse{Error{std::move(message), std::nullopt}};
  }
  static LocalResponse success() { return LocalResponse{Success{}}; }
  // The reply's `response`.
  jov_proto::proto::local::command_response::Response to_response() const;
};

// Serves one connection until it ends.
boost::asio::awaitable<void> handle_local_ipc(jov_ipc::BufferedReader<jov_ipc::UnixStream> reader,
                                              LocalIpcInputs inputs);

// Runs one command kind; the reply's content.
boost::asio::awaitable<LocalResponse> handle_command(
    jov_proto::proto::local::command::Command command, const LocalIpcInputs& inputs);
// Runs one hook; nothing is answered.
boost::asio::awaitable<void> handle_hook(jov_proto::proto::local::Hook hook,
                                         const LocalIpcInputs& inputs);

// The state dump of `type` (0 sessions, 1 notification subscriptions, 2 platform).
std::string dump_state(std::int32_t type, const jov_remote_ipc::JovtermState& sessions,
                       const webview::notification::WebviewNotificationsState& notifications);

// The diagnostics' `path_to_bundle`: the bundle's path, or empty text when there is none or
// it is not valid UTF-8 (the reply's field is a text).
std::string bundle_path_text(const std::optional<std::filesystem::path>& bundle);

namespace commands {
// IBus is this platform's input framework, but the desktop does not drive it: always the
// error "Connecting to IBus is only supported on Linux". The platform state and the proxy
// are what a platform that connects would use.
LocalResponse connect_to_ibus(const platform::PlatformState& platform_state, EventLoopProxy proxy);
}  // namespace commands

// Why a hook had no effect: the UI loop has ended, or its queue is full.
class HookError final : public base_error::StdError {
 public:
  enum class Kind { EventLoopClosed, EventLoopBehind };

  explicit HookError(Kind kind) : kind_(kind) {}
  Kind kind() const { return kind_; }
  // "EventLoopClosed" or "EventLoopBehind".
  std::string display() const override;

 private:
  Kind kind_;
};

namespace hooks {
// Hides the autocomplete window; the hook's fields are not read.
void focus_change(const EventLoopProxy& proxy);
// Accepted, with no effect.
base_error::Result<void, HookError> file_changed(
    const jov_proto::proto::local::FileChangedHook& hook);
// Tells the autocomplete page to clear its cache of the hook's tools: the event "clear-cache"
// with their names as a compact JSON array.
base_error::Result<void, HookError> clear_autocomplete_cache(
    const jov_proto::proto::local::ClearAutocompleteCacheHook& hook, const EventLoopProxy& proxy);
}  // namespace hooks

// Asks the user to trust the process for accessibility (opens the settings page when it is
// not trusted yet). Always succeeds without a message.
boost::asio::awaitable<LocalResponse> prompt_for_accessibility_permission(LocalIpcContext context);

}  // namespace jov_desktop::local_ipc
