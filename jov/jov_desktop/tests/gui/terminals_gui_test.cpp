// The autocomplete window at the caret of real terminal programs (run under
// tests/gui/with_display.sh: Xvfb, openbox, a D-Bus session with the accessibility bus):
// GNOME Terminal (GTK), Konsole (Qt) and xterm (no accessibility at all), driven with
// synthetic key presses and window moves as a user's. The desktop's windows are the fake
// windowing layer's, so their positions and visibility can be read back exactly; the caret
// they are compared with is read straight from the accessibility bus. A terminal that is not
// installed skips its test with a message. A screenshot of the terminal with the window
// drawn where the desktop put it lands in the build folder's artefacts/.
#include <atspi/atspi.h>
#include <gdk/gdk.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sys/wait.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <thread>

#include "build_paths.hpp"
#include "fixture.hpp"
#include "gui/probe.hpp"
#include "jov_platform/applications.hpp"
#include "platform_accessibility/atspi.hpp"
#include "test_support/wait.hpp"

namespace jov_desktop {
namespace {

namespace pw = platform_windowing;
namespace pb = platform::platform_bound;
using jov_util::terminal::Terminal;
using testing::Caret;
using testing::on_path;
using testing::Spawned;
using webview::window_id::AUTOCOMPLETE_ID;

// Runs a program found on PATH to its end; true when it exits 0.
bool run(std::vector<std::string> argv) {
  auto path = on_path(argv[0]);
  if (!path) return false;
  argv[0] = *path;
  return Spawned(std::move(argv)).succeeded();
}

template <class T>
struct GRef {
  T* p = nullptr;
  explicit GRef(T* owned) : p(owned) {}
  ~GRef() {
    if (p) g_object_unref(p);
  }
  GRef(const GRef&) = delete;
  GRef& operator=(const GRef&) = delete;
};

bool has_state(AtspiAccessible* a, AtspiStateType state) {
  GRef<AtspiStateSet> set(atspi_accessible_get_state_set(a));
  return set.p && atspi_state_set_contains(set.p, state);
}

// The focused element with a text interface below `a`, depth first.
AtspiAccessible* focused_text(AtspiAccessible* a, int depth, int& budget) {
  if (--budget < 0 || depth > 40) return nullptr;
  if (has_state(a, ATSPI_STATE_FOCUSED)) {
    GRef<AtspiText> text(atspi_accessible_get_text_iface(a));
    if (text.p) return ATSPI_ACCESSIBLE(g_object_ref(a));
  }
  gint count = atspi_accessible_get_child_count(a, nullptr);
  for (gint i = 0; i < count && i < 64; ++i) {
    GRef<AtspiAccessible> child(atspi_accessible_get_child_at_index(a, i, nullptr));
    if (!child.p) continue;
    if (AtspiAccessible* found = focused_text(child.p, depth + 1, budget)) return found;
  }
  return nullptr;
}

// The caret as the accessibility bus reports it for the focused text element of process
// `pid`: the extents of the character at the caret offset. `relative_to_widget`: the
// terminal reports them relative to its text widget (whose own screen extents are added).
struct BusCaret {
  long offset = 0;
  Caret caret;
};
std::optional<BusCaret> bus_caret(int pid, bool relative_to_widget) {
  GRef<AtspiAccessible> desktop(atspi_get_desktop(0));
  gint apps = atspi_accessible_get_child_count(desktop.p, nullptr);
  for (gint i = 0; i < apps; ++i) {
    GRef<AtspiAccessible> app(atspi_accessible_get_child_at_index(desktop.p, i, nullptr));
    if (!app.p || static_cast<int>(atspi_accessible_get_process_id(app.p, nullptr)) != pid)
      continue;
    int budget = 4000;
    GRef<AtspiAccessible> element(focused_text(app.p, 0, budget));
    if (!element.p) return std::nullopt;
    GRef<AtspiText> text(atspi_accessible_get_text_iface(element.p));
    GError* error = nullptr;
    gint offset = atspi_text_get_caret_offset(text.p, &error);
    if (error) {
      g_error_free(error);
      return std::nullopt;
    }
    AtspiRect* r =
        atspi_text_get_character_extents(text.p, offset, ATSPI_COORD_TYPE_SCREEN, nullptr);
    if (!r) return std::nullopt;
    BusCaret out{offset, Caret{double(r->x), double(r->y), double(r->width), double(r->height)}};
    g_free(r);
    if (relative_to_widget) {
      GRef<AtspiComponent> component(atspi_accessible_get_component_iface(element.p));
      AtspiRect* w =
          component.p ? atspi_component_get_extents(component.p, ATSPI_COORD_TYPE_SCREEN, nullptr)
                      : nullptr;
      if (!w) return std::nullopt;
      out.caret.x += w->x;
      out.caret.y += w->y;
      g_free(w);
    }
    return out;
  }
  return std::nullopt;
}

// What each real terminal needs: how to start it with a plain shell, the kind the desktop
// must recognise, and how it reports character extents.
struct TerminalProgram {
  const char* program;
  std::vector<std::string> arguments;
  Terminal::Kind kind;
  bool relative_to_widget;
};

class TerminalsOnDisplay : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
    // The session's accessibility switch on, as a user with assistive technologies has it.
    ASSERT_TRUE(platform_accessibility::atspi::set_enabled(true));
    testing::use_utf8_locale();
    d = std::make_unique<testing::Desktop>(true, true, /*real_services=*/true);
    d->backend->set_monitors({{"xvfb", {0, 0}, {1920, 1080}, 1.0}});
    d->post(event::Event{platform::PlatformBoundEvent{pb::Initialize{}}});
  }

  // Runs the main context (the accessibility and window-manager events) and the desktop's
  // loop until `done` holds; false after 30 seconds.
  template <class F>
  bool until(F done) {
    return test_support::wait_until(
        [&] {
          while (g_main_context_iteration(nullptr, FALSE)) {
          }
          d->pump();
          return done();
        },
        std::chrono::seconds(30));
  }

  webview::window::WindowState& autocomplete() {
    return *d->manager.windows_by_id().at(AUTOCOMPLETE_ID);
  }
  bool visible() { return d->window(AUTOCOMPLETE_ID).is_visible(); }

  // The positions the autocomplete window was moved to since the last call.
  std::vector<pw::LogicalPosition> moves() {
    static const std::regex number(R"(x: (-?[0-9.]+), y: (-?[0-9.]+))");
    std::vector<pw::LogicalPosition> out;
    auto id = "window " + std::to_string(d->window(AUTOCOMPLETE_ID).id()) + " set_outer_position";
    for (const auto& call : d->take_calls()) {
      std::smatch m;
      if (call.starts_with(id) && std::regex_search(call, m, number)) {
        out.push_back(pw::LogicalPosition{std::stod(m[1]), std::stod(m[2])});
      }
    }
    return out;
  }

  // What a keystroke's edit report does: the platform event, then Show.
  void edit() {
    d->post(event::Event{platform::PlatformBoundEvent{pb::EditBufferChanged{}}});
    d->post(event::to_window(AUTOCOMPLETE_ID, event::WindowEvent{event::window_event::Show{}}));
  }

  // Waits until the autocomplete window was moved below `caret` (a caret with room below gets
  // the window at its bottom edge), within 3 pixels, and is shown. A window that a late focus
  // report of the same terminal hid (the window manager's, then the accessibility bus's, then
  // the delayed focus check's; on a loaded machine any of them can come after the move) is
  // shown by the next keystroke, as the user's next key would. Without `retype` that keystroke
  // comes only once the window is below the caret, so that its place is the terminal's own
  // report's doing.
  void expect_below(const Caret& caret, const char* when, bool retype = true) {
    std::optional<pw::LogicalPosition> at;
    auto below = [&] {
      return at && std::abs(at->x - caret.x) <= 3 &&
             std::abs(at->y - (caret.y + caret.height)) <= 3;
    };
    bool ok = until([&] {
      for (auto m : moves()) at = m;
      if ((retype || below()) && !visible()) edit();
      return below() && visible();
    });
    EXPECT_TRUE(ok) << when << ": caret " << caret.x << "," << caret.y << " h " << caret.height
                    << "; window at "
                    << (at ? std::to_string(at->x) + "," + std::to_string(at->y) : "nowhere")
                    << (visible() ? ", shown" : ", hidden");
    last_ = at;
  }

  // The active external window once it belongs to a terminal of `kind`.
  std::optional<platform::PlatformWindowImpl> wait_active(
      const std::function<bool(const platform::PlatformWindowImpl&)>& is) {
    std::optional<platform::PlatformWindowImpl> found;
    until([&] {
      auto active = d->manager.platform_state().active_window();
      if (active && is(*active)) found = active;
      return found.has_value();
    });
    return found;
  }

  // The bus's caret once `ready` holds for it.
  std::optional<BusCaret> wait_caret(int pid, bool relative,
                                     const std::function<bool(const BusCaret&)>& ready) {
    std::optional<BusCaret> got;
    until([&] {
      auto c = bus_caret(pid, relative);
      if (c && c->caret.height > 0 && ready(*c)) got = c;
      return got.has_value();
    });
    return got;
  }

  // The screen as the user sees it, with the autocomplete window drawn where the desktop
  // placed it (the fake windowing layer draws nothing itself), saved to artefacts/.
  void screenshot(const std::string& name) {
    if (!last_) return;
    GtkWidget* popup = gtk_window_new(GTK_WINDOW_POPUP);
    gtk_window_set_default_size(GTK_WINDOW(popup), 320, 140);
    gtk_window_move(GTK_WINDOW(popup), static_cast<int>(last_->x), static_cast<int>(last_->y));
    GtkWidget* label = gtk_label_new("  autocomplete  ls  -la  --all  ");
    gtk_container_add(GTK_CONTAINER(popup), label);
    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(
        css, "window { background: #2b3e5c; border: 2px solid #8fb3ff; } label { color: white; }",
        -1, nullptr);
    gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(css),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    gtk_widget_show_all(popup);
    until([&] {
      return gtk_widget_get_mapped(popup) && gdk_window_is_viewable(gtk_widget_get_window(popup));
    });
    // One more round of drawing once the popup is mapped.
    bool drawn = false;
    gdk_threads_add_timeout(
        100,
        [](gpointer flag) -> gboolean {
          *static_cast<bool*>(flag) = true;
          return G_SOURCE_REMOVE;
        },
        &drawn);
    until([&] { return drawn; });
    GdkWindow* root = gdk_get_default_root_window();
    GdkPixbuf* shot = gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root),
                                                 gdk_window_get_height(root));
    ASSERT_TRUE(shot);
    std::filesystem::create_directories(build_paths::kArtefactsDir);
    auto path = std::filesystem::path(build_paths::kArtefactsDir) / (name + ".png");
    EXPECT_TRUE(gdk_pixbuf_save(shot, path.c_str(), "png", nullptr, nullptr)) << path;
    g_object_unref(shot);
    gtk_widget_destroy(popup);
    g_object_unref(css);
  }

  // The whole road in one terminal: on start, after typing, after a window move, after the
  // focus went to xterm (the window hides, and an edit of that session moves nothing) and to
  // a plain GTK program, and after it came back.
  void follow(const TerminalProgram& t) {
    auto path = on_path(t.program);
    if (!path) GTEST_SKIP() << t.program << " is not installed (scripts/install-deps installs it)";
    std::vector<std::string> argv{*path};
    argv.insert(argv.end(), t.arguments.begin(), t.arguments.end());
    Spawned terminal(argv);
    ASSERT_GT(terminal.pid(), 0);

    auto is_terminal = [&](const platform::PlatformWindowImpl& w) {
      auto kind = jov_platform::terminal_for_app(w.bundle_id);
      return kind && kind->kind() == t.kind;
    };
    auto active = wait_active(is_terminal);
    ASSERT_TRUE(active) << "no focus change for " << t.program;
    const int pid = active->pid;
    const std::uint32_t xid = active->window_id;
    EXPECT_TRUE(until([&] { return autocomplete().enabled(); }))
        << "a known terminal: the window is enabled";

    // On start: the prompt is there once the caret has left the first column.
    auto start =
        wait_caret(pid, t.relative_to_widget, [](const BusCaret& c) { return c.offset > 0; });
    ASSERT_TRUE(start) << "no caret from " << t.program << " on the accessibility bus";
    moves();
    edit();
    expect_below(start->caret, "on start");

    // After typing.
    ASSERT_TRUE(run({"xdotool", "type", "--delay", "15", "echo caret"}));
    auto typed = wait_caret(pid, t.relative_to_widget,
                            [&](const BusCaret& c) { return c.offset >= start->offset + 10; });
    ASSERT_TRUE(typed) << "the typed text did not reach the caret";
    EXPECT_GT(typed->caret.x, start->caret.x);
    edit();
    expect_below(typed->caret, "after typing");
    screenshot(std::string("autocomplete_over_") + t.program);

    // After the terminal's window moved: nothing but the move itself asks for the caret.
    ASSERT_TRUE(run({"xdotool", "windowmove", "--sync", std::to_string(xid), "380", "300"}));
    auto moved = wait_caret(pid, t.relative_to_widget, [&](const BusCaret& c) {
      return std::abs(c.caret.x - typed->caret.x) > 5 || std::abs(c.caret.y - typed->caret.y) > 5;
    });
    ASSERT_TRUE(moved) << "the caret did not move with the window";
    expect_below(moved->caret, "after the window moved", /*retype=*/false);

    // Focus to xterm, a terminal without accessibility: the window hides, the active window
    // is xterm's, and an edit of its session neither moves nor shows the window.
    if (auto xterm = on_path("xterm")) {
      Spawned other({*xterm, "-geometry", "60x10+900+600", "-e", "sh"});
      EXPECT_TRUE(until([&] { return !visible(); })) << "focus to xterm: the window stays shown";
      auto x =
          wait_active([](const platform::PlatformWindowImpl& w) { return w.bundle_id == "XTerm"; });
      ASSERT_TRUE(x) << "xterm's window never became the active window";
      EXPECT_TRUE(until([&] { return !autocomplete().enabled(); }));
      moves();
      edit();
      // The edit is handled once the loop is idle again; the window stays where and as it was.
      until([&] { return true; });
      EXPECT_TRUE(moves().empty()) << "an edit from xterm's session moved the window";
      EXPECT_FALSE(visible());
    } else {
      std::printf(
          "xterm is not installed: the focus change to a terminal without accessibility is not "
          "tried\n");
    }

    // Back to the terminal: it follows again.
    ASSERT_TRUE(run({"xdotool", "windowactivate", "--sync", std::to_string(xid)}));
    ASSERT_TRUE(wait_active([&](const platform::PlatformWindowImpl& w) { return w.pid == pid; }));
    EXPECT_TRUE(until([&] { return autocomplete().enabled(); }));
    auto back = wait_caret(pid, t.relative_to_widget, [](const BusCaret&) { return true; });
    ASSERT_TRUE(back);
    edit();
    expect_below(back->caret, "after the focus came back");

    // Focus to a plain GTK program: the window hides.
    testing::Probe plain(build_paths::kCaretProbePath, "org.example.Notes");
    EXPECT_TRUE(until([&] {
      while (auto line = plain.line()) {
        if (line->starts_with("ready ")) return true;
      }
      return false;
    })) << "the GTK program did not start";
    EXPECT_TRUE(until([&] { return !visible(); }))
        << "focus to a GTK program: the window stays shown";
  }

  std::unique_ptr<testing::Desktop> d;
  std::optional<pw::LogicalPosition> last_;
};

TEST_F(TerminalsOnDisplay, GnomeTerminal) {
  follow({"gnome-terminal",
          {"--wait", "--geometry", "90x24+120+100", "--", "bash", "--norc", "--noprofile"},
          Terminal::Kind::GnomeTerminal,
          false});
}

TEST_F(TerminalsOnDisplay, Konsole) {
  // Konsole reports character extents relative to its terminal widget.
  follow({"konsole",
          {"--separate", "-e", "bash", "--norc", "--noprofile"},
          Terminal::Kind::Konsole,
          true});
}

}  // namespace
}  // namespace jov_desktop
