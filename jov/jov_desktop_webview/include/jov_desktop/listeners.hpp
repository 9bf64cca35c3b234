// The tasks that turn bus notifications into commands for the UI loop: six settings
// listeners (theme, tray icon, the two pages' developer addresses) and the sign-on cookie
// listener, which clears the completions index 500 ms after the last of a burst
// of cookie changes. Each acts only on changes published after it subscribed.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "jov_desktop/event.hpp"
#include "jov_desktop/proxy.hpp"
#include "platform_async/clock.hpp"

namespace jov_auth {
class SignIn;
}

namespace jov_desktop::webview {

// Dark for exactly "dark", light for exactly "light", none (follow the system) otherwise.
std::optional<event::Theme> theme_of(const std::optional<std::string>& value);

// Starts the six settings listeners in order, then the cookie listener, on `executor`.
void init_webview_notification_listeners(const boost::asio::any_io_executor& executor,
                                         EventLoopProxy proxy);

// The cookie listener alone, with its quiet period measured on `clock`.
void spawn_durnhold_listener(
    const boost::asio::any_io_executor& executor, EventLoopProxy proxy,
    std::chrono::milliseconds quiet = std::chrono::milliseconds(500),
    std::shared_ptr<platform_async::Clock> clock = platform_async::Clock::real());

}  // namespace jov_desktop::webview

namespace jov_desktop::auth_watcher {
// Once onboarding is complete, checks whether somebody is signed in, and records false under
// "desktop.auth-watcher.logged-in" when nobody is: at once, then after each `period` of
// sleep on `clock`.
void spawn_auth_watcher(
    const boost::asio::any_io_executor& executor, std::shared_ptr<jov_auth::SignIn> sign_in,
    std::chrono::steady_clock::duration period = std::chrono::hours(1),
    std::shared_ptr<platform_async::Clock> clock = platform_async::Clock::real());
}  // namespace jov_desktop::auth_watcher
