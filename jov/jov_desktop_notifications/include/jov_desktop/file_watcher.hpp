// The watcher of the settings file and the corporate sign-on cookie file.
//
// One task handles the file events of both folders in arrival order. A create or modify of
// settings.json reloads the whole file, sends it as one settings-changed notification to the
// subscribed pages, then publishes each changed, removed and added top-level key on the
// notification bus (changes and removals first, in key order, then additions). A file that
// does not load changes nothing: the next good load is compared with the last good content.
// A create, or a change of data or name (not of metadata alone), of the cookie file is one
// signal on the bus's cookie channel. A folder that cannot be watched at set-up stays
// unwatched for the life of the process.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <filesystem>
#include <memory>
#include <optional>

#include "base_json/nlohmann.hpp"
#include "jov_desktop/proxy.hpp"
#include "jov_desktop/webview/notification.hpp"

namespace jov_desktop::file_watcher {

// Equal JSON: the same type and content. Numbers are equal only as the same kind
// (non-negative integer, negative integer, floating point) with the same value, so 1 and
// 1.0 differ; objects compare by their keys, whatever the order.
bool json_equal(const nlohmann::json& a, const nlohmann::json& b);

// Publishes on NOTIFICATION_BUS every difference from `previous` to `current`.
void json_map_diff(const nlohmann::json::object_t& previous,
                   const nlohmann::json::object_t& current);

// Watches the folders of the settings file and of the cookie file and starts the task on
// `executor`. Failures are logged; the task runs either way.
void setup_listeners(
    const boost::asio::any_io_executor& executor,
    std::shared_ptr<webview::notification::WebviewNotificationsState> notifications,
    EventLoopProxy proxy);

}  // namespace jov_desktop::file_watcher
