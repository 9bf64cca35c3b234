// The pool for blocking work (file-system calls, waiting on child processes) that must
// never run on an async worker. Threads are started on demand, up to a limit (512 by
// default), and leave again after a while without work. Jobs beyond the limit wait in
// order for a free thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>

#include "platform_async/join.hpp"

namespace platform_async {

class BlockingPool {
 public:
  static constexpr std::size_t kDefaultMaxThreads = 512;

  explicit BlockingPool(std::size_t max_threads = kDefaultMaxThreads,
                        std::chrono::milliseconds keep_alive = std::chrono::seconds(10));
  ~BlockingPool();
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  // Runs `f` on a pool thread. The handle reports a failed job when `f` throws, and a
  // cancelled one when the pool shuts down before the job started.
  template <class F>
  auto spawn(F f) -> JoinHandle<std::invoke_result_t<F&>> {
    using R = std::invoke_result_t<F&>;
    auto st = std::make_shared<detail::JoinState<R>>();
    auto job = [f = std::move(f), guard = detail::JoinGuard<R>(st)]() mutable {
      try {
        if constexpr (std::is_void_v<R>) {
          f();
          guard.finish(std::monostate{});
        } else {
          guard.finish(f());
        }
      } catch (...) {
        guard.finish(std::unexpected(JoinError::from_exception(std::current_exception())));
      }
    };
    submit(std::move(job));
    return JoinHandle<R>(std::move(st));
  }

  // Drops the jobs not yet started (their handles report cancelled), waits for the running
  // ones and stops every thread. Later jobs are dropped at once.
  void shutdown();
  // True once shutdown has begun: no job starts any more.
  bool is_shut_down() const;

  std::size_t thread_count() const;

  // The pool of the runtime whose worker calls this, or else a process-wide pool.
  static BlockingPool& current();

 private:
  using Job = std::move_only_function<void()>;
  void submit(Job job);
  void worker();

  const std::size_t max_threads_;
  const std::chrono::milliseconds keep_alive_;
  mutable std::mutex mutex_;
  std::condition_variable work_cv_;
  std::condition_variable exit_cv_;
  std::deque<Job> jobs_;
  std::size_t threads_ = 0;
  std::size_t idle_ = 0;
  bool shut_down_ = false;
};

// Runs `f` on the current blocking pool (see BlockingPool::current).
template <class F>
auto spawn_blocking(F f) {
  return BlockingPool::current().spawn(std::move(f));
}

namespace detail {
// Makes `pool` the current pool of the calling thread (used by runtime workers).
void set_current_blocking_pool(BlockingPool* pool);
}  // namespace detail

}  // namespace platform_async
