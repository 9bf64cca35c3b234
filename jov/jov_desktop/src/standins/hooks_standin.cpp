// Stand-in for the desktop's hooks, notifications and watchers: every desktop-socket
// message and terminal hook is logged at INFO and answered with nothing.
#include "jov_desktop/standins/hooks.hpp"

#include "jov_log/log.hpp"
#include "jov_proto/proto/local.hpp"

namespace jov_desktop {

namespace local_ipc {

boost::asio::awaitable<void> handle_local_ipc(jov_ipc::BufferedReader<jov_ipc::UnixStream> reader,
                                              LocalIpcContext) {
  for (;;) {
    auto message = co_await reader.recv_message<jov_proto::proto::local::LocalMessage>();
    if (!message) {
      jov_log::warn("jov_desktop::local_ipc", "Failed to read local message", jov_log::field("err", message.error()));
      co_return;
    }
    if (!*message) co_return;
    jov_log::info("jov_desktop::local_ipc", "Local message (not handled yet)",
                  jov_log::Field{"message", jov_proto::debug_string(**message)});
  }
}

}  // namespace local_ipc

namespace remote_ipc {

namespace {

namespace asio = boost::asio;
namespace local = jov_proto::proto::local;
using jov_remote_ipc::HookResult;
using jov_remote_ipc::JovtermState;
using jov_remote_ipc::SessionId;

class LogHookHandler final : public jov_remote_ipc::RemoteHookHandler {
 public:
  std::shared_ptr<RemoteHookHandler> clone() const override { return std::make_shared<LogHookHandler>(); }

  asio::awaitable<HookResult> edit_buffer(const SessionId& id, std::shared_ptr<JovtermState>,
                                          const local::EditBufferHook&) override {
    co_return logged("edit_buffer", id);
  }
  asio::awaitable<HookResult> prompt(const SessionId& id, std::shared_ptr<JovtermState>,
                                     const local::PromptHook&) override {
    co_return logged("prompt", id);
  }
  asio::awaitable<HookResult> pre_exec(const SessionId& id, std::shared_ptr<JovtermState>,
                                       const local::PreExecHook&) override {
    co_return logged("pre_exec", id);
  }
  asio::awaitable<HookResult> post_exec(const SessionId& id, std::shared_ptr<JovtermState>,
                                        const local::PostExecHook&) override {
    co_return logged("post_exec", id);
  }
  asio::awaitable<HookResult> intercepted_key(const SessionId& id, std::shared_ptr<JovtermState>,
                                              const local::InterceptedKeyHook&) override {
    co_return logged("intercepted_key", id);
  }

 private:
  static HookResult logged(std::string_view kind, const SessionId& id) {
    jov_log::info("jov_desktop::remote_ipc", "Remote hook", jov_log::field("hook", kind),
                  jov_log::Field{"session_id", jov_remote_ipc::session_id_text(id)});
    return HookResult(std::nullopt);
  }
};

}  // namespace

std::shared_ptr<jov_remote_ipc::RemoteHookHandler> make_remote_hook(
    std::shared_ptr<webview::notification::WebviewNotificationsState>, EventLoopProxy) {
  return std::make_shared<LogHookHandler>();
}

}  // namespace remote_ipc

namespace file_watcher {
void setup_listeners(std::shared_ptr<webview::notification::WebviewNotificationsState>, EventLoopProxy) {
  jov_log::debug("jov_desktop::file_watcher", "Settings file watching is not available yet");
}
}  // namespace file_watcher

namespace auth_watcher {
void spawn_auth_watcher() { jov_log::debug("jov_desktop::auth_watcher", "Sign-in watcher is not available yet"); }
}  // namespace auth_watcher

namespace webview {
void init_webview_notification_listeners(EventLoopProxy) {
  jov_log::debug("jov_desktop::webview", "Settings listeners are not available yet");
}
}  // namespace webview

}  // namespace jov_desktop
