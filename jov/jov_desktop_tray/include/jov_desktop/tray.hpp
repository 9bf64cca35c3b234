// The status-bar item: its icon and menu by sign-in state, the action of each menu item, and
// the menu's two background tasks, the update check with its dialogs and the uninstall.
//
// Everything but the tasks runs on the main thread inside the UI loop, which owns the item;
// windows are reached only by posting events through the loop's proxy. Item identifiers are
// the whole contract between the menu and `handle_event`.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "jov_desktop/proxy.hpp"
#include "jov_install/error.hpp"
#include "jov_install/index.hpp"
#include "jov_install/update.hpp"
#include "jov_os_shim/context.hpp"
#include "jov_telemetry_core/emitter.hpp"
#include "jov_util/error.hpp"
#include "platform_windowing/types.hpp"

namespace jov_desktop::tray {

inline constexpr std::string_view kDisplayName = "Orvane Yelm";
inline constexpr std::string_view kVersion = "1.12.7";
// The online user guide.
inline constexpr std::string_view kUserManualUrl =
    "https://docs.orvane.app/yelm/latest/userguide/getting-started.html";

// ---- images

// The built-in images as PNG bytes (36 x 36, 8-bit RGBA).
std::span<const std::uint8_t> signed_in_icon_png();
std::span<const std::uint8_t> signed_out_icon_png();
std::span<const std::uint8_t> attention_dot_png();

// Decodes a PNG into 8-bit RGBA pixels; none when the bytes are no PNG.
std::optional<platform_windowing::Icon> decode_png(std::span<const std::uint8_t> png);

// The status-bar icon: the glyph when signed in, with the amber dot when not.
platform_windowing::Icon get_icon(bool is_logged_in);

// ---- the menu

struct MenuElement {
  struct Info {
    std::optional<platform_windowing::Icon> icon;
    std::string text;
  };
  struct Entry {
    std::string text;
    std::string id;
  };
  struct Separator {};
  struct Submenu {
    std::vector<MenuElement> elements;
    std::string title;
  };
  std::variant<Info, Entry, Separator, Submenu> value;

  // An informational (disabled) item, with the image as its icon when there is one.
  static MenuElement info(std::optional<platform_windowing::Icon> image, std::string text);
  static MenuElement entry(std::string text, std::string id);
  static MenuElement separator() { return MenuElement{Separator{}}; }

  // Converts the element and appends it to `menu`.
  void add_to_submenu(std::vector<platform_windowing::MenuItem>& menu) const;
};

// The elements of the menu for a sign-in state ("desktop.completedOnboarding" decides the
// signed-out form).
std::vector<MenuElement> menu_elements(bool is_logged_in);
platform_windowing::Menu get_context_menu(bool is_logged_in);

// ---- clicks

// What a click does beside posting: opening the user guide, starting the menu's tasks and
// the telemetry report. Tests replace them.
struct TrayActions {
  std::function<void(std::string_view url)> open_url;
  std::function<void(const EventLoopProxy& proxy)> start_update;
  std::function<void()> start_uninstall;
  std::function<void(std::string id)> report_click;
};

// The product's own actions: the default browser, detached tasks on `executor` (the async
// runtime's), the telemetry report to `telemetry`.
TrayActions default_actions(boost::asio::any_io_executor executor,
                            std::shared_ptr<jov_telemetry_core::TelemetryEmitter> telemetry =
                                jov_telemetry_core::installed_emitter());

// Acts on one click of the item `id` (compared byte for byte), then reports it to telemetry.
void handle_event(std::string_view id, const EventLoopProxy& proxy, const TrayActions& actions);

// ---- the menu's update check

// What the update check calls; empty members take the product's own.
struct TrayUpdateServices {
  std::function<jov_install::Result<std::optional<jov_install::index::UpdatePackage>>(
      bool ignore_rollout)>
      check;
  std::function<jov_install::Result<bool>(const jov_os_shim::Context& ctx,
                                          jov_install::OnUpdate on_update,
                                          jov_install::UpdateOptions options)>
      update;
  // The build's variant text (default: the build manifest's, "full").
  std::optional<std::string> variant;
  // The bundle metadata document, none when there is none (default: read as the build
  // manifest says); the error when it cannot be read.
  std::function<jov_util::Result<std::optional<std::string>>(const jov_os_shim::Context& ctx)>
      bundle_metadata;
};

// Whether the update may go ahead: always off Linux or in a build not of variant "full";
// on Linux asks the release server first and, for an AppImage installation, the user.
boost::asio::awaitable<bool> should_continue_with_update(const jov_os_shim::Context& ctx,
                                                         const EventLoopProxy& proxy,
                                                         const TrayUpdateServices& services = {});

// The menu item "Check for updates...": runs the update in the background and tells the user
// the outcome in dialogs posted through `proxy`.
boost::asio::awaitable<void> tray_update(EventLoopProxy proxy, jov_os_shim::Context ctx,
                                         TrayUpdateServices services = {});

// ---- the menu's uninstall

struct UninstallServices {
  // Default: jov_install::common::uninstall with every component.
  std::function<jov_install::Result<void>(const jov_os_shim::Context& ctx)> uninstall;
  // Default: exit_process.
  std::function<void(int code)> exit_process;
};

// Removes the product (every component) without asking, then ends the process with 0.
boost::asio::awaitable<void> uninstall(UninstallServices services = {});

// Flushes the log and ends the process at once with `code`.
[[noreturn]] void exit_process(int code);

}  // namespace jov_desktop::tray
