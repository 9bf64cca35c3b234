// The tests that drive the GTK backend on a real X server (run under tests/gui/with_display.sh)
// share its one backend per process and a loop that runs until a condition holds.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "platform_windowing/event_loop.hpp"
#include "platform_windowing/gtk.hpp"

namespace platform_windowing::testing {

// The process's GTK backend; none when no display can be opened, and then the test skips.
inline std::shared_ptr<Backend> backend_or_skip() {
  static std::shared_ptr<Backend> backend = [] {
    auto made = gtk::make_backend();
    return made ? *made : nullptr;
  }();
  return backend;
}

// Runs the loop until `done` says so, or fails after the deadline.
template <class Done>
bool run_until(const std::shared_ptr<Backend>& backend, Done done,
               std::chrono::seconds deadline = std::chrono::seconds(60)) {
  EventLoop<int> loop(backend);
  auto proxy = loop.create_proxy();
  std::atomic<bool> finished{false};
  bool ok = false;
  auto start = std::chrono::steady_clock::now();
  // A tick keeps the condition (and the deadline) checked while the page works.
  std::thread ticker([&, proxy] {
    while (!finished) {
      (void)proxy.send_event(1);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  loop.run([&](LoopEvent<int>, ControlFlow& flow) {
    if (done()) {
      ok = true;
      flow = ControlFlow::exit(0);
    } else if (std::chrono::steady_clock::now() - start > deadline) {
      flow = ControlFlow::exit(1);
    }
  });
  finished = true;
  ticker.join();
  return ok;
}

}  // namespace platform_windowing::testing
