/*
 * Describes the application's menu bar and turns the choice of an item into an event for the
 * dashboard window. The two functions are joined only by the item id strings, so an id changed in
 * one must be changed in the other.
 */
#include "jov_desktop/webview/menu.hpp"

#include <optional>

namespace jov_desktop::webview::menu {

namespace pw = platform_windowing;
using namespace event::window_event;

pw::Menu menu_bar() {
  auto item = [](const char* text, const char* id, const char* accelerator) {
    return pw::MenuItem{pw::MenuItem::Plain{text, id, true, accelerator, std::nullopt}};
  };
  auto predefined = [](pw::PredefinedItem kind, const char* text) {
    return pw::MenuItem{pw::MenuItem::Predefined{kind, text}};
  };
  pw::Menu bar;
  // Closing and quitting share the id "dashboard-quit", so super+w and super+q have the same
  // effect.
  bar.items.push_back(
      pw::MenuItem{pw::Submenu{"Orvane Yelm",
                               true,
                               {item("Backward", "dashboard-back", "super+["),
                                item("Forward", "dashboard-forward", "super+]"),
                                item("Reload", "dashboard-reload", "super+r"),
                                item("Close Window", "dashboard-quit", "super+w"),
                                item("Quit Orvane Yelm (UI)", "dashboard-quit", "super+q")}}});
  // Predefined items are given a kind and a text but no id, so handle_event has no branch for
  // them.
  bar.items.push_back(pw::MenuItem{pw::Submenu{
      "Edit",
      true,
      {predefined(pw::PredefinedItem::Undo, "Undo"), predefined(pw::PredefinedItem::Redo, "Redo"),
       pw::MenuItem{pw::MenuItem::Separator{}}, predefined(pw::PredefinedItem::Copy, "Copy"),
       predefined(pw::PredefinedItem::Paste, "Paste"), predefined(pw::PredefinedItem::Cut, "Cut"),
       predefined(pw::PredefinedItem::SelectAll, "Select All")}}});
  bar.items.push_back(pw::MenuItem{
      pw::Submenu{"Window", true, {predefined(pw::PredefinedItem::Minimize, "Minimize")}}});
  bar.items.push_back(pw::MenuItem{pw::Submenu{"Help", true, {}}});
  return bar;
}

// An id that matches no branch leaves `command` empty, and nothing is sent. The ids differ, so at
// most one branch applies.
void handle_event(std::string_view menu_event, const EventLoopProxy& proxy) {
  std::optional<event::WindowEvent> command;
  if (menu_event == "dashboard-back") command = event::WindowEvent{NavigateBack{}};
  if (menu_event == "dashboard-forward") command = event::WindowEvent{NavigateForward{}};
  if (menu_event == "dashboard-reload") command = event::WindowEvent{Reload{}};
  // Quitting from the menu hides the dashboard and does not end the process: super+q leads to
  // "dashboard-quit", which becomes a Hide event.
  if (menu_event == "dashboard-quit") command = event::WindowEvent{Hide{}};
  // After the loop has ended there is no window left to act on: the item does nothing.
  if (command)
    (void)proxy.send_event(event::to_window(window_id::DASHBOARD_ID, std::move(*command)));
}

}  // namespace jov_desktop::webview::menu
