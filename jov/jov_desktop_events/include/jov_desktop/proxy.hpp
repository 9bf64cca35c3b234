// Posting to the UI loop: the proxy type, the process-wide GLOBAL_PROXY and the window maps
// the loop owns.
//
//   if (auto proxy = jov_desktop::GLOBAL_PROXY.get()) {
//     auto sent = proxy->send_event(event::to_window(DASHBOARD_ID,
//     WindowEvent{window_event::Show{}})); if (!sent) { /* the loop is gone: sent.error().event is
//     the event back */ }
//   }
//
// Posting never waits; events arrive on the main thread in the order they were posted.
#pragma once

#include <memory>
#include <unordered_map>

#include "jov_desktop/event.hpp"
#include "jov_desktop/once_cell.hpp"
#include "platform_windowing/event_loop.hpp"

namespace jov_desktop {

using EventLoopProxy = platform_windowing::EventLoopProxy<event::Event>;
using EventLoop = platform_windowing::EventLoop<event::Event>;

namespace webview::window {
class WindowState;
}

using WindowMap =
    std::unordered_map<event::WindowId, std::shared_ptr<webview::window::WindowState>>;
using NativeWindowMap = std::unordered_map<platform_windowing::NativeWindowId,
                                           std::shared_ptr<webview::window::WindowState>>;

// The process-wide proxy, set once by the webview manager before any window exists.
extern OnceCell<EventLoopProxy> GLOBAL_PROXY;

}  // namespace jov_desktop
