#include "platform_async/runtime.hpp"

namespace platform_async {

Runtime::Runtime(RuntimeOptions options)
    : pool_(options.max_blocking_threads),
      context_(),
      work_(boost::asio::make_work_guard(context_)) {
  std::size_t n = options.workers;
  if (n == 0) n = std::max(1u, std::thread::hardware_concurrency());
  workers_.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    workers_.emplace_back([this] {
      detail::set_current_blocking_pool(&pool_);
      context_.run();
      detail::set_current_blocking_pool(nullptr);
    });
  }
}

Runtime::~Runtime() { shutdown(); }

void Runtime::shutdown() {
  work_.reset();
  context_.stop();
  for (auto& t : workers_) {
    if (t.joinable()) t.join();
  }
  workers_.clear();
  pool_.shutdown();
}

}  // namespace platform_async
