#include "platform_async/runtime.hpp"

#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <cerrno>
#include <cstdint>
#include <thread>
#include <vector>

namespace platform_async {

namespace {
thread_local Runtime* tl_current_runtime = nullptr;

// A worker's io_context, whose two steps of teardown (shutting the services down, then
// destroying them) the runtime runs apart: every worker is shut down before any is
// destroyed, since a task of one worker may own a socket or a timer of another.
class WorkerContext : public boost::asio::io_context {
 public:
  WorkerContext() : boost::asio::io_context(1) {}  // one thread runs it
  using boost::asio::execution_context::destroy;
  using boost::asio::execution_context::shutdown;
};

using WorkGuard = boost::asio::executor_work_guard<boost::asio::io_context::executor_type>;

// Asks for `slice` as the calling thread's time slice, keeping its policy and nice value;
// false when the kernel refused (it ignores the slice before 6.12).
bool request_time_slice(std::chrono::microseconds slice) {
  // sched_setattr(2), which glibc 2.36 does not wrap. A fair-class thread's requested
  // runtime is its slice; the nice value is passed back as it is, since the call sets it.
  struct SchedAttr {
    std::uint32_t size;
    std::uint32_t sched_policy;
    std::uint64_t sched_flags;
    std::int32_t sched_nice;
    std::uint32_t sched_priority;
    std::uint64_t sched_runtime;
    std::uint64_t sched_deadline;
    std::uint64_t sched_period;
  };
  const int policy = ::sched_getscheduler(0);
  if (policy != SCHED_OTHER && policy != SCHED_BATCH) return false;
  errno = 0;
  const int nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
  if (nice == -1 && errno != 0) return false;
  SchedAttr attr{};
  attr.size = sizeof attr;
  attr.sched_policy = static_cast<std::uint32_t>(policy);
  attr.sched_nice = nice;
  attr.sched_runtime = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(slice).count());
  return ::syscall(SYS_sched_setattr, 0, &attr, 0u) == 0;
}
}  // namespace

struct Runtime::Workers {
  std::vector<std::unique_ptr<WorkerContext>> contexts;
  std::vector<WorkGuard> work;
  std::vector<std::thread> threads;
};

namespace detail {

void spawn_on_strand(const boost::asio::any_io_executor& ex, boost::asio::awaitable<void> task,
                     std::move_only_function<void(std::exception_ptr)> done) {
  boost::asio::co_spawn(boost::asio::make_strand(ex), std::move(task),
                        [done = std::move(done)](std::exception_ptr e) mutable { done(e); });
}

}  // namespace detail

Runtime::Runtime(RuntimeOptions options)
    : pool_(options.max_blocking_threads), workers_(std::make_unique<Workers>()) {
  std::size_t n = options.workers;
  if (n == 0) n = std::max(1u, std::thread::hardware_concurrency());
  auto& contexts = workers_->contexts;
  contexts.reserve(n);
  workers_->work.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    contexts.push_back(std::make_unique<WorkerContext>());
    workers_->work.push_back(boost::asio::make_work_guard(*contexts.back()));
  }
  workers_->threads.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    workers_->threads.emplace_back(
        [this, context = contexts[i].get(), slice = options.worker_slice] {
          tl_current_runtime = this;
          detail::set_current_blocking_pool(&pool_);
          if (slice.count() > 0) (void)request_time_slice(slice);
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
    for (auto& context : workers_->contexts) context->shutdown();
  }
  for (auto& context : workers_->contexts) context->destroy();
  workers_->contexts.clear();
}

std::size_t Runtime::worker_count() const { return workers_->contexts.size(); }

boost::asio::any_io_executor Runtime::executor() {
  const std::size_t i = next_.fetch_add(1, std::memory_order_relaxed) % workers_->contexts.size();
  return workers_->contexts[i]->get_executor();
}

void Runtime::shutdown() {
  workers_->work.clear();
  for (auto& context : workers_->contexts) context->stop();
  for (auto& t : workers_->threads) {
    if (t.joinable()) t.join();
  }
  workers_->threads.clear();
  pool_.shutdown();
}

boost::asio::any_io_executor spread(const boost::asio::any_io_executor& fallback) {
  return tl_current_runtime ? tl_current_runtime->executor() : fallback;
}

}  // namespace platform_async
