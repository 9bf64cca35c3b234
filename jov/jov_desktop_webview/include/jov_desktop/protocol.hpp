// The custom URL schemes of the webviews.
//
//   "jov", "icon"      icons: jov://icon?type=<file type> or icon://localhost/<absolute path>
//                      (also jov://icon?path=<path>); PNG "image/png" (SVG "image/svg+xml")
//   "spec"             completions: spec://localhost/index.json is the merged index of the
//                      completion folders and of the content network's index (the address
//                      in YELM_SPEC_INDEX_URL, when set), spec://localhost/<name>.js one
//                      completion file
//   "yelmcliresource"  the window's page bundle, from "web/<window id>" in the application's
//                      resources; "/" is index.html; nothing outside the bundle folder is
//                      served (no "..", no link that leads out)
//   "api"              POST with content type "application/jov-api": the body is a protobuf
//                      ClientOriginatedMessage, the answer the ServerOriginatedMessage bytes;
//                      only from the window's own origin (webview/page_origin.hpp)
//
// Every request runs as its own task (`wrap_custom_protocol`), on the runtime, never on the
// UI thread.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "jov_desktop/request.hpp"
#include "jov_desktop/webview/page_origin.hpp"
#include "jov_desktop/webview/window_id.hpp"
#include "jov_os_shim/context.hpp"
#include "platform_windowing/types.hpp"

namespace jov_desktop::utils {

// One scheme handler: answers one request.
using ProtocolHandler = std::function<boost::asio::awaitable<platform_windowing::SchemeResponse>(
    jov_os_shim::Context, platform_windowing::SchemeRequest)>;

// The webview's callback for a scheme: each request runs `handler` as its own task on
// `executor`, with a request id from a process-wide counter and `label` in its log span;
// the answer reaches the webview when the task ends.
platform_windowing::SchemeHandler wrap_custom_protocol(std::string label, jov_os_shim::Context ctx,
                                                       ProtocolHandler handler,
                                                       boost::asio::any_io_executor executor);

}  // namespace jov_desktop::utils

namespace jov_desktop::protocol {

namespace icons {
boost::asio::awaitable<platform_windowing::SchemeResponse> handle(
    jov_os_shim::Context ctx, platform_windowing::SchemeRequest request);
}

namespace spec {
// The spec folders, in the order their indexes merge: the user's ("specs" in the data
// folder), then the application's ("specs" in its resources).
std::vector<std::filesystem::path> spec_folders(const jov_os_shim::Context& ctx);
// The content network's index address (the variable YELM_SPEC_INDEX_URL); none when unset
// or empty, and then the index is the folders' alone.
std::optional<std::string> content_index_url(const jov_os_shim::Context& ctx);
// The most bytes of an index that are read, the content network's answer or a folder's
// index.json: far above any real index, whose names stay cached until the cache is cleared.
inline constexpr std::size_t kMaxContentIndexBytes = std::size_t{8} << 20;
boost::asio::awaitable<platform_windowing::SchemeResponse> handle(
    jov_os_shim::Context ctx, platform_windowing::SchemeRequest request);
// The merged index of the folders and the content network, cached (one entry per index: its
// names, or why it is unavailable) behind an asynchronous mutex; while it is empty, the next
// index request reads and fetches every index again. Defined beside the scheme's handler.
struct IndexCache;
extern IndexCache INDEX_CACHE;
// Empties the merged index so that the next index request reads (and fetches) it again.
boost::asio::awaitable<void> clear_index_cache();
}  // namespace spec

namespace resource {
// The page-bundle handler of one window.
utils::ProtocolHandler handler(webview::window_id::WindowId window);
}  // namespace resource

namespace api {
// The API endpoint of one window; `states` gives the request the desktop's states (its
// window id is replaced by `window`). Only requests whose Origin header is the window's
// origin (`origin`) are answered and run; any other gets a bare 403.
utils::ProtocolHandler handler(webview::window_id::WindowId window, request::ApiContext states,
                               std::shared_ptr<const webview::PageOrigin> origin);
inline constexpr std::string_view kContentType = "application/jov-api";
}  // namespace api

// The bytes of a file below `root`, or a refusal: `relative` is the URL path as it came
// (percent-escapes decoded here); "..", "." and empty segments, a NUL, and a target that
// resolves (through links) outside `root` are refused with 403, a missing file is 404.
platform_windowing::SchemeResponse serve_file(const jov_os_shim::Context& ctx,
                                              const std::filesystem::path& root,
                                              std::string_view relative);

}  // namespace jov_desktop::protocol
