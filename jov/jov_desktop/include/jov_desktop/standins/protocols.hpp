// The URL-scheme handlers of the webviews, until the URL protocols are built. The page
// bundles are served from the resource folder ("web/dashboard", "web/autocomplete" under
// the application's resources); the icon, spec and api schemes answer 501 and log. The URL
// protocols replace this file and src/standins/protocols_standin.cpp.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <functional>
#include <string>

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
boost::asio::awaitable<platform_windowing::SchemeResponse> handle(jov_os_shim::Context ctx,
                                                                  platform_windowing::SchemeRequest request);
}
namespace spec {
boost::asio::awaitable<platform_windowing::SchemeResponse> handle(jov_os_shim::Context ctx,
                                                                  platform_windowing::SchemeRequest request);
// Empties the cached merged index, so that the next index request fetches it again.
boost::asio::awaitable<void> clear_index_cache();
}
namespace resource {
// The page-bundle handler of one window.
utils::ProtocolHandler handler(webview::window_id::WindowId window);
}
namespace api {
// The API endpoint handler of one window.
utils::ProtocolHandler handler(webview::window_id::WindowId window);
}

}  // namespace jov_desktop::protocol
