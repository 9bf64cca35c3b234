/*
 * Runs external programs through posix_spawn, either collecting their output or leaving them
 * detached. The full output() overload makes the pipes, starts the child and then moves input and
 * output in one poll loop, so that neither side blocks for ever on a full pipe. The same loop
 * checks the time limit, the stop condition and the output bound. Afterwards the parent's pipe
 * ends are closed, wait_for_exit holds a child that runs on to the same limits, and waitpid reaps
 * it last. spawn_detached uses the same spawn helper but leaves the reaping to a thread of its
 * own.
 */
#include "platform_process/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <base_error/result.hpp>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <thread>

extern char** environ;

namespace platform_process {

namespace {

// Only the loop in output() calls through this pointer; wait_for_exit calls ::poll directly, so a
// replacement does not disturb the wait for the exit. It is shared by the whole process, hence
// atomic.
std::atomic<testing::PollFunction> poll_function{&::poll};

// Owns both ends of a pipe. -1 marks an end as closed or never opened, so an early return closes
// just what is still open.
struct Pipe {
  int read = -1;
  int write = -1;
  ~Pipe() {
    if (read >= 0) ::close(read);
    if (write >= 0) ::close(write);
  }
  bool open() {
    int fds[2];
    // Close-on-exec keeps these ends out of programs that other threads start meanwhile. The dup2
    // onto a standard stream clears the flag on the child's copy.
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    read = fds[0];
    write = fds[1];
    return true;
  }
  void close_read() {
    ::close(read);
    // Without the reset the destructor would close the number a second time, when it may already
    // belong to another file.
    read = -1;
  }
  void close_write() {
    ::close(write);
    write = -1;
  }
};

// Dropping inherited entries that `extra` names keeps a name from appearing twice: with PATH=/bin
// inherited and PATH=/opt given, only PATH=/opt reaches the child.
std::vector<std::string> merged_environment(const std::map<std::string, std::string>& extra) {
  std::vector<std::string> merged;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string_view text(*entry);
    // An entry without "=" counts as a name in full, since find then gives npos and substr takes
    // the whole text.
    std::string name(text.substr(0, text.find('=')));
    if (!extra.contains(name)) merged.emplace_back(text);
  }
  for (const auto& [name, value] : extra) merged.push_back(name + "=" + value);
  return merged;
}

// The result points into `texts`, which must outlive it and stay unchanged. The nullptr at the end
// is the mark by which exec finds the end of the list.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (auto& text : texts) out.push_back(text.data());
  out.push_back(nullptr);
  return out;
}

// A child that exits without reading its input must not end this process with SIGPIPE:
// the signal is blocked around the write and a pending one raised by it is consumed.
ssize_t write_without_sigpipe(int fd, std::string_view bytes) {
  sigset_t pipe_set, old_mask, pending;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  // A SIGPIPE that was pending before the write is not ours to consume, so its presence is noted
  // first.
  sigpending(&pending);
  bool was_pending = sigismember(&pending, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_set, &old_mask);
  ssize_t n = ::write(fd, bytes.data(), bytes.size());
  // The signal calls below may change errno, and the caller uses it to tell a full pipe from a
  // closed one.
  int saved = errno;
  if (n < 0 && saved == EPIPE && !was_pending) {
    // With a zero timeout sigtimedwait takes the pending signal or returns at once. This has to
    // happen before the old mask is restored, or the signal would be delivered.
    timespec zero{0, 0};
    while (sigtimedwait(&pipe_set, nullptr, &zero) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  errno = saved;
  return n;
}

// How the wait for a child that closed its output ended.
enum class Waited { Exited, TimedOut, Stopped, Failed };

// Waits until `pid` has exited (leaving it to be reaped), the deadline has passed or `stop`
// holds. A child may close its standard streams and run on: without this, the reap after the
// pipes closed would wait for it without end, whatever its time limit. The wait follows the
// child through a process descriptor where the kernel offers one, else it looks every 10 ms.
Waited wait_for_exit(pid_t pid,
                     const std::optional<std::chrono::steady_clock::time_point>& deadline,
                     const std::function<bool()>& stop) {
  // A kernel without this call gives -1, which selects the sleeping branch below.
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  struct Closer {
    int fd;
    ~Closer() {
      if (fd >= 0) ::close(fd);
    }
  } closer{pidfd};
  for (;;) {
    siginfo_t info{};
    // WNOWAIT leaves the child as a zombie for the waitpid in output(), so its id cannot pass to
    // another process before a kill. With WNOHANG a child that still runs leaves si_pid at 0. The
    // exit is looked at before the deadline, so a child found ended is not reported as timed out.
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) < 0) {
      if (errno == EINTR) continue;
      return Waited::Failed;
    }
    if (info.si_pid == pid) return Waited::Exited;
    int wait_ms = 100;
    if (deadline) {
      // Rounded up, so that 0.4 ms left becomes a wait of 1 ms and not a 0 that would count as
      // expired.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(
          *deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return Waited::TimedOut;
      // With a stop condition the wait is cut to 100 ms so that it is asked regularly. Otherwise
      // 60000 keeps the value within int: 90 s left gives a wait of 60 s, then one of about 30 s.
      wait_ms = static_cast<int>(std::min<std::int64_t>(left.count(), stop ? 100 : 60000));
    }
    if (stop && stop()) return Waited::Stopped;
    if (pidfd < 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::min(wait_ms, 10)));
      continue;
    }
    pollfd fd{pidfd, POLLIN, 0};
    // The descriptor turns readable when the child ends. The result is not examined, because
    // waitid decides on the next turn.
    if (::poll(&fd, 1, wait_ms) < 0 && errno != EINTR) return Waited::Failed;
  }
}

}  // namespace

std::string ProcessError::display() const {
  switch (step_) {
    case Step::Spawn:
      return "cannot start the program";
    case Step::Pipe:
      return "cannot make the pipes to the program";
    case Step::Read:
      return "cannot read the program's output";
    case Step::Wait:
      return "cannot wait for the program to end";
  }
  return "cannot run the program";
}

std::string ProcessError::debug() const {
  const char* name = "Spawn";
  switch (step_) {
    case Step::Spawn:
      name = "Spawn";
      break;
    case Step::Pipe:
      name = "Pipe";
      break;
    case Step::Read:
      name = "Read";
      break;
    case Step::Wait:
      name = "Wait";
      break;
  }
  return std::string(name) + "(" + io_.debug() + ")";
}

namespace testing {
// The exchange installs the replacement and fetches the old function in one step. Nested scopes
// must end in reverse order to restore the right one.
ScopedPoll::ScopedPoll(PollFunction replacement) : previous_(poll_function.exchange(replacement)) {}
ScopedPoll::~ScopedPoll() { poll_function.store(previous_); }
}  // namespace testing

namespace {

// Starts the program with `actions` applied after the standard streams were set up by the
// caller's own actions; no descriptor above the standard streams reaches it. The child
// starts with default signal handling and an empty mask, whatever this process blocks or
// ignores. Returns the process id or the spawn's error number.
base_error::Result<pid_t, int> spawn(const Command& command, posix_spawn_file_actions_t& actions,
                                     short extra_flags) {
  // File actions run in the order they were added, so this must follow the caller's dup2 actions;
  // before them it would close the pipe ends still to be copied.
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  if (command.working_directory) {
    posix_spawn_file_actions_addchdir_np(&actions, command.working_directory->c_str());
  }
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none, all;
  sigemptyset(&none);
  // An ignored signal stays ignored across exec unless it is reset, so every signal is put in the
  // default set.
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setflags(&attributes, static_cast<short>(POSIX_SPAWN_SETSIGMASK |
                                                           POSIX_SPAWN_SETSIGDEF | extra_flags));

  // argv[0] is the program as given. The list is complete before pointers() takes addresses, since
  // growing it could move the texts.
  std::vector<std::string> argv_texts{command.program};
  argv_texts.insert(argv_texts.end(), command.args.begin(), command.args.end());
  std::vector<char*> argv = pointers(argv_texts);
  std::vector<std::string> env_texts = merged_environment(command.env);
  std::vector<char*> envp = pointers(env_texts);

  pid_t pid = -1;
  // A name without a slash is searched for in the PATH of this process, not in one set through
  // command.env.
  const int rc = command.program.find('/') == std::string::npos
                     ? posix_spawnp(&pid, command.program.c_str(), &actions, &attributes,
                                    argv.data(), envp.data())
                     : posix_spawn(&pid, command.program.c_str(), &actions, &attributes,
                                   argv.data(), envp.data());
  posix_spawnattr_destroy(&attributes);
  if (rc != 0) return std::unexpected(rc);
  return pid;
}

}  // namespace

// Starts the program in a session of its own, on this process's standard streams, and returns
// without waiting for its end. `on_exit` runs on the waiting thread, so what it refers to must
// live until then; it is not called when waitpid fails.
base_error::Result<pid_t, ProcessError> spawn_detached(const Command& command,
                                                       std::function<void(ExitStatus)> on_exit) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  auto pid = spawn(command, actions, POSIX_SPAWN_SETSID);
  posix_spawn_file_actions_destroy(&actions);
  if (!pid) return std::unexpected(ProcessError(ProcessError::Step::Spawn, pid.error()));
  std::thread([child = *pid, on_exit = std::move(on_exit)] {
    int status = 0;
    pid_t waited = -1;
    while ((waited = ::waitpid(child, &status, 0)) < 0 && errno == EINTR) {
    }
    if (waited != child || !on_exit) return;
    ExitStatus exit;
    if (WIFEXITED(status)) exit.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) exit.signal = WTERMSIG(status);
    on_exit(exit);
  }).detach();
  return *pid;
}

base_error::Result<Output, ProcessError> output(const Command& command) {
  return output(command, Bounds{});
}

base_error::Result<Output, ProcessError> output(const Command& command, const Bounds& bounds,
                                                Stdin stdin_source) {
  return output(command, bounds, stdin_source, {});
}

// Reaching a limit is not an error: the child is killed and reaped, and a flag in the result tells
// which limit it was. Output read so far is kept.
base_error::Result<Output, ProcessError> output(const Command& command, const Bounds& bounds,
                                                Stdin stdin_source,
                                                const std::function<bool()>& stop) {
  const bool inherit_stdin = stdin_source == Stdin::Inherit;
  Pipe in, out, err;
  if (!in.open() || !out.open() || !err.open())
    return std::unexpected(ProcessError(ProcessError::Step::Pipe, errno));

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!inherit_stdin) posix_spawn_file_actions_adddup2(&actions, in.read, STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out.write, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err.write, STDERR_FILENO);
  auto spawned = spawn(command, actions,
                       static_cast<short>(bounds.own_process_group ? POSIX_SPAWN_SETPGROUP : 0));
  posix_spawn_file_actions_destroy(&actions);
  if (!spawned) return std::unexpected(ProcessError(ProcessError::Step::Spawn, spawned.error()));
  const pid_t pid = *spawned;
  // A negative id addresses the whole group. The spawn flag makes the child the leader of a new
  // group, so the group's id equals `pid`.
  const auto kill_program = [&] { ::kill(bounds.own_process_group ? -pid : pid, SIGKILL); };

  // While this process held the write ends of the outputs, reading them would never reach the end
  // of file, even after the child had gone.
  in.close_read();
  out.close_write();
  err.close_write();

  Output result;
  // A failure to follow the pipes: the child is still waited for, then the failure returned.
  int read_failure = 0;
  std::string_view pending_input =
      inherit_stdin ? std::string_view() : std::string_view(command.stdin_data);
  if (pending_input.empty()) in.close_write();
  ::fcntl(in.write, F_SETFL, O_NONBLOCK);

  const auto deadline = command.time_limit
                            ? std::optional(std::chrono::steady_clock::now() + *command.time_limit)
                            : std::nullopt;
  // The loop ends once both outputs are closed; input not yet sent by then is dropped.
  while (out.read >= 0 || err.read >= 0) {
    int wait_ms = -1;
    if (deadline) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(
          *deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        kill_program();
        result.timed_out = true;
        break;
      }
      wait_ms = static_cast<int>(std::min<std::int64_t>(left.count(), 60000));
    }
    if (stop) {
      if (stop()) {
        kill_program();
        result.stopped = true;
        break;
      }
      // -1 means no limit, but std::min would take it as the smallest value, so it is replaced
      // before the comparison.
      wait_ms = wait_ms < 0 ? 100 : std::min(wait_ms, 100);
    }
    pollfd fds[3];
    int count = 0;
    // Closed streams are left out, so positions shift: once stdout has ended, stderr is at 0 and
    // stdin at 1.
    int out_index = -1, err_index = -1, in_index = -1;
    if (out.read >= 0) {
      out_index = count;
      fds[count++] = {out.read, POLLIN, 0};
    }
    if (err.read >= 0) {
      err_index = count;
      fds[count++] = {err.read, POLLIN, 0};
    }
    if (in.write >= 0) {
      in_index = count;
      fds[count++] = {in.write, POLLOUT, 0};
    }
    if (poll_function.load()(fds, static_cast<nfds_t>(count), wait_ms) < 0) {
      if (errno == EINTR) continue;
      read_failure = errno;
      break;
    }
    // Reads once per wake-up, at most 65536 bytes, so a busy stream cannot starve the other or
    // delay the limit checks.
    const auto drain = [&read_failure](Pipe& pipe, std::string& sink) {
      char buffer[65536];
      ssize_t n = ::read(pipe.read, buffer, sizeof buffer);
      if (n > 0) {
        sink.append(buffer, static_cast<size_t>(n));
      } else if (n == 0) {
        pipe.close_read();
      } else if (errno != EINTR && errno != EAGAIN) {
        read_failure = errno;
        pipe.close_read();
      }
    };
    // Any event leads to a read, not just POLLIN: a pipe closed without data may report only
    // POLLHUP, and the read returning 0 is what closes our end.
    if (out_index >= 0 && fds[out_index].revents != 0) drain(out, result.stdout_data);
    if (err_index >= 0 && fds[err_index].revents != 0) drain(err, result.stderr_data);
    // The bound holds for each stream by itself and may be reached exactly: with 5, five bytes
    // pass and a sixth ends the program. One read can overshoot, hence the cut.
    if (bounds.max_output_bytes && (result.stdout_data.size() > *bounds.max_output_bytes ||
                                    result.stderr_data.size() > *bounds.max_output_bytes)) {
      kill_program();
      result.output_exceeded = true;
      if (result.stdout_data.size() > *bounds.max_output_bytes)
        result.stdout_data.resize(*bounds.max_output_bytes);
      if (result.stderr_data.size() > *bounds.max_output_bytes)
        result.stderr_data.resize(*bounds.max_output_bytes);
      break;
    }
    if (in_index >= 0 && fds[in_index].revents != 0) {
      ssize_t n = write_without_sigpipe(in.write, pending_input);
      if (n > 0) pending_input.remove_prefix(static_cast<size_t>(n));
      // A child that closed its input gives EPIPE, which just ends the sending. A full pipe or an
      // interruption leaves the rest for the next turn.
      if ((n < 0 && errno != EAGAIN && errno != EINTR) || pending_input.empty()) {
        in.close_write();
      }
    }
    if (read_failure != 0) break;
  }
  if (in.write >= 0) in.close_write();
  // Closing our ends makes a child that still writes get EPIPE instead of blocking for ever
  // on a pipe nobody reads, so the wait below ends.
  if (out.read >= 0) out.close_read();
  if (err.read >= 0) err.close_read();

  // A killed child needs no further watching, and without a deadline or stop condition the waitpid
  // below may block as long as the child runs.
  if (!result.timed_out && !result.stopped && !result.output_exceeded && (deadline || stop)) {
    switch (wait_for_exit(pid, deadline, stop)) {
      case Waited::TimedOut:
        kill_program();
        result.timed_out = true;
        break;
      case Waited::Stopped:
        kill_program();
        result.stopped = true;
        break;
      case Waited::Exited:
      case Waited::Failed:  // the reap below reports it
        break;
    }
  }

  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::unexpected(ProcessError(ProcessError::Step::Wait, errno));
  }
  // Reported only after the child was reaped, so no zombie stays behind; the partial output is
  // discarded.
  if (read_failure != 0)
    return std::unexpected(ProcessError(ProcessError::Step::Read, read_failure));
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

}  // namespace platform_process
