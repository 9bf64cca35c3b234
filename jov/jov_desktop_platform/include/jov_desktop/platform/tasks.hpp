// The platform layer's tasks on the async runtime. None touches a window: each posts events
// through its own proxy clone.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <memory>
#include <optional>

#include "jov_desktop/proxy.hpp"
#include "jov_platform/window_server.hpp"
#include "jov_util/terminal.hpp"
#include "platform_accessibility/element.hpp"
#include "platform_async/mpsc.hpp"

namespace jov_desktop::webview::notification {
class WebviewNotificationsState;
}

namespace jov_desktop::platform::tasks {

// Turns every window-server event into desktop events, until the channel closes; a move or
// resize (already coalesced by the window server) asks for a caret refresh.
void spawn_window_server_task(const boost::asio::any_io_executor& executor,
                              platform_async::Receiver<jov_platform::WindowServerEvent> events,
                              EventLoopProxy proxy);
// Decides whether the autocomplete window serves the newly focused terminal.
void spawn_autocomplete_enablement(const boost::asio::any_io_executor& executor,
                                   std::optional<jov_util::terminal::Terminal> terminal,
                                   std::int32_t pid, bool exposes_accessibility,
                                   std::shared_ptr<platform_accessibility::System> accessibility,
                                   EventLoopProxy proxy);
// Reads the accessibility switch again after 100 ms and posts it.
void spawn_accessibility_recheck(const boost::asio::any_io_executor& executor,
                                 std::shared_ptr<platform_accessibility::System> accessibility,
                                 EventLoopProxy proxy);
// Tells the subscribed pages that the accessibility switch changed.
void spawn_accessibility_broadcast(
    const boost::asio::any_io_executor& executor,
    std::shared_ptr<webview::notification::WebviewNotificationsState> notifications, bool enabled,
    EventLoopProxy proxy);

// The decision of the enablement task, without the posting. `exposes_accessibility`: the
// focused window answers over accessibility; a window that does not (known only by its
// number, process and class) has no caret to follow unless the input method reports it.
bool autocomplete_enabled_for(const std::optional<jov_util::terminal::Terminal>& terminal,
                              std::int32_t pid, platform_accessibility::System& accessibility,
                              bool exposes_accessibility = true);

// Whether the terminal's caret and text input go through the product's input method.
bool served_by_input_method(const jov_util::terminal::Terminal& terminal);

// Asks the input method to report the caret.
void notify_input_method();

}  // namespace jov_desktop::platform::tasks
