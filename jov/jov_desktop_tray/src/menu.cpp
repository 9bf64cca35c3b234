// The status-bar menu by sign-in state and the action of each of its items.
#include <boost/asio/any_io_executor.hpp>
#include <utility>

#include "jov_desktop/tray.hpp"
#include "jov_log/log.hpp"
#include "jov_settings/state.hpp"
#include "jov_telemetry/telemetry.hpp"
#include "jov_util/open.hpp"
#include "platform_async/runtime.hpp"

namespace jov_desktop::tray {

namespace pw = platform_windowing;
using namespace event;
using namespace event::window_event;

namespace {

constexpr std::string_view kMenuTarget = "jov_desktop::tray";

std::string not_working_label() { return std::string(kDisplayName) + " not working?"; }
std::string quit_label() { return "Quit " + std::string(kDisplayName); }
std::string not_set_up_label() { return std::string(kDisplayName) + " hasn't been set up yet..."; }
std::string version_label() { return "Version: " + std::string(kVersion); }

// Sends the navigation and the show as one batch, with the navigation placed first. The send
// result is dropped, so a click after the loop has closed has no effect here.
void post_to_dashboard(const EventLoopProxy& proxy, std::string path) {
  std::vector<event::WindowEvent> commands;
  commands.push_back(event::WindowEvent{NavigateRelative{std::move(path)}});
  commands.push_back(event::WindowEvent{Show{}});
  (void)proxy.send_event(
      to_window(webview::window_id::DASHBOARD_ID, event::WindowEvent{Batch{std::move(commands)}}));
}

// g++ 12 takes the inactive alternatives of a moved menu item for uninitialised reads.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
pw::MenuItem plain(const std::string& text, const std::string& id, bool enabled,
                   const std::optional<pw::Icon>& icon) {
  return pw::MenuItem{pw::MenuItem::Plain{text, id, enabled, std::nullopt, icon}};
}
#pragma GCC diagnostic pop

}  // namespace

// A 36 x 36 image must hold exactly 5184 bytes. The first factor is widened to size_t so that the
// product is not computed in 32 bits.
MenuElement MenuElement::info(std::optional<pw::Icon> image, std::string text) {
  // An image that does not hold its own size is no icon; the item goes without.
  if (image && image->rgba.size() != std::size_t{image->width} * image->height * 4) image.reset();
  return MenuElement{Info{std::move(image), std::move(text)}};
}

MenuElement MenuElement::entry(std::string text, std::string id) {
  return MenuElement{Entry{std::move(text), std::move(id)}};
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
// Appends exactly one item to the given list for each element; a submenu counts as one and carries
// its children inside.
void MenuElement::add_to_submenu(std::vector<pw::MenuItem>& menu) const {
  struct Visitor {
    std::vector<pw::MenuItem>& menu;
    // Informational items are disabled and have an empty id, so they name no action for
    // handle_event.
    void operator()(const Info& e) const { menu.push_back(plain(e.text, "", false, e.icon)); }
    void operator()(const Entry& e) const {
      menu.push_back(plain(e.text, e.id, true, std::nullopt));
    }
    void operator()(const Separator&) const {
      menu.push_back(pw::MenuItem{pw::MenuItem::Separator{}});
    }
    void operator()(const Submenu& e) const {
      pw::Submenu sub{e.title, true, {}};
      // Recurses into the submenu's own list, so nesting may go to any depth and the order of the
      // elements is kept. The list has to be filled before sub is moved into the menu.
      for (const auto& element : e.elements) element.add_to_submenu(sub.items);
      menu.push_back(pw::MenuItem{std::move(sub)});
    }
  };
  std::visit(Visitor{menu}, value);
}
#pragma GCC diagnostic pop

// Reads the onboarding state on each call, so a menu built earlier does not follow a later change;
// it has to be built again. The ids given here must match the strings compared in handle_event.
std::vector<MenuElement> menu_elements(bool is_logged_in) {
  const bool completed_onboarding =
      jov_settings::state::get_bool_or("desktop.completedOnboarding", false);
  // Stays empty if the image cannot be decoded, in which case the item is shown without an icon.
  auto dot = decode_png(attention_dot_png());
  std::vector<MenuElement> elements;
  // The sign-in state wins over the onboarding flag: a signed-in user gets "Settings" either way.
  // Signed out, a true flag gives "Log back in" and a false or absent one "Get Started", both with
  // the id "onboarding".
  if (is_logged_in) {
    elements.push_back(MenuElement::entry("Settings", "settings"));
  } else if (completed_onboarding) {
    elements.push_back(MenuElement::info(dot, "Your session has expired"));
    elements.push_back(MenuElement::entry("Log back in", "onboarding"));
  } else {
    elements.push_back(MenuElement::info(dot, not_set_up_label()));
    elements.push_back(MenuElement::entry("Get Started", "onboarding"));
  }
  // From here on the menu is the same for each sign-in state.
  elements.push_back(MenuElement::separator());
  elements.push_back(MenuElement::entry("User Guide", "user-manual"));
  elements.push_back(MenuElement::entry(not_working_label(), "not-working"));
  elements.push_back(MenuElement::separator());
  elements.push_back(MenuElement::info(std::nullopt, version_label()));
  elements.push_back(MenuElement::entry("Check for updates...", "update"));
  elements.push_back(MenuElement::separator());
  elements.push_back(MenuElement::entry(quit_label(), "quit"));
  return elements;
}

pw::Menu get_context_menu(bool is_logged_in) {
  pw::Menu menu;
  for (const auto& element : menu_elements(is_logged_in)) element.add_to_submenu(menu.items);
  return menu;
}

// The lambdas hold their own copies of the executor and the telemetry pointer, so the actions may
// outlive this call. The tasks are detached: a click returns without waiting for them.
TrayActions default_actions(boost::asio::any_io_executor executor,
                            std::shared_ptr<jov_telemetry_core::TelemetryEmitter> telemetry) {
  TrayActions actions;
  actions.open_url = [](std::string_view url) {
    // A failed open is only logged; the click goes on to its telemetry report.
    if (auto opened = jov_util::open::open_url(url); !opened) {
      JOV_LOG_ERROR(kMenuTarget, "Failed to open user manual url",
                    jov_log::field("err", opened.error()));
    }
  };
  actions.start_update = [executor](const EventLoopProxy& proxy) {
    // tray_update takes the proxy by value, so the task keeps its own copy after the click's
    // reference is gone.
    platform_async::spawn(executor, tray_update(proxy, jov_os_shim::Context::real()));
  };
  actions.start_uninstall = [executor] { platform_async::spawn(executor, uninstall()); };
  actions.report_click = [executor, telemetry](std::string id) {
    platform_async::spawn(executor,
                          jov_telemetry::send_menu_bar_actioned(telemetry, std::move(id)));
  };
  return actions;
}

// Runs at most one action for the id and then the report. Empty members of the actions are
// skipped, so a test may fill in only those it needs.
void handle_event(std::string_view id, const EventLoopProxy& proxy, const TrayActions& actions) {
  if (id == "settings") {
    post_to_dashboard(proxy, "/autocomplete");
  } else if (id == "onboarding") {
    // Serves both signed-out forms of the menu, as they share this id.
    post_to_dashboard(proxy, "/");
  } else if (id == "not-working") {
    post_to_dashboard(proxy, "/help");
  } else if (id == "user-manual") {
    if (actions.open_url) actions.open_url(kUserManualUrl);
  } else if (id == "update") {
    if (actions.start_update) actions.start_update(proxy);
  } else if (id == "uninstall") {
    if (actions.start_uninstall) actions.start_uninstall();
  } else if (id == "quit") {
    (void)proxy.send_event(exit_with(0));
  } else {
    // An unknown id is no error: it is logged at trace level and still reported below.
    JOV_LOG_TRACE(kMenuTarget, "Unhandled tray event", jov_log::field("id", id));
  }
  // Comes after the branches so that each click is reported, "quit" included, since that branch
  // only posts the exit event. The id is copied into a string because the report may run after the
  // view's text is gone.
  if (actions.report_click) actions.report_click(std::string(id));
}

}  // namespace jov_desktop::tray
