// Caret following on a real display (run under tests/gui/with_display.sh), in the stand-in
// terminal and in the real GNOME Terminal and Konsole (each skipped when not installed).
// Every iteration is one keystroke (a character, then a backspace, in turn); measured:
//   AccessibilityEventAlone/T   from the keystroke to the arrival of its caret-moved event
//                               over the accessibility bus (the baseline);
//   CaretMoveToWindowPosition/T from the keystroke, through that event and an edit report,
//                               to the autocomplete window's new position (caret query over
//                               AT-SPI, the platform layer, the event loop and the geometry).
// Read the two times of one terminal as a ratio; both include the terminal's own time to
// handle the key.
#include <atspi/atspi.h>
#include <benchmark/benchmark.h>
#include <glib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "build_paths.hpp"
#include "fixture.hpp"
#include "gui/probe.hpp"
#include "jov_platform/applications.hpp"
#include "platform_accessibility/atspi.hpp"

// After the project's headers: the X input headers define macros such as Absolute.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

namespace pb = jov_desktop::platform::platform_bound;
using jov_desktop::webview::window_id::AUTOCOMPLETE_ID;
using jov_util::terminal::Terminal;

// The caret-moved events of the followed process, counted as they arrive on the main context,
// and the caret offset the last one reported.
int caret_events = 0;
int caret_offset = 0;
int followed_pid = 0;

struct World {
  std::unique_ptr<jov_desktop::testing::Desktop> desktop;
  AtspiEventListener* listener = nullptr;
  Display* display = nullptr;
  bool forward = true;  // the next key types a character (else a backspace)
  // A real terminal's caret offset once the last keystroke's event came: a keystroke is over
  // when the event of its own caret move comes, not any event (a terminal also reports the
  // caret when it draws its prompt or redraws).
  int offset = 0;

  // The program being followed: the stand-in (answers on a pipe) or a real terminal.
  std::unique_ptr<jov_desktop::testing::Probe> probe;
  std::unique_ptr<jov_desktop::testing::Spawned> terminal;
  std::string current;

  bool until(const std::function<bool()>& done,
             std::chrono::seconds limit = std::chrono::seconds(20)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      g_main_context_iteration(nullptr, FALSE);
      desktop->pump();
    }
    return true;
  }
  std::optional<std::string> line(const std::string& prefix) {
    std::optional<std::string> got;
    until([&] {
      while (auto l = probe->line()) {
        if (l->starts_with(prefix)) got = *l;
      }
      return got.has_value();
    });
    return got;
  }
  bool window_moved() {
    auto id =
        "window " + std::to_string(desktop->window(AUTOCOMPLETE_ID).id()) + " set_outer_position";
    bool moved = false;
    for (const auto& call : desktop->take_calls()) moved |= call.starts_with(id);
    return moved;
  }
  bool follow_active(
      const std::function<bool(const jov_desktop::platform::PlatformWindowImpl&)>& is) {
    // A terminal's first start (GNOME Terminal's server is started by the session bus) can
    // take long on a loaded machine.
    return until(
        [&] {
          auto active = desktop->manager.platform_state().active_window();
          if (!active || !is(*active)) return false;
          followed_pid = active->pid;
          return true;
        },
        std::chrono::seconds(90));
  }

  // Starts the program named `name` and waits until it is the active external window.
  bool start(const std::string& name) {
    if (current == name) return true;
    probe.reset();
    terminal.reset();
    current.clear();
    // The program before may still be the active window for a moment (the stand-in carries
    // GNOME Terminal's id): wait for another process.
    const int previous = followed_pid;
    followed_pid = 0;
    if (name == "stand-in") {
      probe = std::make_unique<jov_desktop::testing::Probe>(build_paths::kCaretProbePath);
      auto ready = line("ready ");
      if (!ready) return false;
      int pid = 0;
      unsigned long xid = 0;
      std::sscanf(ready->c_str(), "ready %lu %d", &xid, &pid);
      if (!follow_active([pid](const auto& w) { return w.pid == pid; })) return false;
    } else {
      auto path = jov_desktop::testing::on_path(name);
      if (!path) return false;
      Terminal::Kind kind =
          name == "konsole" ? Terminal::Kind::Konsole : Terminal::Kind::GnomeTerminal;
      std::vector<std::string> argv{*path};
      if (name == "konsole") {
        argv.insert(argv.end(), {"--separate", "-e", "bash", "--norc", "--noprofile"});
      } else {
        argv.insert(argv.end(), {"--wait", "--", "bash", "--norc", "--noprofile"});
      }
      terminal = std::make_unique<jov_desktop::testing::Spawned>(argv);
      if (!follow_active([kind, previous](const auto& w) {
            auto t = jov_platform::terminal_for_app(w.bundle_id);
            return w.pid != previous && t && t->kind() == kind;
          })) {
        return false;
      }
      // The shell's prompt is up once a key moves the caret (a key pressed while the window
      // is still being mapped can go nowhere: press again); then the events of drawing it
      // settle, and the last one gives the offset the keystrokes start from.
      bool typed = false;
      for (int i = 0; i < 5 && !typed; ++i) {
        const int before = caret_events;
        press(XK_x);
        typed = until([&] { return caret_events > before; }, std::chrono::seconds(5));
      }
      if (!typed || !settle()) return false;
      offset = caret_offset;
      forward = true;
    }
    current = name;
    return true;
  }

  void press(KeySym key) {
    KeyCode code = XKeysymToKeycode(display, key);
    XTestFakeKeyEvent(display, code, True, CurrentTime);
    XTestFakeKeyEvent(display, code, False, CurrentTime);
    XFlush(display);
  }
  // Until no caret event came for half a second.
  bool settle() {
    int seen = caret_events;
    auto quiet_since = std::chrono::steady_clock::now();
    return until([&] {
      if (caret_events != seen) {
        seen = caret_events;
        quiet_since = std::chrono::steady_clock::now();
      }
      return std::chrono::steady_clock::now() - quiet_since > std::chrono::milliseconds(500);
    });
  }

  // One keystroke and the arrival of its caret-moved event: a character typed and erased in
  // turn, so the caret steps one place right and back.
  bool keystroke() {
    const int before = caret_events;
    if (probe) {
      probe->command("type x");
      return until([&] { return caret_events > before; });
    }
    const int target = offset + (forward ? 1 : -1);
    press(forward ? XK_x : XK_BackSpace);
    forward = !forward;
    offset = target;
    return until([&] { return caret_events > before && caret_offset == target; });
  }
  // Reads away the stand-in's answer outside the timed part.
  void drain() {
    if (probe) (void)line("caret ");
  }
};

World* world = nullptr;

bool set_up() {
  if (!std::getenv("DISPLAY")) return false;
  if (!platform_accessibility::atspi::set_enabled(true)) return false;
  jov_desktop::testing::use_utf8_locale();
  world = new World;
  world->display = XOpenDisplay(nullptr);
  if (!world->display) return false;
  world->desktop = std::make_unique<jov_desktop::testing::Desktop>(true, true, true);
  world->desktop->backend->set_monitors({{"xvfb", {0, 0}, {1920, 1080}, 1.0}});
  world->listener = atspi_event_listener_new(
      [](AtspiEvent* event, void*) {
        GError* error = nullptr;
        if (event->source && followed_pid != 0 &&
            static_cast<int>(atspi_accessible_get_process_id(event->source, &error)) ==
                followed_pid) {
          ++caret_events;
          caret_offset = event->detail1;
        }
        if (error) g_error_free(error);
        g_boxed_free(ATSPI_TYPE_EVENT, event);
      },
      nullptr, nullptr);
  atspi_event_listener_register(world->listener, "object:text-caret-moved", nullptr);
  world->desktop->post(
      jov_desktop::event::Event{jov_desktop::platform::PlatformBoundEvent{pb::Initialize{}}});
  return true;
}

bool enter(benchmark::State& state, const std::string& program) {
  if (world->start(program)) return true;
  state.SkipWithError((program + " is not installed or never took the focus").c_str());
  return false;
}

void AccessibilityEventAlone(benchmark::State& state, const std::string& program) {
  if (!enter(state, program)) return;
  for (auto _ : state) {
    if (!world->keystroke()) {
      state.SkipWithError("no caret event");
      break;
    }
    state.PauseTiming();
    world->drain();
    state.ResumeTiming();
  }
}

void CaretMoveToWindowPosition(benchmark::State& state, const std::string& program) {
  if (!enter(state, program)) return;
  for (auto _ : state) {
    if (!world->keystroke()) {
      state.SkipWithError("no caret event");
      break;
    }
    world->window_moved();
    world->desktop->post(jov_desktop::event::Event{
        jov_desktop::platform::PlatformBoundEvent{pb::EditBufferChanged{}}});
    if (!world->until([] { return world->window_moved(); })) {
      state.SkipWithError("the window did not move");
      break;
    }
    state.PauseTiming();
    world->drain();
    state.ResumeTiming();
  }
}

BENCHMARK_CAPTURE(AccessibilityEventAlone, stand_in, std::string("stand-in"))
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(CaretMoveToWindowPosition, stand_in, std::string("stand-in"))
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(AccessibilityEventAlone, gnome_terminal, std::string("gnome-terminal"))
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(CaretMoveToWindowPosition, gnome_terminal, std::string("gnome-terminal"))
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(AccessibilityEventAlone, konsole, std::string("konsole"))
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(CaretMoveToWindowPosition, konsole, std::string("konsole"))
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (!set_up()) {
    std::fprintf(stderr, "caret_follow_bench: no display with an accessibility bus\n");
    return 77;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  world->probe.reset();
  world->terminal.reset();
  return 0;
}
