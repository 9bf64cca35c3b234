// The desktop's one handle to the platform layer, and the platform layer's process-wide
// values.
//
// `handle` runs on the main thread for every platform event: it starts the window-server
// observer (accessibility and workspace), keeps the focused external window, moves the
// autocomplete window to that window's caret, keeps the activation policy in step with the
// dashboard and full-screen windows, and relays accessibility changes. Work that waits runs as
// tasks on the async runtime, which reach the loop only by posting events. The
// accessibility flag is the session's accessibility switch (`org.a11y.Status.IsEnabled`).
// Lock order: a window's geometry lock before the platform state's lock.
#pragma once

#include <atomic>
#include <base_error/error.hpp>
#include <base_error/result.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "jov_desktop/platform/event.hpp"
#include "jov_desktop/proxy.hpp"
#include "jov_platform/services.hpp"
#include "platform_windowing/backend.hpp"

namespace jov_desktop::webview::notification {
class WebviewNotificationsState;
}
namespace jov_platform {
class WindowServer;
}

namespace jov_desktop::platform {

// What the icon scheme asks for: the icon of a file type (an extension) or of a path.
struct IconRequest {
  enum class Kind { FileType, Path };
  Kind kind = Kind::FileType;
  std::string text;
};
// What it serves: PNG (or SVG) bytes.
struct IconAsset {
  enum class Kind { Png, Svg };
  std::shared_ptr<const std::vector<std::uint8_t>> bytes;
  Kind kind = Kind::Png;
};

// Why the autocomplete window could not follow the caret.
class RefreshPositionError final : public base_error::StdError {
 public:
  enum class Kind { NoActiveWindow, NoCursorPosition };

  explicit RefreshPositionError(Kind kind) : kind_(kind) {}

  Kind kind() const { return kind_; }
  // "No active window" or "Failed to get cursor position".
  std::string display() const override;

 private:
  Kind kind_;
};

// The platform state's record, fields in this order: the event-loop proxy that the platform
// events' handling posts through, and the external window that last took the keyboard focus
// (empty at first). The rest is what the Linux layer needs beside them.
struct PlatformStateImpl {
  PlatformStateImpl(EventLoopProxy p, boost::asio::any_io_executor ex, jov_platform::Services s)
      : proxy(std::move(p)), executor(std::move(ex)), services(std::move(s)) {}
  EventLoopProxy proxy;
  mutable std::mutex active_window_mutex;
  std::optional<PlatformWindowImpl> active_window;
  boost::asio::any_io_executor executor;
  jov_platform::Services services;
  // A move or resize was reported and its caret refresh has not started (see WindowServer).
  std::shared_ptr<std::atomic<bool>> move_pending = std::make_shared<std::atomic<bool>>(false);
  std::atomic<std::uint64_t> focus_generation{0};
};

class PlatformState {
 public:
  // `executor` runs the platform tasks; `services` are the process's unless given.
  PlatformState(EventLoopProxy proxy, boost::asio::any_io_executor executor);
  PlatformState(EventLoopProxy proxy, boost::asio::any_io_executor executor,
                jov_platform::Services services);

  // Whether the desktop's window with an id is visible; none when it is not built.
  using WindowVisibility = std::function<std::optional<bool>(const event::WindowId&)>;

  // Applies one platform event, on the main thread.
  void handle(
      PlatformBoundEvent event, platform_windowing::Backend& target,
      const WindowVisibility& window_visible,
      const std::shared_ptr<webview::notification::WebviewNotificationsState>& notifications) const;

  // The accessibility flag: initialised on first use, then changed only by
  // `AccessibilityUpdated`.
  static bool accessibility_is_enabled();

  // A copy of the external window that last took the keyboard focus, taken under the lock.
  std::optional<PlatformWindowImpl> active_window() const;
  void set_active_window(std::optional<PlatformWindowImpl> window) const;

  const EventLoopProxy& proxy() const;

  // The workspace's record of the element's window (see jov_platform::window_info).
  std::optional<jov_platform::WindowInfo> window_info(const UIElement& element,
                                                      bool all_windows) const;

  // Moves the autocomplete window to the caret of the active external window.
  base_error::Result<void, RefreshPositionError> refresh_window_position() const;

  // Counts the keyboard focus's moves between external windows (and the end of the active
  // one). A caret position placed under an earlier count belongs to another window: the
  // autocomplete window does not show there again, only at a caret placed since.
  std::uint64_t focus_generation() const;

  // A 32-pixel PNG icon for a file type or a path; call on the main thread.
  static std::optional<IconAsset> icon_lookup(const IconRequest& request);

  using Impl = PlatformStateImpl;

 private:
  std::shared_ptr<Impl> impl_;
};

// Whether the session grants the accessibility the caret needs: initialised on first use with
// the session's answer (asking shows no prompt), then changed only by `AccessibilityUpdated`.
// The once-initialisation is safe from any thread; a store is sequentially consistent.
class AccessibilityEnabled {
 public:
  constexpr AccessibilityEnabled() = default;
  AccessibilityEnabled(const AccessibilityEnabled&) = delete;
  AccessibilityEnabled& operator=(const AccessibilityEnabled&) = delete;

  bool load() const;
  // Initialises first, so that a later first use cannot overwrite the stored value.
  void store(bool enabled);

 private:
  void initialise() const;
  mutable std::once_flag once_;
  mutable std::atomic<bool> value_{false};
};
extern AccessibilityEnabled ACCESSIBILITY_ENABLED;

// The activation policy last applied (regular at first), behind its lock. Writers go through
// `apply_activation_policy`, which compares and applies under the lock.
struct ActivationPolicyCell {
  std::mutex mutex;
  platform_windowing::ActivationPolicy policy = platform_windowing::ActivationPolicy::Regular;
};
extern ActivationPolicyCell ACTIVATION_POLICY;

// What callbacks without a receiver need, each slot behind its own reader-writer lock, both
// empty until the window-server observer starts (`Initialize`), which replaces and releases
// what an earlier start stored: the event-loop proxy that the caret refresh posts through, and
// the observer, kept alive for the rest of the process.
struct Unmanaged {
  std::shared_mutex sender_mutex;
  std::optional<EventLoopProxy> event_sender;
  std::shared_mutex server_mutex;
  std::shared_ptr<jov_platform::WindowServer> window_server;
  // The session's accessibility switch's subscription, kept beside the observer.
  std::shared_ptr<void> trust_subscription;
};
// Never destroyed: threads that end after `main` may still read it.
extern Unmanaged& UNMANAGED;

// "PlatformState" for the geometry span.
std::string debug_string(const PlatformState& state);

// The activation policy last applied. Every writer goes through `apply_activation_policy`:
// under the lock, a policy equal to the stored one changes nothing and is not applied.
platform_windowing::ActivationPolicy current_activation_policy();
void apply_activation_policy(platform_windowing::ActivationPolicy wanted,
                             platform_windowing::Backend& target);
// Stores a policy without applying it (start-up, before the loop exists).
void store_activation_policy(platform_windowing::ActivationPolicy policy);

}  // namespace jov_desktop::platform
