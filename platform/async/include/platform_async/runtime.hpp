// The async runtime: one worker thread per core, each running an io_context of its own,
// plus a blocking pool for work that must not hold a worker.
//
// A task stays on the worker it was spawned on, and tasks it spawns with its own executor
// join it there, so the tasks of one connection hand work to each other without waking
// another thread. Independent work is spread: `Runtime::executor()` and `spread()` give the
// workers in turn.
//
// Every task is spawned on a strand of its own, so a task's code (including the branches
// of a `race` inside it) never runs on two threads at once. The primitives of this library
// (channels, one-shot replies, the close signal, join handles) complete their waiters on
// the waiter's own executor and are safe to use from any thread.
#pragma once

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "platform_async/blocking_pool.hpp"
#include "platform_async/join.hpp"

namespace platform_async {

namespace detail {

template <class T>
boost::asio::awaitable<void> run_task(boost::asio::awaitable<T> task,
                                      std::shared_ptr<JoinState<T>> st) {
  if constexpr (std::is_void_v<T>) {
    co_await std::move(task);
    st->finish(std::monostate{});
  } else {
    st->finish(co_await std::move(task));
  }
}

template <class T>
struct TaskCompletion {
  JoinGuard<T> guard;
  void operator()(std::exception_ptr e) {
    if (e) {
      guard.finish(std::unexpected(JoinError::from_exception(e)));
    } else {
      guard.release();  // run_task has finished the state
    }
  }
};

// Runs `task` on a new strand of `ex`'s execution context and hands `done` the exception
// the task ended with (null when it finished). Compiled once, in the library, so that the
// strand and spawning machinery stay out of this header.
void spawn_on_strand(const boost::asio::any_io_executor& ex, boost::asio::awaitable<void> task,
                     std::move_only_function<void(std::exception_ptr)> done);

}  // namespace detail

// Spawns `task` on a new strand of `ex`'s execution context.
template <class T>
JoinHandle<T> spawn(const boost::asio::any_io_executor& ex, boost::asio::awaitable<T> task) {
  auto st = std::make_shared<detail::JoinState<T>>();
  detail::spawn_on_strand(ex, detail::run_task<T>(std::move(task), st),
                          detail::TaskCompletion<T>{detail::JoinGuard<T>(st)});
  return JoinHandle<T>(std::move(st));
}

struct RuntimeOptions {
  std::size_t workers = 0;  // 0: one per core
  std::size_t max_blocking_threads = BlockingPool::kDefaultMaxThreads;
  // The time slice each worker asks the scheduler for (Linux 6.12 and later; older kernels
  // ignore it). Workers run short bursts between waits, and a short slice lets a burst
  // finish before the peer it has just woken (a terminal whose hook it read, say) takes
  // the processor; 0 keeps the scheduler's default. The worker's nice value is kept.
  std::chrono::microseconds worker_slice{100};
};

class Runtime {
 public:
  explicit Runtime(RuntimeOptions options = {});
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // The executor of the next worker, in turn.
  boost::asio::any_io_executor executor();
  BlockingPool& blocking_pool() { return pool_; }
  std::size_t worker_count() const;

  // Spawns `task` on the next worker.
  template <class T>
  JoinHandle<T> spawn(boost::asio::awaitable<T> task) {
    return platform_async::spawn(executor(), std::move(task));
  }

  template <class F>
  auto spawn_blocking(F f) {
    return pool_.spawn(std::move(f));
  }

  // Runs `task` on the runtime and blocks the calling thread (not a worker) until it ends.
  template <class T>
  JoinResult<T> block_on(boost::asio::awaitable<T> task) {
    return spawn(std::move(task)).wait();
  }

  // Stops the workers and the blocking pool; called by the destructor. Tasks that have not
  // ended are destroyed with the runtime, and their handles then report cancelled.
  void shutdown();

 private:
  // The workers' contexts, their work guards and threads (runtime.cpp).
  struct Workers;

  BlockingPool pool_;
  std::unique_ptr<Workers> workers_;
  std::atomic<std::size_t> next_{0};
};

// Where a task puts independent work (a newly accepted connection, say): the next worker of
// the runtime the calling thread belongs to, or `fallback` on a thread of no runtime.
boost::asio::any_io_executor spread(const boost::asio::any_io_executor& fallback);

}  // namespace platform_async
