// The update progress window: its loop, the page calls, the status relay and the hand-over
// of the launch-time update to the main thread.
#include <cmath>
#include <future>
#include <limits>
#include <thread>
#include <utility>

#include "base_json/nlohmann.hpp"
#include "jov_desktop/update.hpp"
#include "jov_log/log.hpp"

namespace jov_desktop::update {

namespace pw = platform_windowing;
using jov_install::UpdateStatus;

namespace {

constexpr std::string_view kProgressWindowTarget = "jov_desktop::update";

// A JSON string literal: quotes, backslashes and control characters escaped, bytes that are
// no UTF-8 replaced.
std::string json_literal(const std::string& text) {
  return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::int32_t progress_percent(float progress) {
  if (std::isnan(progress)) return 0;
  constexpr double kMax = std::numeric_limits<std::int32_t>::max();
  constexpr double kMin = std::numeric_limits<std::int32_t>::min();
  const double value = std::trunc(static_cast<double>(progress));
  if (value >= kMax) return std::numeric_limits<std::int32_t>::max();
  if (value <= kMin) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(value);
}

std::optional<std::string> progress_script(const UpdateStatus& status) {
  switch (status.kind) {
    case UpdateStatus::Kind::Progress:
      return "updateProgress(" + std::to_string(progress_percent(status.progress)) + ");";
    case UpdateStatus::Kind::Message:
      return "updateMessage(" + json_literal(status.text) + ");";
    case UpdateStatus::Kind::Error:
      return "updateError(" + json_literal(status.text) + ");";
    case UpdateStatus::Kind::Exit:
      return std::nullopt;
  }
  return std::nullopt;
}

void status_relay(pw::EventLoopProxy<UpdateStatus> proxy, jov_install::StatusReceiver statuses,
                  std::chrono::milliseconds pause) {
  std::this_thread::sleep_for(pause);  // the whole pause, also when a signal interrupts it
  while (auto status = statuses.recv()) {
    (void)proxy.send_event(std::move(*status));  // a loop that has ended drops it
  }
}

std::string ProgressWindowError::display() const {
  return std::string(kind_ == Kind::Window ? "Failed to create the update window: "
                                           : "Failed to create the update webview: ") +
         cause_.text;
}

base_error::Result<int, ProgressWindowError> run_progress_window(
    const std::shared_ptr<pw::Backend>& backend, jov_install::StatusReceiver statuses,
    std::chrono::milliseconds relay_pause) {
  pw::EventLoop<UpdateStatus> loop(backend);

  pw::WindowAttributes attributes;
  attributes.title = std::string(kProductName);
  attributes.inner_size = {350, 350};
  attributes.resizable = false;
  attributes.maximizable = false;
  attributes.decorations = false;
  attributes.shadow = true;
  attributes.visible = true;
  attributes.focused = true;
  attributes.centered = true;
  attributes.movable_by_background = true;  // no title bar: the user drags it by its page
  auto window = backend->create_window(attributes);
  if (!window) {
    return std::unexpected(
        ProgressWindowError(ProgressWindowError::Kind::Window, std::move(window.error())));
  }

  pw::WebviewAttributes page;
  page.html = std::string(progress_page());
  // A page call that fails is logged and the window goes on showing the next reports; it
  // does not stop the process, since the update itself runs in this process and would be cut
  // off mid-way (its lock and work folder left behind) for a progress bar that did not move.
  page.script_error_handler = [](std::string error) {
    JOV_LOG_ERROR(kProgressWindowTarget, "Failed to show the update's progress",
                  jov_log::field("err", error));
  };
  auto webview = backend->create_webview(**window, std::move(page));
  if (!webview) {
    return std::unexpected(
        ProgressWindowError(ProgressWindowError::Kind::Webview, std::move(webview.error())));
  }
  (*window)->focus();

  std::thread(status_relay, loop.create_proxy(), std::move(statuses), relay_pause).detach();

  const pw::NativeWindowId id = (*window)->id();
  return loop.run([&](pw::LoopEvent<UpdateStatus> event, pw::ControlFlow& flow) {
    flow = pw::ControlFlow::wait();
    if (auto* status = std::get_if<UpdateStatus>(&event)) {
      if (auto script = progress_script(*status)) {
        (*webview)->evaluate_script(std::move(*script));
      } else {
        flow = pw::ControlFlow::exit(0);
      }
      return;
    }
    const auto& native = std::get<pw::NativeEvent>(event);
    if (const auto* w = std::get_if<pw::WindowEvent>(&native);
        w && w->window == id && w->kind == pw::WindowEvent::Kind::CloseRequested) {
      flow = pw::ControlFlow::exit(0);
    }
  });
}

void MainThreadHandoff::request(std::function<void()> work) {
  {
    std::lock_guard lock(mutex_);
    if (work_) return;
    work_ = std::move(work);
  }
  cv_.notify_all();
}

void MainThreadHandoff::finish() {
  {
    std::lock_guard lock(mutex_);
    finished_ = true;
  }
  cv_.notify_all();
}

std::optional<std::function<void()>> MainThreadHandoff::wait() {
  std::unique_lock lock(mutex_);
  cv_.wait(lock, [&] { return finished_ || work_.has_value(); });
  if (work_) return std::move(work_);
  return std::nullopt;
}

jov_install::OnUpdate progress_window_callback(std::shared_ptr<pw::Backend> backend,
                                               std::shared_ptr<MainThreadHandoff> handoff,
                                               std::function<void(int)> exit_process) {
  return [backend = std::move(backend), handoff = std::move(handoff),
          exit_process = std::move(exit_process)](jov_install::StatusReceiver statuses) {
    auto receiver = std::make_shared<jov_install::StatusReceiver>(std::move(statuses));
    handoff->request([backend, receiver, exit_process] {
      auto code = run_progress_window(backend, std::move(*receiver));
      if (!code) {
        JOV_LOG_ERROR(kProgressWindowTarget, "The update window cannot be shown",
                      jov_log::field("err", code.error()));
        exit_process(1);
        return;
      }
      exit_process(*code);
    });
    // The window owns the rest of the process: the driver that called this never resumes.
    std::promise<void> never;
    never.get_future().wait();
  };
}

}  // namespace jov_desktop::update
