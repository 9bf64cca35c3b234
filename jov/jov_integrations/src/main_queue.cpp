#include "jov_integrations/main_queue.hpp"

#include <future>
#include <mutex>

namespace jov_integrations::main_queue {

namespace {

struct Dispatcher {
  std::mutex mutex;
  std::function<void(std::function<void()>)> post;
  std::thread::id ui_thread;
};

Dispatcher& dispatcher() {
  static Dispatcher d;
  return d;
}

}  // namespace

void set_dispatcher(std::function<void(std::function<void()>)> post, std::thread::id ui_thread) {
  auto& d = dispatcher();
  std::lock_guard lock(d.mutex);
  d.post = std::move(post);
  d.ui_thread = ui_thread;
}

void run_sync(const std::function<void()>& step) {
  std::function<void(std::function<void()>)> post;
  {
    auto& d = dispatcher();
    std::lock_guard lock(d.mutex);
    if (d.post && d.ui_thread != std::this_thread::get_id()) post = d.post;
  }
  if (!post) {
    step();
    return;
  }
  std::promise<void> done;
  auto finished = done.get_future();
  post([&step, &done] {
    step();
    done.set_value();
  });
  finished.wait();
}

}  // namespace jov_integrations::main_queue
