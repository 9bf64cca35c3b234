// The windowing layer's interface: windows, webviews, the tray icon, menus, dialogs,
// monitors and the native side of the event loop.
//
// Two implementations: the GTK 3 + WebKitGTK 4.1 backend (gtk.hpp) and a fake that records
// every call in order (fake.hpp). Everything here runs on the main thread (the thread that
// runs the loop), except `Backend::wake`, `SchemeResponder::respond` and the wake-up behind
// an `EventLoopProxy`, which any thread may call. Callers normally use the typed loop of
// event_loop.hpp rather than `run`/`pump` directly.
#pragma once

#include <base_error/result.hpp>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform_windowing/types.hpp"

namespace platform_windowing {

class Window {
 public:
  virtual ~Window() = default;

  virtual NativeWindowId id() const = 0;
  virtual double scale_factor() const = 0;
  // The outer (frame) position in physical pixels.
  [[nodiscard]] virtual base_error::Result<PhysicalPosition, Error> outer_position() const = 0;
  // The content size in physical pixels.
  virtual PhysicalSize inner_size() const = 0;
  virtual void set_outer_position(const Position& position) = 0;
  virtual void set_inner_size(const LogicalSize& size) = 0;
  virtual bool is_visible() const = 0;
  virtual bool is_minimized() const = 0;
  virtual bool is_fullscreen() const = 0;
  // Maps the window and puts it in front. A popup window never takes the keyboard focus.
  virtual void show() = 0;
  virtual void hide() = 0;
  // Gives the window the keyboard focus and raises the application.
  virtual void focus() = 0;
  // None follows the system's appearance.
  virtual void set_theme(std::optional<Theme> theme) = 0;
  virtual void set_resizable(bool resizable) = 0;
  // The monitor that holds most of the window, if any.
  virtual std::optional<Monitor> current_monitor() const = 0;
  // Starts moving the window with the pointer, from the current pointer event.
  virtual void start_drag() = 0;
};

class Webview {
 public:
  virtual ~Webview() = default;

  // Runs `script` in the main frame. A script given before the first page load has finished
  // waits in a queue until then; an evaluation error goes to the webview's
  // `script_error_handler`.
  virtual void evaluate_script(std::string script) = 0;
  virtual void open_devtools() = 0;
  virtual void close_devtools() = 0;
  virtual bool is_devtools_open() const = 0;
};

class Tray {
 public:
  virtual ~Tray() = default;
  [[nodiscard]] virtual base_error::Result<void, Error> set_visible(bool visible) = 0;
  [[nodiscard]] virtual base_error::Result<void, Error> set_icon(const Icon& icon) = 0;
  virtual void set_icon_as_template(bool is_template) = 0;
  virtual void set_menu(const Menu& menu) = 0;
};

// The wake-up of the loop, usable from any thread and after the backend is gone (then it
// does nothing).
class Waker {
 public:
  virtual ~Waker() = default;
  virtual void wake() = 0;
};

// What the backend calls while its loop runs.
class LoopSink {
 public:
  virtual ~LoopSink() = default;
  // One native event.
  virtual void on_native(NativeEvent event) = 0;
  // The loop was woken through the waker: queued user events may be waiting.
  virtual void on_wake() = 0;
  // The instant asked for with `Backend::resume_at` has come.
  virtual void on_resume(StartCause cause) = 0;
};

// A new round of events that the loop starts by itself: at `at` (at once when it has
// passed), announced with `NewEvents { cause }`.
struct Resume {
  std::chrono::steady_clock::time_point at{};
  StartCause cause = StartCause::Poll;
};

class Backend {
 public:
  virtual ~Backend() = default;

  virtual std::shared_ptr<Waker> waker() = 0;

  // Runs the loop on the calling (main) thread: first `NewEvents { Init }`, then events as
  // they come, until `request_exit`; returns the code given there.
  virtual int run(LoopSink& sink) = 0;
  // Delivers what is pending without waiting; for tests and nested waits.
  virtual void pump(LoopSink& sink) = 0;
  // Ends `run` after the current call of the sink.
  virtual void request_exit(int code) = 0;
  // While `run` goes on: calls `LoopSink::on_resume` once at `resume->at`, also when other
  // events come meanwhile; a later call replaces the request and nullopt withdraws it.
  virtual void resume_at(std::optional<Resume> resume) = 0;
  // Runs `task` on the main thread after the current event has been handled.
  virtual void defer(std::function<void()> task) = 0;

  // The identifier of the next chosen menu item (menu bar or tray menu), without waiting.
  virtual std::optional<std::string> try_recv_menu_event() = 0;

  [[nodiscard]] virtual base_error::Result<std::shared_ptr<Window>, Error> create_window(
      const WindowAttributes& attributes) = 0;
  [[nodiscard]] virtual base_error::Result<std::shared_ptr<Webview>, Error> create_webview(
      Window& window, WebviewAttributes attributes) = 0;
  // The monitors in the system's order, and the primary one.
  virtual std::vector<Monitor> monitors() = 0;
  virtual std::optional<Monitor> primary_monitor() = 0;

  [[nodiscard]] virtual base_error::Result<std::unique_ptr<Tray>, Error> create_tray(
      TrayAttributes attributes) = 0;
  virtual void set_menu_bar(const Menu& menu) = 0;

  // Shows the dialog and waits for the answer, handling other events meanwhile.
  virtual DialogAnswer show_modal_dialog(const MessageDialog& dialog) = 0;
  // Shows the dialog and returns at once; the answer comes later, on the main thread.
  virtual void show_dialog(const MessageDialog& dialog,
                           std::function<void(DialogAnswer)> on_answer) = 0;

  virtual void set_activation_policy(ActivationPolicy policy) = 0;
};

}  // namespace platform_windowing
