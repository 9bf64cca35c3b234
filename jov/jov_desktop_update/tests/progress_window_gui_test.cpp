// The update progress window on a real display (GTK + WebKitGTK under Xvfb and openbox): it
// opens centred, 350x350 and without a frame, its page shows what a scripted update sends
// (the progress bar is read back from the screen), a drag on its page moves it (it has no
// title bar), and Exit ends its loop with 0. A
// screenshot of the window goes to the build folder's artefacts/.
#include <gdk/gdk.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "build_paths.hpp"
#include "jov_desktop/update.hpp"
#include "platform_process/process.hpp"
#include "platform_windowing/gtk.hpp"
#include "test_support/wait.hpp"

namespace jov_desktop::update {
namespace {

using jov_install::UpdateStatus;
constexpr auto kDeadline = std::chrono::seconds(60);

std::string run(std::string program, std::vector<std::string> args) {
  platform_process::Command c;
  c.program = std::move(program);
  c.args = std::move(args);
  auto out = platform_process::output(c);
  return out ? out->stdout_data : "";
}

std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

struct Shot {
  std::filesystem::path path;
  int x = 0, y = 0, width = 0, height = 0;
  // The longest run of the progress bar's blue in one row of the window.
  std::atomic<int> blue_run{-1};
};

// On the main thread, where GDK lives: saves the window's area of the screen and measures the bar.
gboolean take_shot(gpointer data) {
  auto* shot = static_cast<Shot*>(data);
  GdkWindow* root = gdk_get_default_root_window();
  GdkPixbuf* pixbuf = gdk_pixbuf_get_from_window(root, shot->x, shot->y, shot->width, shot->height);
  int longest = 0;
  if (pixbuf) {
    std::filesystem::create_directories(shot->path.parent_path());
    gdk_pixbuf_save(pixbuf, shot->path.c_str(), "png", nullptr, nullptr);
    const int channels = gdk_pixbuf_get_n_channels(pixbuf);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    const guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
    for (int row = 0; row < gdk_pixbuf_get_height(pixbuf); ++row) {
      int current = 0;
      for (int col = 0; col < gdk_pixbuf_get_width(pixbuf); ++col) {
        const guchar* p = pixels + row * stride + col * channels;
        const bool blue = p[0] < 40 && p[1] > 100 && p[1] < 150 && p[2] > 220;
        current = blue ? current + 1 : 0;
        longest = std::max(longest, current);
      }
    }
    g_object_unref(pixbuf);
  }
  shot->blue_run.store(longest);
  return G_SOURCE_REMOVE;
}

TEST(ProgressWindowOnDisplay, OpensCentredShowsTheReportsAndExitsWithZero) {
  // The page's outside stylesheet goes to a closed port on this machine.
  for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy"}) {
    ::setenv(name, "http://127.0.0.1:9", 1);
  }
  auto backend = platform_windowing::gtk::make_backend();
  if (!backend) GTEST_SKIP() << "no display: " << backend.error().text;

  auto [tx, rx] = jov_install::status_channel();
  Shot shot;
  shot.path = std::filesystem::path(build_paths::kArtefactsDir) / "update-progress-window.png";
  std::string window_id, geometry, dragged;
  bool drawn = false;

  std::thread update([&, tx = tx] {
    ASSERT_TRUE(tx.send(UpdateStatus::make_progress(42.7f)));
    ASSERT_TRUE(
        tx.send(UpdateStatus::message("Installing \"1.13.0\" from C:\\updates\nplease wait")));
    test_support::wait_until(
        [&] {
          window_id =
              first_line(run("xdotool", {"search", "--onlyvisible", "--name", "^Orvane Yelm$"}));
          return !window_id.empty();
        },
        kDeadline);
    test_support::wait_until(
        [&] {
          geometry = run("xdotool", {"getwindowgeometry", window_id});
          return geometry.find("Geometry: 350x350") != std::string::npos;
        },
        kDeadline);
    shot.x = 785;
    shot.y = 365;
    shot.width = 350;
    shot.height = 350;
    // The bar grows over half a second once the page has loaded: read the screen until it
    // is 42% of the track wide (the track is 80% of 350 px, less its border).
    drawn = test_support::wait_until(
        [&] {
          shot.blue_run.store(-1);
          g_idle_add(take_shot, &shot);
          test_support::wait_until([&] { return shot.blue_run.load() >= 0; }, kDeadline);
          const int run_px = shot.blue_run.load();
          return run_px >= 112 && run_px <= 124;
        },
        kDeadline);
    // A drag that starts on the page, near its top left corner: the window follows.
    run("xdotool", {"mousemove", "800",   "380",       "sleep",   "0.3", "mousedown", "1",
                    "sleep",     "0.3",   "mousemove", "850",     "430", "sleep",     "0.1",
                    "mousemove", "950",   "480",       "sleep",   "0.1", "mousemove", "1000",
                    "500",       "sleep", "0.3",       "mouseup", "1"});
    test_support::wait_until(
        [&] {
          dragged = run("xdotool", {"getwindowgeometry", window_id});
          return dragged.find("Position: 785,365") == std::string::npos;
        },
        kDeadline);
    ASSERT_TRUE(tx.send(UpdateStatus::exit()));
  });

  auto code = run_progress_window(*backend, std::move(rx), std::chrono::milliseconds(0));
  update.join();
  ASSERT_TRUE(code) << code.error().display();
  EXPECT_EQ(*code, 0);
  EXPECT_FALSE(window_id.empty());
  // Centred on the 1920x1080 screen, with no frame around the content.
  EXPECT_NE(geometry.find("Position: 785,365"), std::string::npos) << geometry;
  EXPECT_NE(geometry.find("Geometry: 350x350"), std::string::npos) << geometry;
  EXPECT_TRUE(drawn) << "the bar is " << shot.blue_run.load() << " px wide";
  // Moved as far as the drag went: 200 px to the right, 120 px down.
  EXPECT_NE(dragged.find("Position: 985,485"), std::string::npos) << dragged;
  EXPECT_TRUE(std::filesystem::exists(shot.path));
}

}  // namespace
}  // namespace jov_desktop::update
