// Stand-in for the web API: requests are decoded and logged, and nothing is answered yet.
#include "jov_desktop/base64.hpp"
#include "jov_desktop/standins/web_api.hpp"
#include "jov_log/log.hpp"

namespace jov_desktop_api {

namespace init_script {
std::string javascript_init(bool support_api_proto) {
  return std::string("window.jov = Object.assign(window.jov || {}, {constants: {supportApiProto: ") +
         (support_api_proto ? "true" : "false") + "}});";
}
}  // namespace init_script

namespace kv {
std::optional<std::string> DashKVStore::get(const std::string& key) const {
  std::lock_guard lock(mutex_);
  auto it = values_.find(key);
  if (it == values_.end()) return std::nullopt;
  return it->second;
}
void DashKVStore::set(std::string key, std::string value) {
  std::lock_guard lock(mutex_);
  values_[std::move(key)] = std::move(value);
}
}  // namespace kv

namespace handler {
std::expected<Request, DecodeError> request_from_b64(std::string_view text) {
  auto bytes = jov_desktop::base64::decode(text);
  if (!bytes) return std::unexpected(DecodeError{"invalid base64"});
  auto request = Request::decode(*bytes);
  if (!request) return std::unexpected(DecodeError{"invalid protobuf message"});
  return std::move(*request);
}

bool is_ordered(const Request& request) {
  using Submessage = jov_proto::proto::jov::client_originated_message::Submessage;
  if (!request.submessage) return false;
  return std::holds_alternative<Submessage::PositionWindowRequest>(request.submessage->value) ||
         std::holds_alternative<Submessage::WindowFocusRequest>(request.submessage->value);
}
}  // namespace handler

}  // namespace jov_desktop_api

namespace jov_desktop::request {

boost::asio::awaitable<void> api_request(
    webview::window_id::WindowId window_id,
    std::expected<jov_desktop_api::handler::Request, jov_desktop_api::handler::DecodeError> request,
    std::shared_ptr<jov_remote_ipc::JovtermState>, std::shared_ptr<InterceptState>,
    std::shared_ptr<webview::notification::WebviewNotificationsState>,
    std::shared_ptr<jov_desktop_api::kv::DashKVStore>, EventLoopProxy) {
  if (request) {
    jov_log::info("jov_desktop::request", "Web API request (not handled yet)",
                  jov_log::field("window_id", window_id.display()),
                  jov_log::field("id", request->id ? std::to_string(*request->id) : "none"));
  } else {
    jov_log::warn("jov_desktop::request", "Undecodable web API request", jov_log::field("window_id", window_id.display()),
                  jov_log::field("err", request.error().text));
  }
  co_return;
}

}  // namespace jov_desktop::request

#include "jov_desktop/platform/access.hpp"

namespace jov_desktop_api::requests::install {

// Only the accessibility component, which the accessibility prompt runs.
boost::asio::awaitable<jov_proto::proto::jov::InstallResponse> install(jov_proto::proto::jov::InstallRequest request,
                                                                       jov_os_shim::Context) {
  namespace jov = jov_proto::proto::jov;
  jov::InstallResponse response;
  jov::Result result;
  if (request.component == jov::INSTALL_COMPONENT_ACCESSIBILITY) {
    if (request.action == jov::INSTALL_ACTION_STATUS) {
      response.response = jov::install_response::Response(jov::install_response::Response::InstallationStatus{
          jov_desktop::platform::is_process_trusted() ? jov::install_response::INSTALLATION_STATUS_INSTALLED
                                                      : jov::install_response::INSTALLATION_STATUS_NOT_INSTALLED});
      co_return response;
    }
    if (request.action != jov::INSTALL_ACTION_UNINSTALL && !jov_desktop::platform::is_process_trusted()) {
      (void)jov_desktop::platform::open_accessibility();
    }
    result.result = jov::result::RESULT_OK;
  } else {
    result.result = jov::result::RESULT_ERROR;
    result.error = "Installing this component is not available yet";
  }
  response.response = jov::install_response::Response(jov::install_response::Response::Result{std::move(result)});
  co_return response;
}

}  // namespace jov_desktop_api::requests::install
