// The web API and the URL schemes through the real webview (run under
// tests/gui/with_display.sh): the UI routine runs with a test page as the autocomplete page,
// served by "yelmcliresource". The page posts a subscription over window.ipc.postMessage and
// receives its answer event, POSTs a protobuf body to "api", fetches icons for a file type
// and a path, and asks for a path outside its bundle; each check that passes posts a
// request whose id names it, which the test reads from the log.
#include <gdk/gdk.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "build_paths.hpp"
#include "fixture.hpp"
#include "jov_desktop/file_watcher.hpp"
#include "jov_log/testing.hpp"
#include "jov_settings/json_store.hpp"
#include "platform_windowing/gtk.hpp"
#include "test_support/temp_dir.hpp"
#include "test_support/wait.hpp"

namespace jov_desktop {
namespace {

namespace pw = platform_windowing;
using namespace std::chrono_literals;

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs the UI loop until the pages have passed every check in `wanted` (each posts a request
// whose id names it, with no request member) or the deadline passes; fails the test with
// every logged event unless all passed.
void run_until_checks_pass(webview::WebviewManager& manager, platform_async::Runtime& runtime,
                           const jov_log::testing::Capture& capture,
                           const std::set<std::string>& wanted) {
  std::set<std::string> seen;
  std::thread checker([&, proxy = manager.event_loop().create_proxy()] {
    auto end = std::chrono::steady_clock::now() + 120s;
    while (std::chrono::steady_clock::now() < end && seen != wanted) {
      for (const auto& e : capture.find("Web API request")) {
        if (e.fields.size() >= 2 && wanted.contains(e.fields.at(1).value))
          seen.insert(e.fields.at(1).value);
      }
      std::this_thread::sleep_for(50ms);
    }
    (void)proxy.send_event(event::exit_with(0));
  });
  int code = manager.run(runtime);
  checker.join();
  EXPECT_EQ(code, 0);
  EXPECT_EQ(seen, wanted);
  if (seen == wanted) return;
  for (const auto& e : capture.events()) {
    std::string line = e.message;
    for (const auto& f : e.fields) line += " " + f.name + "=" + f.value;
    ADD_FAILURE() << line;
  }
}

TEST(WebApiOnGtk, ThePageTalksToTheApplicationThroughItsChannelAndSchemes) {
  auto backend = pw::gtk::make_backend();
  if (!backend) GTEST_SKIP() << "no X display";
  testing::TempHome home;
  platform_async::Runtime runtime;
  const std::filesystem::path page = build_paths::kApiPage;
  auto ctx = jov_os_shim::Context::with(
      jov_os_shim::fs::Fs::fake(
          {{"/usr/share/orvane-yelm/web/dashboard/index.html", "<p>dashboard</p>"},
           {"/usr/share/orvane-yelm/web/autocomplete/index.html", read_file(page)},
           {"/etc/passwd", "must never be served"}}),
      jov_os_shim::env::Env::fake(),
      jov_os_shim::platform::Platform::fake(jov_os_shim::platform::Os::Linux));
  auto manager = webview::WebviewManager::create(*backend, ctx, true, runtime.executor(), {false});
  ASSERT_TRUE(manager.build_dashboard({std::nullopt, false, false}, true));
  ASSERT_TRUE(manager.build_autocomplete(true));
  jov_log::testing::Capture capture;

  // 99: answer event received; 98: api POST answered; 97, 95: icons; 96: ".." refused.
  run_until_checks_pass(manager, runtime, capture, {"99", "98", "97", "96", "95"});
}

// The request kinds as a page makes them, on a home folder inside a private root: files
// (text, bytes, a missing file, a folder, a link, "../" as the page names it), settings set,
// read and removed in settings.json while the other window hears of the change through the
// settings watcher, local state, history reads and refusals, the ping's bytes, the platform,
// and the content types a fetch sees.
TEST(WebApiOnGtk, ThePagesRequestsReachFilesSettingsStateAndHistory) {
  auto backend = pw::gtk::make_backend();
  if (!backend) GTEST_SKIP() << "no X display";
  testing::TempHome home;
  home.write_settings({{"app.theme", "dark"}});
  platform_async::Runtime runtime;
  auto fs = jov_os_shim::fs::Fs::chroot();
  ASSERT_TRUE(fs);
  const std::filesystem::path pages = std::filesystem::path(build_paths::kApiPage).parent_path();
  const auto web = fs->root() / "usr/share/orvane-yelm/web";
  test_support::write_file(web / "autocomplete/index.html", read_file(pages / "requests.html"));
  test_support::write_file(web / "autocomplete/proto.js", read_file(pages / "proto.js"));
  test_support::write_file(web / "dashboard/index.html", read_file(pages / "listener.html"));
  test_support::write_file(web / "dashboard/proto.js", read_file(pages / "proto.js"));
  const auto page_home = fs->root() / "home/page";
  std::filesystem::create_directories(page_home);
  std::filesystem::create_symlink("notes.txt", page_home / "link");
  const char* display = std::getenv("DISPLAY");
  auto ctx = jov_os_shim::Context::with(
      *fs,
      jov_os_shim::env::Env::fake({{"HOME", "/home/page"}, {"DISPLAY", display ? display : ""}}),
      jov_os_shim::platform::Platform::fake(jov_os_shim::platform::Os::Linux));
  auto manager = webview::WebviewManager::create(*backend, ctx, true, runtime.executor(), {false});
  ASSERT_TRUE(manager.build_dashboard({std::nullopt, false, false}, true));
  ASSERT_TRUE(manager.build_autocomplete(true));
  jov_log::testing::Capture capture;
  auto proxy = manager.event_loop().create_proxy();
  file_watcher::setup_listeners(runtime.executor(), manager.notifications_state(), proxy);

  run_until_checks_pass(manager, runtime, capture,
                        {"80", "81", "82", "83", "84", "85", "86", "87", "88", "89", "90", "91",
                         "92", "93", "94", "95"});
  // What the requests left behind.
  EXPECT_EQ(test_support::read_file(page_home / "notes.txt"), "hello\nmore");
  auto settings = nlohmann::json::parse(read_file(*jov_settings::JsonStore::path()));
  EXPECT_EQ(settings.value("page.setting", nlohmann::json()),
            nlohmann::json::parse(R"({"a": [1, "x"]})"));
  EXPECT_FALSE(settings.contains("page.removed"));
  EXPECT_EQ(settings.value("app.theme", ""), "dark");
}

// The screen's pixels on the main thread, where GDK lives: how many are strokes of dark text
// on a light page and,
// with `save_to`, a PNG of the whole screen.
struct Shot {
  std::atomic<bool> done{false};
  std::atomic<long> dark{0};
  std::string save_to;
};
void take_shot(Shot& shot) {
  shot.done = false;
  g_idle_add(
      [](gpointer data) -> gboolean {
        auto* s = static_cast<Shot*>(data);
        GdkWindow* root = gdk_get_default_root_window();
        GdkPixbuf* pixbuf = gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root),
                                                       gdk_window_get_height(root));
        long dark = 0;
        if (pixbuf) {
          const int n = gdk_pixbuf_get_n_channels(pixbuf),
                    stride = gdk_pixbuf_get_rowstride(pixbuf);
          const guchar* px = gdk_pixbuf_get_pixels(pixbuf);
          auto at = [&](int x, int y) { return px + y * stride + x * n; };
          auto is_dark = [](const guchar* p) { return p[0] < 64 && p[1] < 64 && p[2] < 64; };
          auto is_light = [](const guchar* p) { return p[0] > 200 && p[1] > 200 && p[2] > 200; };
          // Strokes of text: a dark pixel with light page on both sides (the black screen
          // around the window does not count).
          for (int y = 0; y < gdk_pixbuf_get_height(pixbuf); ++y) {
            for (int x = 3; x + 3 < gdk_pixbuf_get_width(pixbuf); ++x) {
              if (is_dark(at(x, y)) && is_light(at(x - 3, y)) && is_light(at(x + 3, y))) ++dark;
            }
          }
          if (!s->save_to.empty())
            gdk_pixbuf_save(pixbuf, s->save_to.c_str(), "png", nullptr, nullptr);
          g_object_unref(pixbuf);
        }
        s->dark = dark;
        s->done = true;
        return G_SOURCE_REMOVE;
      },
      &shot);
  test_support::wait_until([&] { return shot.done.load(); }, 60s);
}

// A build run from the source tree has no page bundle: the dashboard shows the built-in page
// that names the missing page and the folder looked in (a screenshot is kept in the build
// folder's artefacts/), and the warning is logged once.
TEST(WebApiOnGtk, AWindowWithoutItsBundleShowsWhichFolderWasLookedIn) {
  auto backend = pw::gtk::make_backend();
  if (!backend) GTEST_SKIP() << "no X display";
  testing::TempHome home;
  platform_async::Runtime runtime;
  auto ctx = jov_os_shim::Context::with(
      jov_os_shim::fs::Fs::fake({}), jov_os_shim::env::Env::fake(),
      jov_os_shim::platform::Platform::fake(jov_os_shim::platform::Os::Linux));
  auto manager = webview::WebviewManager::create(*backend, ctx, true, runtime.executor(), {false});
  ASSERT_TRUE(manager.build_dashboard({std::nullopt, false, true}, true));
  jov_log::testing::Capture capture;
  auto proxy = manager.event_loop().create_proxy();
  Shot shot;
  bool warned = false, shown = false;
  std::thread checker([&, proxy] {
    warned = test_support::wait_until(
        [&] { return capture.contains("Page bundle is not installed"); }, 60s);
    // The page is drawn once its heading's dark text is on the screen.
    shown = test_support::wait_until(
        [&] {
          take_shot(shot);
          return shot.dark.load() > 200;
        },
        60s);
    std::filesystem::create_directories(build_paths::kArtefactsDir);
    shot.save_to =
        (std::filesystem::path(build_paths::kArtefactsDir) / "missing-page-bundle.png").string();
    take_shot(shot);
    (void)proxy.send_event(event::exit_with(0));
  });
  int code = manager.run(runtime);
  checker.join();
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(warned);
  EXPECT_TRUE(shown) << "no text on the screen";
  auto warnings = capture.find("Page bundle is not installed");
  ASSERT_EQ(warnings.size(), 1u);
  std::string fields;
  for (const auto& f : warnings[0].fields) fields += f.name + "=" + f.value + " ";
  EXPECT_EQ(fields, "window=dashboard folder=\"/usr/share/orvane-yelm/web/dashboard\" ");
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(build_paths::kArtefactsDir) /
                                      "missing-page-bundle.png"));
}

}  // namespace
}  // namespace jov_desktop
