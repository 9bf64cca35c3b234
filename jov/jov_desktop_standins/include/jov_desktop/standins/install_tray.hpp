// The post-launch install steps and the status-bar icon's image, menu and actions, until
// the desktop's install, update and tray code is built. `symlink` is complete; `run_install`
// only logs; the tray offers one item, "quit". The install and tray subsystem replaces this
// file and src/standins/install_tray_standin.cpp.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <filesystem>
#include <string_view>

#include "jov_desktop/proxy.hpp"
#include "jov_os_shim/context.hpp"
#include "jov_os_shim/error.hpp"
#include "platform_windowing/types.hpp"

namespace jov_desktop::install {

boost::asio::awaitable<void> run_install(jov_os_shim::Context ctx, bool ignore_immediate_update);

// Makes `link` a symbolic link to `target`: a correct link stays, anything else at `link`
// that is a link is replaced.
[[nodiscard]] std::expected<void, jov_os_shim::IoError> symlink(const std::filesystem::path& target, const std::filesystem::path& link);

}  // namespace jov_desktop::install

namespace jov_desktop::tray {

platform_windowing::Icon get_icon(bool is_logged_in);
platform_windowing::Menu get_context_menu(bool is_logged_in);
// Acts on a status-bar menu item ("quit" ends the process with 0); other ids are traced.
void handle_event(std::string_view menu_event, const EventLoopProxy& proxy);

}  // namespace jov_desktop::tray
