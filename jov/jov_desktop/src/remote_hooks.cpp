#include "remote_hooks.hpp"

#include <memory>

#include "jov_log/log.hpp"
#include "jov_remote_ipc/jovterm.hpp"
#include "jov_remote_ipc/remote.hpp"
#include "jov_util/directories.hpp"

namespace jov_desktop {

namespace {

namespace asio = boost::asio;
namespace local = jov_proto::proto::local;
using jov_remote_ipc::HookResult;
using jov_remote_ipc::JovtermState;
using jov_remote_ipc::SessionId;

constexpr std::string_view kTarget = "jov_desktop::remote_ipc";

// Until the desktop's own hook handling is built, every hook is logged and nothing else.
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
    jov_log::info(kTarget, "Remote hook", jov_log::field("hook", kind),
                  jov_log::Field{"session_id", jov_remote_ipc::session_id_text(id)});
    return HookResult(std::nullopt);
  }
};

}  // namespace

void start_remote_hook_server(platform_async::Runtime& runtime) {
  auto state = std::make_shared<JovtermState>();
  jov_remote_ipc::JOVTERM_STATE.set(state);
  auto path = jov_util::directories::local_remote_socket_path();
  if (!path) {
    jov_log::warn(kTarget, "No remote hook socket", jov_log::field("err", path.error()));
    return;
  }
  auto handler = std::make_shared<LogHookHandler>();
  runtime.spawn(jov_remote_ipc::start_remote_ipc(*path, std::move(state), std::move(handler)));
}

}  // namespace jov_desktop
