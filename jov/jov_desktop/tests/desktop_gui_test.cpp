// The desktop's windows on the real GTK/WebKitGTK layer (run under tests/gui/with_display.sh):
// the UI routine runs its event loop with both windows; a placement at a caret and a Show
// reach the autocomplete window, which appears where the geometry says without taking the
// keyboard focus; the test pages' messages arrive as web-API requests; the tray icon is on
// the session bus. A screenshot of both windows goes to the build folder.
#include <gdk/gdk.h>
#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "build_paths.hpp"
#include "fixture.hpp"
#include "jov_log/testing.hpp"
#include "platform_process/process.hpp"
#include "platform_windowing/gtk.hpp"
#include "test_support/temp_dir.hpp"
#include "test_support/wait.hpp"

namespace jov_desktop {
namespace {

namespace pw = platform_windowing;
using namespace std::chrono_literals;
using namespace event;
using webview::window_id::AUTOCOMPLETE_ID;

std::string run(std::string program, std::vector<std::string> args) {
  auto out = platform_process::output(
      {std::move(program), std::move(args), {}, std::nullopt, "", std::nullopt});
  return out ? out->stdout_data : "";
}

std::string first_line(std::string text) { return text.substr(0, text.find('\n')); }

// The windows, the pages and the session bus answer slowly on a loaded machine.
constexpr std::chrono::milliseconds kDeadline = 60s;

// The session-bus name of this process's connection that serves the tray icon.
std::string tray_property(const std::string& property) {
  auto names = run("dbus-send", {"--session", "--dest=org.freedesktop.DBus", "--print-reply",
                                 "/org/freedesktop/DBus", "org.freedesktop.DBus.ListNames"});
  std::istringstream lines(names);
  for (std::string line; std::getline(lines, line);) {
    auto q = line.find("\":1.");
    if (q == std::string::npos) continue;
    std::string name = line.substr(q + 1, line.rfind('"') - q - 1);
    auto pid =
        run("dbus-send",
            {"--session", "--dest=org.freedesktop.DBus", "--print-reply", "/org/freedesktop/DBus",
             "org.freedesktop.DBus.GetConnectionUnixProcessID", "string:" + name});
    if (pid.find("uint32 " + std::to_string(::getpid())) == std::string::npos) continue;
    auto value =
        run("dbus-send",
            {"--session", "--dest=" + name, "--print-reply", "--reply-timeout=2000",
             "/org/ayatana/NotificationItem/yelm_desktop", "org.freedesktop.DBus.Properties.Get",
             "string:org.kde.StatusNotifierItem", "string:" + property});
    if (value.find("variant") != std::string::npos) return value;
  }
  return "";
}

TEST(DesktopOnGtk, BothWindowsTheCaretPlacementPageMessagesAndTheTray) {
  auto backend = pw::gtk::make_backend();
  if (!backend) GTEST_SKIP() << "no X display";
  testing::TempHome home;
  platform_async::Runtime runtime;
  const std::filesystem::path pages = build_paths::kTestPagesDir;
  auto ctx = jov_os_shim::Context::with(
      jov_os_shim::fs::Fs::fake({{"/usr/share/orvane-yelm/web/dashboard/index.html",
                                  test_support::read_file(pages / "dashboard/index.html")},
                                 {"/usr/share/orvane-yelm/web/autocomplete/index.html",
                                  test_support::read_file(pages / "autocomplete/index.html")}}),
      jov_os_shim::env::Env::fake(),
      jov_os_shim::platform::Platform::fake(jov_os_shim::platform::Os::Linux));
  auto manager = webview::WebviewManager::create(*backend, ctx, true, runtime.executor(), {false});
  ASSERT_TRUE(manager.build_dashboard({std::nullopt, false, true}, true));
  ASSERT_TRUE(manager.build_autocomplete(true));
  jov_log::testing::Capture capture;
  auto proxy = manager.event_loop().create_proxy();

  auto [tx, rx] = platform_async::unbounded_channel<WindowGeometryResult>();
  std::string dashboard_geometry, autocomplete_geometry, focus_before, focus_after, tray_id,
      tray_status;
  bool messages = false;
  std::atomic<bool> shot{false};
  std::thread checker([&, proxy, tx = std::move(tx)] {
    auto dashboard = [] {
      return first_line(run("xdotool", {"search", "--name", "^Orvane Yelm$"}));
    };
    auto autocomplete = [] {
      return first_line(run("xdotool", {"search", "--name", "^Jov Autocomplete$"}));
    };
    test_support::wait_until(
        [&] {
          focus_before = first_line(run("xdotool", {"getwindowfocus"}));
          return !dashboard().empty() && focus_before == dashboard();
        },
        kDeadline);
    // The desktop hears of that focus later than the X server tells xdotool, and handles it by
    // hiding the autocomplete window: on a loaded machine after the window below was shown,
    // unless the window is shown once the desktop has handled it (the focus report comes
    // right after the hide, through the same queue).
    test_support::wait_until(
        [&] { return !capture.find("Sending FullscreenStateUpdated").empty(); }, kDeadline);
    // Once the dashboard has the focus (which hides the autocomplete window): a caret at
    // (300, 900) on the 1920 x 1080 screen, where a 400 x 140 window fits below it, 4 points
    // down; the answer comes back on the channel, as for the web API's request.
    (void)proxy.send_event(to_window(
        AUTOCOMPLETE_ID,
        WindowEvent{window_event::Batch{
            {WindowEvent{window_event::UpdateWindowGeometry{
                 WindowPosition{WindowPosition::RelativeToCaret{
                     pw::LogicalPosition{300, 900}, pw::LogicalSize{2, 20}, Origin::TopLeft}},
                 pw::LogicalSize{400, 140}, pw::LogicalSize{0, 4}, false, tx}},
             WindowEvent{window_event::Show{}}}}}));
    test_support::wait_until(
        [&] {
          autocomplete_geometry = run("xdotool", {"getwindowgeometry", autocomplete()});
          return autocomplete_geometry.find("Position: 300,924") != std::string::npos &&
                 autocomplete_geometry.find("Geometry: 400x140") != std::string::npos;
        },
        kDeadline);
    // The dashboard is mapped before its size settles under the window manager: read it
    // until it holds the size asked for (or the deadline passes and the check below fails).
    test_support::wait_until(
        [&] {
          dashboard_geometry = run("xdotool", {"getwindowgeometry", dashboard()});
          return dashboard_geometry.find("Geometry: 960x720") != std::string::npos;
        },
        kDeadline);
    focus_after = first_line(run("xdotool", {"getwindowfocus"}));
    messages = test_support::wait_until(
        [&] {
          int seen = 0;
          for (const auto& e : capture.find("Web API request")) {
            if (e.fields.at(1).value == "7" && e.fields.at(0).value == "dashboard") seen |= 1;
            if (e.fields.at(1).value == "8" && e.fields.at(0).value == "autocomplete") seen |= 2;
          }
          return seen == 3;
        },
        kDeadline);
    test_support::wait_until(
        [&] {
          tray_id = tray_property("Id");
          tray_status = tray_property("Status");
          return !tray_id.empty();
        },
        kDeadline);
    // The screenshot is taken on the main thread, where GDK lives.
    auto* done = &shot;
    g_idle_add(
        [](gpointer data) -> gboolean {
          auto dir = std::filesystem::path(build_paths::kArtefactsDir);
          std::filesystem::create_directories(dir);
          GdkWindow* root = gdk_get_default_root_window();
          GdkPixbuf* pixbuf = gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root),
                                                         gdk_window_get_height(root));
          if (pixbuf) {
            gdk_pixbuf_save(pixbuf, (dir / "desktop-windows.png").c_str(), "png", nullptr, nullptr);
            g_object_unref(pixbuf);
          }
          static_cast<std::atomic<bool>*>(data)->store(true);
          return G_SOURCE_REMOVE;
        },
        done);
    test_support::wait_until([&] { return shot.load(); }, kDeadline);
    (void)proxy.send_event(exit_with(0));
  });

  int code = manager.run(runtime);
  checker.join();
  EXPECT_EQ(code, 0);
  EXPECT_NE(autocomplete_geometry.find("Position: 300,924"), std::string::npos)
      << autocomplete_geometry;
  EXPECT_NE(autocomplete_geometry.find("Geometry: 400x140"), std::string::npos)
      << autocomplete_geometry;
  EXPECT_NE(dashboard_geometry.find("Geometry: 960x720"), std::string::npos) << dashboard_geometry;
  EXPECT_FALSE(focus_before.empty());
  EXPECT_EQ(focus_after, focus_before) << "the autocomplete window took the focus";
  auto result = rx.try_recv();
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, (WindowGeometryResult{false, false}));
  EXPECT_TRUE(messages) << "the pages' messages did not arrive as web-API requests";
  EXPECT_NE(tray_id.find("\"yelm-desktop\""), std::string::npos) << tray_id;
  EXPECT_NE(tray_status.find("\"Active\""), std::string::npos) << tray_status;
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(build_paths::kArtefactsDir) /
                                      "desktop-windows.png"));
}

}  // namespace
}  // namespace jov_desktop
