// Caret following on a real display (run under tests/gui/with_display.sh). The stand-in
// terminal types one character per iteration; measured:
//   AccessibilityEventAlone   from the keystroke to the arrival of its caret-moved event
//                             over the accessibility bus (the baseline);
//   CaretMoveToWindowPosition from the keystroke, through that event and an edit report, to
//                             the autocomplete window's new position (caret query over
//                             AT-SPI, the platform layer, the event loop and the geometry).
// Read the two times as a ratio; both include the terminal's own time to handle the key.
#include <atspi/atspi.h>
#include <benchmark/benchmark.h>
#include <glib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <regex>

#include "fixture.hpp"
#include "gui/probe.hpp"
#include "platform_accessibility/atspi.hpp"

namespace {

namespace pb = jov_desktop::platform::platform_bound;
using jov_desktop::webview::window_id::AUTOCOMPLETE_ID;

// The caret-moved events of the probe, counted as they arrive on the main context.
int caret_events = 0;
int probe_pid = 0;

struct World {
  std::unique_ptr<jov_desktop::testing::Desktop> desktop;
  std::unique_ptr<jov_desktop::testing::Probe> probe;
  AtspiEventListener* listener = nullptr;

  bool until(const std::function<bool()>& done) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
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
    auto id = "window " + std::to_string(desktop->window(AUTOCOMPLETE_ID).id()) + " set_outer_position";
    bool moved = false;
    for (const auto& call : desktop->take_calls()) moved |= call.starts_with(id);
    return moved;
  }
};

World* world = nullptr;

bool set_up() {
  if (!std::getenv("DISPLAY")) return false;
  if (!platform_accessibility::atspi::set_enabled(true)) return false;
  world = new World;
  world->desktop = std::make_unique<jov_desktop::testing::Desktop>(true, true, true);
  world->desktop->backend->set_monitors({{"xvfb", {0, 0}, {1920, 1080}, 1.0}});
  (void)jov_platform::services().accessibility->system_wide();
  world->listener = atspi_event_listener_new(
      [](AtspiEvent* event, void*) {
        GError* error = nullptr;
        if (event->source && static_cast<int>(atspi_accessible_get_process_id(event->source, &error)) == probe_pid) {
          ++caret_events;
        }
        if (error) g_error_free(error);
        g_boxed_free(ATSPI_TYPE_EVENT, event);
      },
      nullptr, nullptr);
  atspi_event_listener_register(world->listener, "object:text-caret-moved", nullptr);
  world->probe = std::make_unique<jov_desktop::testing::Probe>(CARET_PROBE_PATH);
  auto ready = world->line("ready ");
  if (!ready) return false;
  unsigned long xid = 0;
  std::sscanf(ready->c_str(), "ready %lu %d", &xid, &probe_pid);
  world->desktop->post(jov_desktop::event::Event{jov_desktop::platform::PlatformBoundEvent{pb::Initialize{}}});
  return world->until([] {
    auto active = world->desktop->manager.platform_state().active_window();
    return active && active->pid == probe_pid;
  });
}

// One keystroke and the arrival of its caret-moved event.
bool keystroke() {
  int before = caret_events;
  world->probe->command("type x");
  return world->until([&] { return caret_events > before; });
}

void AccessibilityEventAlone(benchmark::State& state) {
  for (auto _ : state) {
    if (!keystroke()) {
      state.SkipWithError("no caret event");
      break;
    }
    state.PauseTiming();
    (void)world->line("caret ");
    state.ResumeTiming();
  }
}

void CaretMoveToWindowPosition(benchmark::State& state) {
  for (auto _ : state) {
    if (!keystroke()) {
      state.SkipWithError("no caret event");
      break;
    }
    world->window_moved();
    world->desktop->post(
        jov_desktop::event::Event{jov_desktop::platform::PlatformBoundEvent{pb::EditBufferChanged{}}});
    if (!world->until([] { return world->window_moved(); })) {
      state.SkipWithError("the window did not move");
      break;
    }
    state.PauseTiming();
    (void)world->line("caret ");
    state.ResumeTiming();
  }
}

BENCHMARK(AccessibilityEventAlone)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(CaretMoveToWindowPosition)->Unit(benchmark::kMicrosecond)->UseRealTime();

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
  return 0;
}
