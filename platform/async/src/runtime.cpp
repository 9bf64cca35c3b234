#include "platform_async/runtime.hpp"

namespace platform_async {

namespace {
thread_local Runtime* tl_current_runtime = nullptr;
}  // namespace

Runtime::Runtime(RuntimeOptions options) : pool_(options.max_blocking_threads) {
  std::size_t n = options.workers;
  if (n == 0) n = std::max(1u, std::thread::hardware_concurrency());
  contexts_.reserve(n);
  work_.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    contexts_.push_back(std::make_unique<detail::WorkerContext>());
    work_.push_back(boost::asio::make_work_guard(*contexts_.back()));
  }
  workers_.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    workers_.emplace_back([this, context = contexts_[i].get()] {
      tl_current_runtime = this;
      detail::set_current_blocking_pool(&pool_);
      context->run();
      detail::set_current_blocking_pool(nullptr);
      tl_current_runtime = nullptr;
    });
  }
}

Runtime::~Runtime() {
  shutdown();
  // Shutting a context down destroys the tasks still waiting there; destroying a task can
  // hand a completion to another worker's context, which a later pass then destroys. Only
  // when every context is quiet are they destroyed, sockets and timers with them.
  for (int pass = 0; pass < 3; ++pass) {
    for (auto& context : contexts_) context->shutdown();
  }
  for (auto& context : contexts_) context->destroy();
  contexts_.clear();
}

boost::asio::any_io_executor Runtime::executor() {
  const std::size_t i = next_.fetch_add(1, std::memory_order_relaxed) % contexts_.size();
  return contexts_[i]->get_executor();
}

void Runtime::shutdown() {
  work_.clear();
  for (auto& context : contexts_) context->stop();
  for (auto& t : workers_) {
    if (t.joinable()) t.join();
  }
  workers_.clear();
  pool_.shutdown();
}

boost::asio::any_io_executor spread(const boost::asio::any_io_executor& fallback) {
  return tl_current_runtime ? tl_current_runtime->executor() : fallback;
}

}  // namespace platform_async
