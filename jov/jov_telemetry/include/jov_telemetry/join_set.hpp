// The process-wide set of background telemetry sends (`JOIN_SET`): every metric post and
// every completion-service report runs as one task in it, and the desktop waits for it once,
// before the process exits.
//
// A sender holds the set's lock only to add its task, never while the task runs. Tasks that
// have ended are dropped when the next one is added (one that failed is logged then), so a
// long-lived process keeps only the sends still running. Each task is bounded by its own time
// limit (see `bounded`): a service that accepts a request and never answers costs one task
// and one connection for that long, not for the life of the process.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform_async/clock.hpp"
#include "platform_async/join.hpp"

namespace jov_telemetry {

class JoinSet {
 public:
  // Spawns `task` on `executor` and keeps it.
  void spawn(const boost::asio::any_io_executor& executor, boost::asio::awaitable<void> task);
  // Waits for every task, also those added meanwhile, until none is left; a task that failed
  // is logged at ERROR "Failed to join telemetry event".
  boost::asio::awaitable<void> finish();
  // The tasks kept: running, or ended since the last addition.
  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::vector<platform_async::JoinHandle<void>> tasks_;
};

// The process's set, made on first use.
JoinSet& JOIN_SET();

// Runs `task` for at most `limit` on `clock`; when the limit passes first, the task is
// cancelled where it waits and `on_timeout` runs (it logs the send's failure line).
boost::asio::awaitable<void> bounded(boost::asio::awaitable<void> task,
                                     std::shared_ptr<platform_async::Clock> clock,
                                     std::chrono::nanoseconds limit,
                                     std::function<void()> on_timeout);

}  // namespace jov_telemetry
