// Stand-in for the URL protocols: page bundles from the resource folder; the other schemes
// answer 501 and log.
#include <string_view>

#include "jov_desktop/standins/protocols.hpp"
#include "jov_desktop/url.hpp"
#include "jov_log/log.hpp"
#include "jov_util/directories.hpp"

namespace jov_desktop::protocol {

namespace {

namespace pw = platform_windowing;
constexpr std::string_view kTarget = "jov_desktop::protocol";

pw::SchemeResponse not_served(const pw::SchemeRequest& request) {
  jov_log::info(kTarget, "Scheme not served yet", jov_log::field("uri", request.uri));
  return pw::SchemeResponse{501, "text/plain", {}, "not served"};
}

std::string content_type(std::string_view path) {
  auto ends = [&](std::string_view s) { return path.ends_with(s); };
  if (ends(".html")) return "text/html";
  if (ends(".js")) return "text/javascript";
  if (ends(".css")) return "text/css";
  if (ends(".json")) return "application/json";
  if (ends(".png")) return "image/png";
  if (ends(".svg")) return "image/svg+xml";
  return "application/octet-stream";
}

}  // namespace

namespace icons {
boost::asio::awaitable<pw::SchemeResponse> handle(jov_os_shim::Context, pw::SchemeRequest request) {
  co_return not_served(request);
}
}  // namespace icons

namespace spec {
boost::asio::awaitable<pw::SchemeResponse> handle(jov_os_shim::Context, pw::SchemeRequest request) {
  co_return not_served(request);
}
boost::asio::awaitable<void> clear_index_cache() {
  jov_log::debug("jov_desktop::protocol::spec", "No index cache to clear yet");
  co_return;
}
}  // namespace spec

namespace resource {
utils::ProtocolHandler handler(webview::window_id::WindowId window) {
  return [window](jov_os_shim::Context ctx, pw::SchemeRequest request) -> boost::asio::awaitable<pw::SchemeResponse> {
    auto url = url::Url::parse(request.uri);
    auto root = jov_util::directories::resources_path_ctx(ctx);
    if (!url || !root) co_return pw::SchemeResponse{404, "text/plain", {}, "not found"};
    std::string path = url->path();
    if (path.empty() || path == "/") path = "/index.html";
    // Only plain names below the bundle folder.
    if (path.find("..") != std::string::npos) co_return pw::SchemeResponse{404, "text/plain", {}, "not found"};
    auto file = *root / "web" / window.text() / path.substr(1);
    auto bytes = ctx.fs().read(file);
    if (!bytes) {
      jov_log::warn(kTarget, "Page bundle file missing", jov_log::field("path", file.string()));
      co_return pw::SchemeResponse{404, "text/plain", {}, "not found"};
    }
    co_return pw::SchemeResponse{200, content_type(path), {}, std::string(bytes->begin(), bytes->end())};
  };
}
}  // namespace resource

namespace api {
utils::ProtocolHandler handler(webview::window_id::WindowId) {
  return [](jov_os_shim::Context, pw::SchemeRequest request) -> boost::asio::awaitable<pw::SchemeResponse> {
    co_return not_served(request);
  };
}
}  // namespace api

}  // namespace jov_desktop::protocol
