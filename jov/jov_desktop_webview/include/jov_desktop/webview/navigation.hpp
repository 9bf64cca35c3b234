// The page address of each window and the navigation policy of each webview.
//
// An address comes from the window's environment variable, else its developer setting,
// else the built-in resource origin "yelmcliresource://localhost"; every call reads the
// environment and the settings anew. A webview may navigate only to hosts its patterns
// allow; a refused navigation is cancelled and logged at WARN.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "jov_desktop/url.hpp"
#include "jov_desktop/webview/window_id.hpp"

namespace jov_desktop::webview {

namespace autocomplete {
// The built-in resource origin, parsed once.
const url::Url& RESOURCE_URL();
url::Url url();
// Hosts the autocomplete page may load: localhost and its subdomains, and 127.0.0.1.
const std::vector<std::string>& allowed_hosts();
}  // namespace autocomplete

namespace dashboard {
url::Url url();
// Hosts the dashboard page may load: localhost and 127.0.0.1.
const std::vector<std::string>& allowed_hosts();
}  // namespace dashboard

// The callback a webview asks before each navigation: true allows it. Patterns that do not
// compile are logged at ERROR and make the callback refuse everything.
std::function<bool(const std::string&)> navigation_handler(
    window_id::WindowId window_id, const std::vector<std::string>& patterns);

}  // namespace jov_desktop::webview
