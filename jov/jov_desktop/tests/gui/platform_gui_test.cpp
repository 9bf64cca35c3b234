// The platform layer against a real display (run under tests/gui/with_display.sh: Xvfb,
// openbox, a D-Bus session with the accessibility bus): the real AT-SPI and libwnck layers
// follow a GTK program whose focused text view stands in for a terminal. The desktop's
// windows are the fake windowing layer's, so their positions can be read back exactly.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <regex>
#include <sstream>
#include <thread>

#include "build_paths.hpp"
#include "fixture.hpp"
#include "gui/probe.hpp"
#include "jov_platform/caret_position.hpp"
#include "platform_accessibility/atspi.hpp"
#include "test_support/wait.hpp"

namespace jov_desktop {
namespace {

using testing::Caret;
using testing::parse_caret;
using testing::Probe;

namespace pw = platform_windowing;
namespace pb = platform::platform_bound;
using webview::window_id::AUTOCOMPLETE_ID;

class PlatformOnDisplay : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
    // The session's accessibility switch on, as a user with assistive technologies has it.
    ASSERT_TRUE(platform_accessibility::atspi::set_enabled(true));
  }

  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP();
    d = std::make_unique<testing::Desktop>(true, true, /*real_services=*/true);
    d->backend->set_monitors({{"xvfb", {0, 0}, {1920, 1080}, 1.0}});
    // Listen to focus changes before the probe takes the focus.
    (void)jov_platform::services().accessibility->system_wide();
  }

  // Runs the main context (the accessibility and window-manager events) and the desktop's
  // loop until `done` holds; false after 20 seconds.
  template <class F>
  bool until(F done) {
    return test_support::wait_until(
        [&] {
          while (g_main_context_iteration(nullptr, FALSE)) {
          }
          d->pump();
          return done();
        },
        std::chrono::seconds(20));
  }

  std::string expect_line(Probe& probe, const std::string& prefix) {
    std::string got;
    EXPECT_TRUE(until([&] {
      while (auto line = probe.line()) {
        if (line->starts_with(prefix)) {
          got = *line;
          return true;
        }
      }
      return false;
    })) << "no line "
        << prefix;
    return got;
  }

  // The last position the autocomplete window was moved to, if it moved since the last call.
  std::optional<pw::LogicalPosition> moved() {
    static const std::regex number(R"(x: (-?[0-9.]+), y: (-?[0-9.]+))");
    std::optional<pw::LogicalPosition> last;
    auto id = "window " + std::to_string(d->window(AUTOCOMPLETE_ID).id()) + " set_outer_position";
    for (const auto& call : d->take_calls()) {
      std::smatch m;
      if (call.starts_with(id) && std::regex_search(call, m, number)) {
        last = pw::LogicalPosition{std::stod(m[1]), std::stod(m[2])};
      }
    }
    return last;
  }

  // Waits until the autocomplete window sits below `caret` (Part of the window geometry: a
  // caret with room below gets the window at its bottom edge), within 2 pixels.
  void expect_below(const Caret& caret) {
    std::optional<pw::LogicalPosition> at;
    bool ok = until([&] {
      if (auto m = moved()) at = m;
      return at && std::abs(at->x - caret.x) <= 2 &&
             std::abs(at->y - (caret.y + caret.height)) <= 2;
    });
    EXPECT_TRUE(ok) << "caret " << caret.x << "," << caret.y << " h " << caret.height
                    << "; window at "
                    << (at ? std::to_string(at->x) + "," + std::to_string(at->y) : "nowhere");
  }

  std::unique_ptr<testing::Desktop> d;
};

TEST_F(PlatformOnDisplay, FollowsTheCaretOfTheFocusedTextView) {
  Probe probe(build_paths::kCaretProbePath);
  auto ready = expect_line(probe, "ready ");
  ASSERT_FALSE(ready.empty());
  std::uint32_t xid = 0;
  int pid = 0;
  std::istringstream(ready.substr(6)) >> xid >> pid;

  // Focus: the window-server observer reports the probe's window, which becomes the active
  // external window with its X11 id.
  d->post(event::Event{platform::PlatformBoundEvent{pb::Initialize{}}});
  ASSERT_TRUE(until([&] {
    auto active = d->manager.platform_state().active_window();
    return active && active->pid == pid;
  })) << "no focus change for the probe";
  auto active = *d->manager.platform_state().active_window();
  EXPECT_EQ(active.window_id, xid);
  EXPECT_EQ(active.bundle_id, "org.gnome.Terminal");
  // A known terminal in a session with accessibility on: the autocomplete window is enabled.
  auto& ac = *d->manager.windows_by_id().at(AUTOCOMPLETE_ID);
  EXPECT_TRUE(until([&] { return ac.enabled(); }));

  // The caret the accessibility layer reports is the text cursor's, within 2 pixels.
  probe.command("where");
  auto caret = parse_caret(expect_line(probe, "caret "));
  auto reported = jov_platform::get_caret_position(*jov_platform::services().accessibility, true);
  ASSERT_TRUE(reported.valid);
  EXPECT_LE(std::abs(reported.x - caret.x), 2);
  EXPECT_LE(std::abs(reported.y - caret.y), 2);
  EXPECT_LE(std::abs(reported.height - caret.height), 2);

  // An edit moves the autocomplete window below the caret.
  d->take_calls();
  d->post(event::Event{platform::PlatformBoundEvent{pb::EditBufferChanged{}}});
  expect_below(caret);

  // Typing moves the caret, and the window follows.
  probe.command("type  -la");
  auto typed = parse_caret(expect_line(probe, "caret "));
  EXPECT_GT(typed.x, caret.x);
  d->post(event::Event{platform::PlatformBoundEvent{pb::EditBufferChanged{}}});
  expect_below(typed);

  // Moving the probe's window is seen: the caret is asked for again and the window follows.
  probe.command("move 420 380");
  expect_line(probe, "moved");
  probe.command("where");
  auto after_move = parse_caret(expect_line(probe, "caret "));
  EXPECT_NE(after_move.y, typed.y);
  expect_below(after_move);
}

TEST_F(PlatformOnDisplay, IconsAreThirtyTwoPixelPngs) {
  auto check = [](const std::optional<platform::IconAsset>& asset, const char* what) {
    ASSERT_TRUE(asset) << what;
    EXPECT_EQ(asset->kind, platform::IconAsset::Kind::Png);
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    ASSERT_TRUE(loader);
    ASSERT_TRUE(
        gdk_pixbuf_loader_write(loader, asset->bytes->data(), asset->bytes->size(), nullptr))
        << what;
    ASSERT_TRUE(gdk_pixbuf_loader_close(loader, nullptr)) << what;
    GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
    ASSERT_TRUE(pixbuf) << what;
    EXPECT_EQ(gdk_pixbuf_get_width(pixbuf), 32) << what;
    EXPECT_EQ(gdk_pixbuf_get_height(pixbuf), 32) << what;
    g_object_unref(loader);
  };
  using Kind = platform::IconRequest::Kind;
  check(platform::PlatformState::icon_lookup({Kind::FileType, "pdf"}), "a file type");
  check(platform::PlatformState::icon_lookup({Kind::Path, build_paths::kCaretProbePath}),
        "an existing file");
  check(platform::PlatformState::icon_lookup({Kind::Path, "/nowhere/report.pdf"}),
        "a missing file with a type");
  check(platform::PlatformState::icon_lookup({Kind::Path, "/nowhere/folder/"}), "a missing folder");
  check(platform::PlatformState::icon_lookup({Kind::Path, "/nowhere/Makefile"}),
        "a missing file without a type");
}

}  // namespace
}  // namespace jov_desktop
