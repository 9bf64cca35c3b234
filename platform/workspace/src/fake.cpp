/*
 * Holds whatever a test sets and hands back copies of it, with one mutex guarding all the state.
 * Subscribers are kept by weak reference, and `emit` calls them synchronously on the caller's
 * thread. Tasks given to `call_later` wait in a queue until `run_later_tasks` drains it; their
 * delays are recorded but never waited for. The lookup of a window by id is defined here too.
 */
#include "platform_workspace/fake.hpp"

namespace platform_workspace {

std::optional<WindowRecord> find_window(const std::vector<WindowRecord>& windows,
                                        std::uint32_t xid) {
  for (const auto& w : windows) {
    if (w.xid == xid) return w;
  }
  return std::nullopt;
}

}  // namespace platform_workspace

namespace platform_workspace::fake {

void FakeWorkspace::set_frontmost(std::optional<Application> app) {
  std::lock_guard lock(mutex_);
  frontmost_ = std::move(app);
}
void FakeWorkspace::set_applications(std::vector<Application> apps) {
  std::lock_guard lock(mutex_);
  apps_ = std::move(apps);
}
void FakeWorkspace::set_windows(std::vector<WindowRecord> windows) {
  std::lock_guard lock(mutex_);
  windows_ = std::move(windows);
}
void FakeWorkspace::set_active_window(std::optional<WindowRecord> window) {
  std::lock_guard lock(mutex_);
  active_ = std::move(window);
}

// Handlers are gathered under the lock but called after its release: the mutex is not recursive,
// and a handler may call back into this object.
void FakeWorkspace::emit(const WorkspaceEvent& event) {
  std::vector<std::shared_ptr<std::function<void(const WorkspaceEvent&)>>> live;
  {
    std::lock_guard lock(mutex_);
    for (auto& w : handlers_) {
      if (auto h = w.lock()) live.push_back(std::move(h));
    }
  }
  for (auto& h : live) (*h)(event);
}

int FakeWorkspace::run_later_tasks() {
  int ran = 0;
  for (;;) {
    // Swapping the queue out lets a running task call `call_later` without deadlock or disturbing
    // the loop; what it adds runs in the next pass. One task that queues another gives 2.
    std::vector<std::pair<std::chrono::milliseconds, std::function<void()>>> tasks;
    {
      std::lock_guard lock(mutex_);
      tasks.swap(later_);
    }
    if (tasks.empty()) return ran;
    for (auto& [delay, task] : tasks) {
      task();
      ++ran;
    }
  }
}

std::vector<std::chrono::milliseconds> FakeWorkspace::later_delays() const {
  std::lock_guard lock(mutex_);
  return delays_;
}

std::optional<Application> FakeWorkspace::frontmost_application() {
  std::lock_guard lock(mutex_);
  return frontmost_;
}
std::vector<Application> FakeWorkspace::running_applications() {
  std::lock_guard lock(mutex_);
  return apps_;
}
std::vector<WindowRecord> FakeWorkspace::windows() {
  std::lock_guard lock(mutex_);
  return windows_;
}
std::optional<WindowRecord> FakeWorkspace::active_window() {
  std::lock_guard lock(mutex_);
  return active_;
}

std::shared_ptr<void> FakeWorkspace::subscribe(std::function<void(const WorkspaceEvent&)> handler) {
  auto h = std::make_shared<std::function<void(const WorkspaceEvent&)>>(std::move(handler));
  std::lock_guard lock(mutex_);
  // The caller's handle is the only lasting owner, so dropping it ends the subscription.
  handlers_.push_back(h);
  return h;
}

void FakeWorkspace::call_later(std::chrono::milliseconds delay, std::function<void()> task) {
  std::lock_guard lock(mutex_);
  delays_.push_back(delay);
  later_.emplace_back(delay, std::move(task));
}

}  // namespace platform_workspace::fake
