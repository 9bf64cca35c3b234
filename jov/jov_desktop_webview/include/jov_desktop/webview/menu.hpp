// The application menu bar: back, forward, reload, close and quit for the dashboard, and
// the standard edit and window items. Its own items act on the dashboard whichever window is
// in front.
#pragma once

#include <string_view>

#include "jov_desktop/proxy.hpp"
#include "platform_windowing/types.hpp"

namespace jov_desktop::webview::menu {

// The menu bar, not yet installed.
platform_windowing::Menu menu_bar();

// Posts the dashboard command of a menu-bar item ("dashboard-back", "dashboard-forward",
// "dashboard-reload", "dashboard-quit"); any other id posts nothing.
void handle_event(std::string_view menu_event, const EventLoopProxy& proxy);

}  // namespace jov_desktop::webview::menu
