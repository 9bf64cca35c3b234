// The web API's services that the windows and the UI routine use, until the web API is
// built: the initialisation script, the dashboard's key-value store, the request decoding
// and the request handling (which only logs). The web API replaces this file and
// src/standins/web_api_standin.cpp with its own.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "jov_desktop/proxy.hpp"
#include "jov_desktop/webview/notification.hpp"
#include "jov_proto/proto/jov.hpp"

namespace jov_remote_ipc {
class JovtermState;
}
namespace jov_desktop {
class InterceptState;
}

namespace jov_desktop_api::init_script {
// The script every page gets at document start; declares the pages' constants.
std::string javascript_init(bool support_api_proto);
}  // namespace jov_desktop_api::init_script

namespace jov_desktop_api::kv {
class DashKVStore {
 public:
  static std::shared_ptr<DashKVStore> create() { return std::make_shared<DashKVStore>(); }
  std::optional<std::string> get(const std::string& key) const;
  void set(std::string key, std::string value);

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::string> values_;
};
}  // namespace jov_desktop_api::kv

namespace jov_desktop_api::handler {
struct DecodeError {
  std::string text;
};
using Request = jov_proto::proto::jov::ClientOriginatedMessage;
// Base64 first, then the protobuf message.
[[nodiscard]] std::expected<Request, DecodeError> request_from_b64(std::string_view text);
// Whether the request must be handled in arrival order with the others of its kind
// (window position and window focus).
bool is_ordered(const Request& request);
}  // namespace jov_desktop_api::handler

namespace jov_desktop::request {
// Handles one request and answers its window through the proxy.
boost::asio::awaitable<void> api_request(
    webview::window_id::WindowId window_id,
    std::expected<jov_desktop_api::handler::Request, jov_desktop_api::handler::DecodeError> request,
    std::shared_ptr<jov_remote_ipc::JovtermState> jovterm_state, std::shared_ptr<InterceptState> intercept_state,
    std::shared_ptr<webview::notification::WebviewNotificationsState> notifications,
    std::shared_ptr<jov_desktop_api::kv::DashKVStore> dash_kv_store, EventLoopProxy proxy);
}  // namespace jov_desktop::request

#include "jov_os_shim/context.hpp"

namespace jov_desktop_api::requests::install {
// The install request: install, uninstall or report one component.
boost::asio::awaitable<jov_proto::proto::jov::InstallResponse> install(jov_proto::proto::jov::InstallRequest request,
                                                                       jov_os_shim::Context ctx);
}  // namespace jov_desktop_api::requests::install
