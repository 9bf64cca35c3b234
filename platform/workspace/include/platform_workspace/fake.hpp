// A workspace in memory: tests set the applications and windows, emit events, and run the
// tasks queued with `call_later` when they choose.
#pragma once

#include <mutex>

#include "platform_workspace/workspace.hpp"

namespace platform_workspace {
// A window record for tests: on screen, not full-screen.
inline WindowRecord test_window(std::uint32_t xid, std::int64_t pid, double x, double y,
                                double width, double height, std::int64_t layer = layer::kNormal,
                                std::string title = {}) {
  WindowRecord r;
  r.xid = xid;
  r.pid = pid;
  r.title = std::move(title);
  r.x = x;
  r.y = y;
  r.width = width;
  r.height = height;
  r.layer = layer;
  return r;
}
}  // namespace platform_workspace

namespace platform_workspace::fake {

class FakeWorkspace final : public Workspace {
 public:
  void set_frontmost(std::optional<Application> app);
  void set_applications(std::vector<Application> apps);
  void set_windows(std::vector<WindowRecord> windows);
  void set_active_window(std::optional<WindowRecord> window);
  // Delivers to every subscriber.
  void emit(const WorkspaceEvent& event);
  // Runs the queued tasks (and those they queue), in order; returns how many ran.
  int run_later_tasks();
  std::vector<std::chrono::milliseconds> later_delays() const;

  std::optional<Application> frontmost_application() override;
  std::vector<Application> running_applications() override;
  std::vector<WindowRecord> windows() override;
  std::optional<WindowRecord> active_window() override;
  std::shared_ptr<void> subscribe(std::function<void(const WorkspaceEvent&)> handler) override;
  void call_later(std::chrono::milliseconds delay, std::function<void()> task) override;

 private:
  mutable std::mutex mutex_;
  std::optional<Application> frontmost_;
  std::vector<Application> apps_;
  std::vector<WindowRecord> windows_;
  std::optional<WindowRecord> active_;
  std::vector<std::weak_ptr<std::function<void(const WorkspaceEvent&)>>> handlers_;
  std::vector<std::pair<std::chrono::milliseconds, std::function<void()>>> later_;
  std::vector<std::chrono::milliseconds> delays_;
};

}  // namespace platform_workspace::fake
