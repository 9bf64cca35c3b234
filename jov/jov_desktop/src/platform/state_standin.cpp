// Stand-in for the platform layer until the Linux one (window-server observation and caret
// tracking over AT-SPI) exists: every platform event is logged; the active external window
// and the accessibility flag are kept, since the window geometry and the event loop read
// them. The platform layer replaces this file.
#include <atomic>
#include <mutex>

#include "jov_desktop/platform/access.hpp"
#include "jov_desktop/platform/state.hpp"
#include "jov_log/log.hpp"

namespace jov_desktop::platform {

namespace {

constexpr std::string_view kTarget = "jov_desktop::platform";

std::atomic<bool>& accessibility_flag() {
  // A Linux process needs no permission of its own to read the accessibility bus.
  static std::atomic<bool> enabled{true};
  return enabled;
}

std::mutex& policy_mutex() {
  static std::mutex m;
  return m;
}
platform_windowing::ActivationPolicy policy = platform_windowing::ActivationPolicy::Regular;

}  // namespace

PlatformState::PlatformState(EventLoopProxy proxy) : impl_(std::make_shared<Impl>(std::move(proxy))) {}

void PlatformState::handle(PlatformBoundEvent event, platform_windowing::Backend&, const WindowMap&,
                           const std::shared_ptr<webview::notification::WebviewNotificationsState>&) const {
  jov_log::debug(kTarget, "Platform event", jov_log::Field{"event", debug_string(event)});
  if (auto* e = std::get_if<platform_bound::AccessibilityUpdated>(&event.value)) {
    accessibility_flag().store(e->enabled);
  } else if (auto* e = std::get_if<platform_bound::ExternalWindowFocusChanged>(&event.value)) {
    set_active_window(std::move(e->window));
  } else if (auto* e = std::get_if<platform_bound::WindowDestroyed>(&event.value)) {
    std::lock_guard lock(impl_->active_window_mutex);
    if (impl_->active_window && impl_->active_window->pid == e->app.pid) impl_->active_window.reset();
  }
}

bool PlatformState::accessibility_is_enabled() { return accessibility_flag().load(); }

bool is_process_trusted() { return accessibility_flag().load(); }

bool open_accessibility() {
  jov_log::info(kTarget, "Opening the accessibility settings is not available yet");
  return false;
}

std::optional<std::filesystem::path> get_bundle_path() { return std::nullopt; }

std::optional<PlatformWindowImpl> PlatformState::active_window() const {
  std::lock_guard lock(impl_->active_window_mutex);
  return impl_->active_window;
}

void PlatformState::set_active_window(std::optional<PlatformWindowImpl> window) const {
  std::lock_guard lock(impl_->active_window_mutex);
  impl_->active_window = std::move(window);
}

std::string debug_string(const PlatformState&) { return "PlatformState"; }

platform_windowing::ActivationPolicy current_activation_policy() {
  std::lock_guard lock(policy_mutex());
  return policy;
}

void apply_activation_policy(platform_windowing::ActivationPolicy wanted, platform_windowing::Backend& target) {
  std::lock_guard lock(policy_mutex());
  if (policy == wanted) return;
  policy = wanted;
  target.set_activation_policy(wanted);
}

void store_activation_policy(platform_windowing::ActivationPolicy wanted) {
  std::lock_guard lock(policy_mutex());
  policy = wanted;
}

}  // namespace jov_desktop::platform
