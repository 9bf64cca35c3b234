// Shared between the event dispatch and the logging set-up; not part of the interface.
#pragma once

#include <atomic>
#include <condition_variable>
#include <thread>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "jov_log/filter.hpp"
#include "jov_log/log.hpp"

namespace jov_log {

// One output line sink with a thread of its own.
class Writer {
 public:
  // Takes over `fd` and closes it at stop unless `close_fd` is false (standard output).
  Writer(int fd, bool close_fd);
  ~Writer();
  void push(std::string line);
  // Writes what is pending, then ends the thread. Later lines are dropped.
  void stop();

 private:
  void run();
  int fd_;
  bool close_fd_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<std::string> pending_;
  bool stopping_ = false;
  bool stopped_ = false;
  std::thread thread_;
};

// The replaceable filter of the installed outputs.
struct FilterSlot {
  std::atomic<std::shared_ptr<const Filter>> filter;
};

namespace detail {

// Installs the outputs under the slot's filter; false when outputs were installed before.
bool install_outputs(std::shared_ptr<FilterSlot> slot, std::vector<std::weak_ptr<Writer>> writers);
// Recomputes the cheap pre-check after the slot's filter changed.
void filter_changed(const Filter& filter);

}  // namespace detail
}  // namespace jov_log
