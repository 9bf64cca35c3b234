#include "jov_telemetry/join_set.hpp"

#include <algorithm>

#include "jov_log/log.hpp"
#include "platform_async/race.hpp"
#include "platform_async/runtime.hpp"
#include "platform_async/sleep.hpp"

namespace jov_telemetry {

namespace {

void log_failure(const platform_async::JoinResult<void>& joined) {
  if (!joined)
    JOV_LOG_ERROR("jov_telemetry", "Failed to join telemetry event",
                  jov_log::field("err", joined.error().to_string()));
}

}  // namespace

void JoinSet::spawn(const boost::asio::any_io_executor& executor,
                    boost::asio::awaitable<void> task) {
  std::lock_guard lock(mutex_);
  // An ended task's result is there already: `wait` does not block.
  std::erase_if(tasks_, [](platform_async::JoinHandle<void>& t) {
    if (!t.is_finished()) return false;
    log_failure(t.wait());
    return true;
  });
  tasks_.push_back(platform_async::spawn(executor, std::move(task)));
}

boost::asio::awaitable<void> JoinSet::finish() {
  for (;;) {
    std::vector<platform_async::JoinHandle<void>> taken;
    {
      std::lock_guard lock(mutex_);
      taken.swap(tasks_);
    }
    if (taken.empty()) co_return;
    for (auto& task : taken) {
      auto joining = task.join();
      log_failure(co_await std::move(joining));
    }
  }
}

std::size_t JoinSet::size() const {
  std::lock_guard lock(mutex_);
  return tasks_.size();
}

JoinSet& JOIN_SET() {
  static JoinSet set;
  return set;
}

boost::asio::awaitable<void> bounded(boost::asio::awaitable<void> task,
                                     std::shared_ptr<platform_async::Clock> clock,
                                     std::chrono::nanoseconds limit,
                                     std::function<void()> on_timeout) {
  auto racing =
      platform_async::race(std::move(task), platform_async::sleep_for(std::move(clock), limit),
                           platform_async::RaceBias::First);
  auto outcome = co_await std::move(racing);
  if (outcome.index() == 1) on_timeout();
}

}  // namespace jov_telemetry
