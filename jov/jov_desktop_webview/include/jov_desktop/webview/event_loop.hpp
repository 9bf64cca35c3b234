// The handler of the UI event loop: applies every posted `Event` and the few native events
// the desktop reacts to, on the main thread, one call at a time. It never blocks: dialogs
// are answered later, and follow-up work is posted as a new event.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <memory>

#include "jov_desktop/platform/state.hpp"
#include "jov_desktop/proxy.hpp"
#include "jov_desktop/webview/notification.hpp"
#include "jov_desktop/webview/window.hpp"
#include "platform_windowing/backend.hpp"
#include "platform_windowing/event_loop.hpp"

namespace jov_desktop::webview {

struct LoopState {
  EventLoopProxy proxy;
  std::unique_ptr<platform_windowing::Tray> tray;
  WindowMap windows_by_id;
  NativeWindowMap windows_by_native_id;
  std::shared_ptr<jov_remote_ipc::JovtermState> jovterm_state;
  platform::PlatformState platform_state;
  std::shared_ptr<notification::WebviewNotificationsState> notifications_state;
  window::ApiSender api_sender;
  // Where the dialog-answer tasks run.
  boost::asio::any_io_executor executor;
};

class MainLoopHandler {
 public:
  MainLoopHandler(LoopState state, platform_windowing::Backend& backend)
      : state_(std::move(state)), backend_(backend) {}

  void operator()(platform_windowing::LoopEvent<event::Event> event,
                  platform_windowing::ControlFlow& flow);

 private:
  void native_window_event(const platform_windowing::WindowEvent& event);
  void user_event(event::Event event, platform_windowing::ControlFlow& flow);
  void deliver(window::WindowState& window, event::WindowEvent command);
  void open_urls(const std::vector<std::string>& urls);
  void post(event::Event event, bool fatal_on_failure);

  LoopState state_;
  platform_windowing::Backend& backend_;
};

}  // namespace jov_desktop::webview
