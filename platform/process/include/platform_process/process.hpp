// Running a child program: started directly with posix_spawn (never through a shell, so no
// argument is ever interpreted), holding no descriptor of this process beyond its standard
// streams; either its output collected and waited for, or detached.
#pragma once

#include <poll.h>
#include <sys/types.h>

#include <base_error/result.hpp>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "base_error/error.hpp"

namespace platform_process {

struct Command {
  // A name without "/" is looked up in PATH.
  std::string program;
  std::vector<std::string> args;
  // Variables added to (or replacing those of) the inherited environment.
  std::map<std::string, std::string> env;
  std::optional<std::filesystem::path> working_directory;
  // Bytes written to the child's standard input, which is then closed.
  std::string stdin_data;
  // For `output`: how long the program may run; then it is killed (SIGKILL) and waited for.
  std::optional<std::chrono::milliseconds> time_limit;
};

// What `output` further holds a program to.
struct Bounds {
  // The most bytes that standard output, and standard error, may each hold; a program that
  // writes more is killed (SIGKILL) and waited for.
  std::optional<std::size_t> max_output_bytes;
  // The program starts in a process group of its own, and the time limit or the output bound
  // kills the whole group (the programs it started included).
  bool own_process_group = false;
};

struct Output {
  // The exit status, or none when a signal ended the child.
  std::optional<int> exit_code;
  // The signal that ended the child, if one did.
  std::optional<int> signal;
  std::string stdout_data;
  std::string stderr_data;
  // The program ran past the command's time limit and was killed.
  bool timed_out = false;
  // The program wrote more than the command's output bound and was killed; the output kept
  // is cut at the bound.
  bool output_exceeded = false;
  // The caller's stop condition held while the program ran, and it was killed.
  bool stopped = false;

  bool success() const { return exit_code == 0; }
};

// Why a program could not be run to its end: the step that failed and the operating
// system's error beneath it.
class ProcessError final : public base_error::StdError {
 public:
  enum class Step {
    Spawn,  // the program could not be started (no such file, not executable, ...)
    Pipe,   // the pipes to the program could not be made
    Read,   // waiting for or reading the program's output failed
    Wait,   // the program's end could not be waited for
  };

  ProcessError(Step step, int os_error)
      : step_(step), io_(base_error::IoError::from_errno(os_error)) {}

  Step step() const { return step_; }
  // The operating system's error, e.g. std::errc::no_such_file_or_directory.
  std::error_code code() const { return {io_.raw_os_error(), std::generic_category()}; }
  const base_error::IoError& io_error() const { return io_; }

  // "cannot start the program", "cannot read the program's output", ...
  std::string display() const override;
  // Spawn(Os { code: 2, kind: NotFound, message: "No such file or directory" })
  std::string debug() const override;
  const base_error::StdError* source() const override { return &io_; }

 private:
  Step step_;
  base_error::IoError io_;
};

// Starts the program, feeds its standard input, collects standard output and standard error
// and waits for it to end. Fails when the program cannot be started (the error says why: e.g.
// no such file) or when its output cannot be read to the end; the program has been waited for
// either way.
// What the child's standard input is.
enum class Stdin {
  Data,     // a pipe that gets the command's `stdin_data`, then closes
  Inherit,  // this process's own standard input (`stdin_data` is not used)
};
[[nodiscard]] base_error::Result<Output, ProcessError> output(const Command& command);
[[nodiscard]] base_error::Result<Output, ProcessError> output(const Command& command,
                                                              const Bounds& bounds,
                                                              Stdin stdin_source = Stdin::Data);
// With `stop`, asked at least every 100 ms while the program runs (on the calling thread):
// once it answers true the program is killed as by the time limit, and `Output::stopped` is
// set.
[[nodiscard]] base_error::Result<Output, ProcessError> output(const Command& command,
                                                              const Bounds& bounds,
                                                              Stdin stdin_source,
                                                              const std::function<bool()>& stop);

// How a detached program ended: its exit status, or the signal that ended it.
struct ExitStatus {
  std::optional<int> exit_code;
  std::optional<int> signal;
  bool success() const { return exit_code == 0; }
};

// Starts the program and returns its process id without waiting for it: in a session of its
// own, with this process's standard streams and no other descriptor of this process.
// `stdin_data` is not used. A thread of its own collects the exit status when the program
// ends, so it never lingers as a zombie and nobody waits for it; that thread then hands the
// status to `on_exit`, when given.
[[nodiscard]] base_error::Result<pid_t, ProcessError> spawn_detached(
    const Command& command, std::function<void(ExitStatus)> on_exit = {});

namespace testing {
// The poll(2) the runner waits on the pipes with; tests replace it to make it fail.
using PollFunction = int (*)(pollfd*, nfds_t, int);
// Replaces the runner's poll for as long as it lives; not for use while other threads run
// programs.
class ScopedPoll {
 public:
  explicit ScopedPoll(PollFunction replacement);
  ~ScopedPoll();
  ScopedPoll(const ScopedPoll&) = delete;
  ScopedPoll& operator=(const ScopedPoll&) = delete;

 private:
  PollFunction previous_;
};
}  // namespace testing

}  // namespace platform_process
