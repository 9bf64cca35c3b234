// The recording fake of the windowing layer: the oracle for tests of everything built on it.
//
// Every call that changes something is recorded, in order, as one line of text in
// `FakeBackend::calls()` ("window 1 show", "webview 2 eval window.history.back();", ...).
// Tests set the state the code under test reads (monitors, visibility, scale factors) and
// inject what a user or a page would do: native events, menu choices, page messages,
// navigations, scheme requests and dialog answers. `run` blocks like the real loop (events
// may be injected from other threads); `pump` delivers what is pending and returns.
#pragma once

#include <base_error/result.hpp>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform_async/clock.hpp"
#include "platform_windowing/backend.hpp"

namespace platform_windowing::fake {

class FakeBackend;

class FakeWindow final : public Window {
 public:
  FakeWindow(FakeBackend& backend, NativeWindowId id, WindowAttributes attributes);

  NativeWindowId id() const override { return id_; }
  double scale_factor() const override { return scale_; }
  [[nodiscard]] base_error::Result<PhysicalPosition, Error> outer_position() const override;
  PhysicalSize inner_size() const override { return inner_; }
  void set_outer_position(const Position& position) override;
  void set_inner_size(const LogicalSize& size) override;
  bool is_visible() const override { return visible_; }
  bool is_minimized() const override { return minimized_; }
  bool is_fullscreen() const override { return fullscreen_; }
  void show() override;
  void hide() override;
  void focus() override;
  void set_theme(std::optional<Theme> theme) override;
  void set_resizable(bool resizable) override;
  std::optional<Monitor> current_monitor() const override { return monitor_; }
  void start_drag() override;

  // Test controls.
  const WindowAttributes& attributes() const { return attributes_; }
  std::optional<Theme> theme() const { return theme_; }
  bool resizable() const { return resizable_; }
  void set_scale_factor(double scale) { scale_ = scale; }
  void set_position(PhysicalPosition p) { position_ = p; }
  void set_position_error(std::optional<std::string> text) { position_error_ = std::move(text); }
  void set_visible(bool v) { visible_ = v; }
  void set_minimized(bool v) { minimized_ = v; }
  void set_fullscreen(bool v) { fullscreen_ = v; }
  void set_monitor(std::optional<Monitor> m) { monitor_ = std::move(m); }

 private:
  void record(const std::string& what) const;

  FakeBackend& backend_;
  NativeWindowId id_;
  WindowAttributes attributes_;
  double scale_ = 1.0;
  PhysicalPosition position_;
  std::optional<std::string> position_error_;
  PhysicalSize inner_;
  bool visible_;
  bool minimized_ = false;
  bool fullscreen_ = false;
  bool resizable_;
  std::optional<Theme> theme_;
  std::optional<Monitor> monitor_;
};

class FakeWebview final : public Webview {
 public:
  FakeWebview(FakeBackend& backend, NativeWindowId window, WebviewAttributes attributes);

  void evaluate_script(std::string script) override;
  void open_devtools() override;
  void close_devtools() override;
  bool is_devtools_open() const override { return devtools_open_; }

  // Test controls: what a page does.
  const WebviewAttributes& attributes() const { return attributes_; }
  NativeWindowId window() const { return window_; }
  // Every script evaluated so far, in order.
  const std::vector<std::string>& scripts() const { return scripts_; }
  // The top-level document posts `text` through window.ipc.postMessage: by default the one
  // at the page's address (the first page, or the last navigation the handler allowed).
  void post_message(const std::string& text);
  void post_message(const std::string& text, const std::string& document_url);
  // The page tries to navigate; returns whether the navigation handler allowed it (the page
  // is then at `url`, and the commit handler has been told so).
  bool navigate(const std::string& url);
  // The address of the top-level document.
  const std::string& location() const { return location_; }
  // The page requests a URL of a custom scheme; returns the answer once the handler has
  // given one (none when it has not answered yet or the scheme is not registered).
  std::optional<SchemeResponse> request(SchemeRequest request);
  // The next evaluation reports this error to the script-error handler.
  void fail_next_script(std::string error) { next_error_ = std::move(error); }

 private:
  FakeBackend& backend_;
  NativeWindowId window_;
  WebviewAttributes attributes_;
  std::vector<std::string> scripts_;
  bool devtools_open_ = false;
  std::optional<std::string> next_error_;
  std::string location_;
};

class FakeTray final : public Tray {
 public:
  FakeTray(FakeBackend& backend, TrayAttributes attributes);
  ~FakeTray() override;
  [[nodiscard]] base_error::Result<void, Error> set_visible(bool visible) override;
  [[nodiscard]] base_error::Result<void, Error> set_icon(const Icon& icon) override;
  void set_icon_as_template(bool is_template) override;
  void set_menu(const Menu& menu) override;

  const TrayAttributes& attributes() const { return attributes_; }
  bool visible() const { return visible_; }
  // The next set_visible / set_icon fails with this text.
  void fail_next(std::string error) { next_error_ = std::move(error); }

 private:
  FakeBackend& backend_;
  TrayAttributes attributes_;
  bool visible_ = true;
  std::optional<std::string> next_error_;
};

class FakeBackend final : public Backend, public std::enable_shared_from_this<FakeBackend> {
 public:
  // The loop's resume instants are read on `clock` (a ManualClock in tests of WaitUntil).
  explicit FakeBackend(
      std::shared_ptr<platform_async::Clock> clock = platform_async::Clock::real());
  ~FakeBackend() override;

  std::shared_ptr<Waker> waker() override;
  int run(LoopSink& sink) override;
  void pump(LoopSink& sink) override;
  void request_exit(int code) override;
  void resume_at(std::optional<Resume> resume) override;
  void defer(std::function<void()> task) override;
  std::optional<std::string> try_recv_menu_event() override;
  [[nodiscard]] base_error::Result<std::shared_ptr<Window>, Error> create_window(
      const WindowAttributes& attributes) override;
  [[nodiscard]] base_error::Result<std::shared_ptr<Webview>, Error> create_webview(
      Window& window, WebviewAttributes attributes) override;
  std::vector<Monitor> monitors() override;
  std::optional<Monitor> primary_monitor() override;
  [[nodiscard]] base_error::Result<std::unique_ptr<Tray>, Error> create_tray(
      TrayAttributes attributes) override;
  void set_menu_bar(const Menu& menu) override;
  DialogAnswer show_modal_dialog(const MessageDialog& dialog) override;
  void show_dialog(const MessageDialog& dialog,
                   std::function<void(DialogAnswer)> on_answer) override;
  void set_activation_policy(ActivationPolicy policy) override;

  // The record of calls, in order. Thread-safe.
  std::vector<std::string> calls() const;
  void clear_calls();
  void record(std::string line);

  // Injection, from any thread: the loop delivers them in order.
  void inject(NativeEvent event);
  void choose_menu_item(std::string id);

  // State the code under test reads.
  void set_monitors(std::vector<Monitor> monitors, std::size_t primary = 0);
  void set_modal_answer(DialogAnswer answer) { modal_answer_ = answer; }
  // The next create_window / create_webview / create_tray fails with this text.
  void fail_next_create(std::string error) { next_create_error_ = std::move(error); }

  // Windows and webviews by native window id (null when there is none).
  FakeWindow* window(NativeWindowId id) const;
  FakeWebview* webview(NativeWindowId id) const;
  FakeTray* tray() const { return tray_; }
  void forget_tray(FakeTray* tray) {
    if (tray_ == tray) tray_ = nullptr;
  }
  const std::optional<Menu>& menu_bar() const { return menu_bar_; }
  // Answers the oldest dialog still waiting for an answer; false when none waits.
  bool answer_dialog(DialogAnswer answer);
  std::size_t waiting_dialogs() const { return dialog_answers_.size(); }
  bool exit_requested() const;
  int exit_code() const;

 private:
  class FakeWaker;
  void wake_from_proxy();
  bool deliver_pending(LoopSink& sink);

  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::string> calls_;
  std::deque<NativeEvent> native_;
  std::deque<std::string> menu_events_;
  bool woken_ = false;
  std::optional<Resume> resume_;
  std::shared_ptr<platform_async::Clock> clock_;
  bool exit_ = false;
  int exit_code_ = 0;
  std::shared_ptr<FakeWaker> waker_;

  std::deque<std::function<void()>> deferred_;
  std::vector<Monitor> monitors_;
  std::size_t primary_ = 0;
  DialogAnswer modal_answer_ = DialogAnswer::Ok;
  std::deque<std::function<void(DialogAnswer)>> dialog_answers_;
  std::optional<std::string> next_create_error_;
  std::optional<Menu> menu_bar_;
  NativeWindowId next_id_ = 1;
  std::map<NativeWindowId, std::weak_ptr<FakeWindow>> windows_;
  std::map<NativeWindowId, std::weak_ptr<FakeWebview>> webviews_;
  FakeTray* tray_ = nullptr;
};

// One-line renderings used in the record.
std::string describe(const WindowAttributes& attributes);
std::string describe(const Menu& menu);
std::string describe(const MessageDialog& dialog);

}  // namespace platform_windowing::fake
