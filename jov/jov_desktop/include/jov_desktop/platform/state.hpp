// The desktop's one handle to the platform layer, and the platform layer's process-wide
// values.
//
// On Linux the platform layer (window-server observation and caret tracking over AT-SPI) is
// built separately; until then `PlatformState::handle` logs each event and keeps only the
// active external window, and the accessibility flag starts true (a Linux process needs no
// per-process permission to read the accessibility bus).
#pragma once

#include <memory>
#include <mutex>
#include <optional>

#include "jov_desktop/platform/event.hpp"
#include "jov_desktop/proxy.hpp"
#include "platform_windowing/backend.hpp"

namespace jov_desktop::webview::notification {
class WebviewNotificationsState;
}

namespace jov_desktop::platform {

class PlatformState {
 public:
  explicit PlatformState(EventLoopProxy proxy);

  // Applies one platform event, on the main thread.
  void handle(PlatformBoundEvent event, platform_windowing::Backend& target, const WindowMap& windows_by_id,
              const std::shared_ptr<webview::notification::WebviewNotificationsState>& notifications) const;

  // The accessibility flag: initialised on first use, then changed only by
  // `AccessibilityUpdated`.
  static bool accessibility_is_enabled();

  // A copy of the external window that last took the keyboard focus, taken under the lock.
  std::optional<PlatformWindowImpl> active_window() const;
  void set_active_window(std::optional<PlatformWindowImpl> window) const;

  const EventLoopProxy& proxy() const { return impl_->proxy; }

 private:
  struct Impl {
    explicit Impl(EventLoopProxy p) : proxy(std::move(p)) {}
    EventLoopProxy proxy;
    mutable std::mutex active_window_mutex;
    std::optional<PlatformWindowImpl> active_window;
  };
  std::shared_ptr<Impl> impl_;
};

// "PlatformState" for the geometry span.
std::string debug_string(const PlatformState& state);

// The activation policy last applied. Every writer goes through `apply_activation_policy`:
// under the lock, a policy equal to the stored one changes nothing and is not applied.
platform_windowing::ActivationPolicy current_activation_policy();
void apply_activation_policy(platform_windowing::ActivationPolicy wanted, platform_windowing::Backend& target);
// Stores a policy without applying it (start-up, before the loop exists).
void store_activation_policy(platform_windowing::ActivationPolicy policy);

}  // namespace jov_desktop::platform
