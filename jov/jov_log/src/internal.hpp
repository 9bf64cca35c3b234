// Shared between the event dispatch and the logging set-up; not part of the interface.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "jov_log/filter.hpp"
#include "jov_log/log.hpp"

namespace jov_log {

// One output line sink with a thread of its own.
//
// Nothing that logs ever waits for the output: lines queue up to `max_pending_bytes` and
// lines beyond that are dropped and counted (the count is written as a line of its own
// once the output takes lines again). The thread writes only when the output is ready, in
// pieces a pipe takes without blocking, so a stalled reader (a terminal on hold, a full
// pipe) stalls neither the process nor its shutdown: `stop` gives the output
// `stop_grace` to take what is pending and then drops the rest. An output that is gone
// (EPIPE) drops everything from then on.
class Writer {
 public:
  struct Options {
    std::size_t max_pending_bytes = 2 * 1024 * 1024;
    // Log files: start the file afresh once it grows past this size (0: never).
    std::uint64_t truncate_past = 0;
    std::chrono::milliseconds stop_grace{250};
  };

  // Takes over `fd` and closes it at stop unless `close_fd` is false.
  Writer(int fd, bool close_fd, Options options);
  Writer(int fd, bool close_fd) : Writer(fd, close_fd, Options{}) {}
  ~Writer();
  void push(std::string line);
  // Writes what is pending (within the grace time), then ends the thread. Later lines are
  // dropped.
  void stop();
  // Lines dropped so far because the output did not keep up or was gone.
  std::uint64_t dropped() const;

 private:
  void run();
  // Writes `bytes` as the output accepts them; false when it gave up (the output is gone,
  // or stopping and the grace time passed).
  bool write_ready(std::string_view bytes);
  void start_afresh_if_too_large();

  int fd_;
  bool close_fd_;
  Options options_;
  std::size_t chunk_;  // the most one write call is given
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<std::string> pending_;
  std::size_t pending_bytes_ = 0;
  std::uint64_t dropped_ = 0;
  std::uint64_t dropped_reported_ = 0;
  bool stopping_ = false;
  bool stopped_ = false;
  std::atomic<bool> stop_requested_{false};
  std::chrono::steady_clock::time_point give_up_at_{};
  std::atomic<bool> output_gone_{false};
  std::thread thread_;
};

// The replaceable filter of the installed outputs.
struct FilterSlot {
  std::atomic<std::shared_ptr<const Filter>> filter;
};

namespace detail {

// Installs the outputs under the slot's filter; false when outputs were installed before.
bool install_outputs(std::shared_ptr<FilterSlot> slot, std::vector<std::weak_ptr<Writer>> writers);
// Stops every installed writer that is still alive (see `stop_outputs`).
void stop_installed_writers();
// Recomputes the cheap pre-check after the slot's filter changed.
void filter_changed(const Filter& filter);

}  // namespace detail
}  // namespace jov_log
