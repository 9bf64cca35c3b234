#include "platform_async/blocking_pool.hpp"

#include <thread>

namespace platform_async {

namespace {
thread_local BlockingPool* tl_current_pool = nullptr;
}  // namespace

namespace detail {
void set_current_blocking_pool(BlockingPool* pool) { tl_current_pool = pool; }
}  // namespace detail

BlockingPool& BlockingPool::current() {
  if (tl_current_pool) return *tl_current_pool;
  static BlockingPool process_pool;
  return process_pool;
}

BlockingPool::BlockingPool(std::size_t max_threads, std::chrono::milliseconds keep_alive)
    : max_threads_(max_threads == 0 ? 1 : max_threads), keep_alive_(keep_alive) {}

BlockingPool::~BlockingPool() { shutdown(); }

void BlockingPool::submit(Job job) {
  std::unique_lock lock(mutex_);
  if (shut_down_) {
    lock.unlock();
    return;  // `job` is destroyed here, so its handle reports cancelled
  }
  jobs_.push_back(std::move(job));
  if (idle_ > 0) work_cv_.notify_one();
  // An idle thread counts until it has woken and taken a job: jobs handed in together would
  // otherwise all wait for the one idle thread, behind whichever blocks first.
  if (jobs_.size() > idle_ && threads_ < max_threads_) {
    ++threads_;
    std::thread([this] { worker(); }).detach();
  }
}

void BlockingPool::worker() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (!jobs_.empty()) {
      Job job = std::move(jobs_.front());
      jobs_.pop_front();
      lock.unlock();
      job();
      job = nullptr;  // release what the job holds before taking the lock again
      lock.lock();
      continue;
    }
    if (shut_down_) break;
    ++idle_;
    const bool woken =
        work_cv_.wait_for(lock, keep_alive_, [&] { return !jobs_.empty() || shut_down_; });
    --idle_;
    if (!woken) break;  // idle for too long
  }
  --threads_;
  // Notified under the lock: once the lock is released this thread no longer touches the
  // pool, so the pool may be destroyed right after shutdown() sees the count reach zero.
  exit_cv_.notify_all();
}

void BlockingPool::shutdown() {
  std::deque<Job> dropped;
  {
    std::unique_lock lock(mutex_);
    shut_down_ = true;
    dropped.swap(jobs_);
    work_cv_.notify_all();
    exit_cv_.wait(lock, [&] { return threads_ == 0; });
  }
}

bool BlockingPool::is_shut_down() const {
  std::lock_guard lock(mutex_);
  return shut_down_;
}

std::size_t BlockingPool::thread_count() const {
  std::lock_guard lock(mutex_);
  return threads_;
}

}  // namespace platform_async
