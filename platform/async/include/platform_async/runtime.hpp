// The async runtime: one io_context run by one worker thread per core, plus a blocking
// pool for work that must not hold a worker.
//
// Every task is spawned on a strand of its own, so a task's code (including the branches
// of a `race` inside it) never runs on two threads at once, while different tasks run in
// parallel. The primitives of this library (channels, one-shot replies, the close signal,
// join handles) complete their waiters on the waiter's own executor and are safe to use
// from any thread.
#pragma once

#include "platform_async/blocking_pool.hpp"
#include "platform_async/join.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>

#include <cstddef>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace platform_async {

namespace detail {

template <class T>
boost::asio::awaitable<void> run_task(boost::asio::awaitable<T> task, std::shared_ptr<JoinState<T>> st) {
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

}  // namespace detail

// Spawns `task` on a new strand of `ex`'s execution context.
template <class T>
JoinHandle<T> spawn(const boost::asio::any_io_executor& ex, boost::asio::awaitable<T> task) {
  auto st = std::make_shared<detail::JoinState<T>>();
  auto strand = boost::asio::make_strand(ex);
  boost::asio::co_spawn(strand, detail::run_task<T>(std::move(task), st),
                        detail::TaskCompletion<T>{detail::JoinGuard<T>(st)});
  return JoinHandle<T>(std::move(st));
}

struct RuntimeOptions {
  std::size_t workers = 0;  // 0: one per core
  std::size_t max_blocking_threads = BlockingPool::kDefaultMaxThreads;
};

class Runtime {
 public:
  explicit Runtime(RuntimeOptions options = {});
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  boost::asio::any_io_executor executor() { return context_.get_executor(); }
  boost::asio::io_context& context() { return context_; }
  BlockingPool& blocking_pool() { return pool_; }
  std::size_t worker_count() const { return workers_.size(); }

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

  // Stops the workers and the blocking pool. Tasks that have not ended are destroyed and
  // their handles report cancelled. Called by the destructor.
  void shutdown();

 private:
  BlockingPool pool_;
  boost::asio::io_context context_;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;
  std::vector<std::thread> workers_;
};

}  // namespace platform_async
