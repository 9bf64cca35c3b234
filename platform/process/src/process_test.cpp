/*
 * Runs output() and spawn_detached() against real programs such as sh, cat and ls, and relies on
 * /proc for the list of descriptors. Programs meant to be killed sleep for 600 seconds, so a test
 * that ends within its 30-second ceiling shows that the kill worked. Failures of poll cannot be
 * provoked from outside, so ScopedPoll swaps the function for the length of a test. That swap
 * holds for the whole process, so these tests must not run in parallel threads.
 */
#include "platform_process/process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "test_support/process.hpp"
#include "test_support/scoped_stdin.hpp"
#include "test_support/temp_dir.hpp"
#include "test_support/wait.hpp"

namespace platform_process {
namespace {

// Sets just the program and its arguments; a test adds limits, input, environment or folder to the
// returned value.
Command command(std::string program, std::vector<std::string> args = {}) {
  Command c;
  c.program = std::move(program);
  c.args = std::move(args);
  return c;
}

TEST(Process, CollectsOutputAndExitStatus) {
  // A nonzero exit is a result and not an error, so has_value() holds while success() does not.
  auto result = output(command("sh", {"-c", "echo out; echo err >&2; exit 3"}));
  ASSERT_TRUE(result.has_value()) << result.error().display();
  EXPECT_EQ(result->exit_code, 3);
  EXPECT_FALSE(result->success());
  EXPECT_EQ(result->stdout_data, "out\n");
  EXPECT_EQ(result->stderr_data, "err\n");
}

TEST(Process, ArgumentsAreNeverInterpretedByAShell) {
  // printf repeats its format for each argument, so every one comes back followed by a bar. A
  // shell would have run $(id) and split the text at the semicolon.
  auto result = output(command("printf", {"%s|", "a b", "$(id)", ";rm -rf x"}));
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->stdout_data, "a b|$(id)|;rm -rf x|");
  EXPECT_TRUE(result->success());
}

TEST(Process, FeedsStandardInputAndSetsEnvironmentAndFolder) {
  std::string big(300000, 'x');  // more than a pipe holds
  // wc counts the input, echo shows the variable and pwd the folder, so one output covers all
  // three. The count is right only if the input went out in several writes without loss and was
  // then closed.
  Command c = command("sh", {"-c", "wc -c; echo \"$JOV_X\"; pwd"});
  c.env = {{"JOV_X", "value"}};
  c.working_directory = "/";
  c.stdin_data = big;
  auto result = output(c);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->stdout_data, "300000\nvalue\n/\n");
}

TEST(Process, AChildMayReadOurStandardInputInstead) {
  test_support::TempDir dir("process-stdin");
  const auto input = dir.path() / "input";
  std::ofstream(input) << "ours\n";
  Command c = command("cat");
  // Must not show up in the output: with Stdin::Inherit the data is ignored.
  c.stdin_data = "not used";
  // The lambda ends the life of the ScopedStdin as soon as output() has returned, before the
  // checks below.
  auto result = [&] {
    test_support::ScopedStdin stdin_file(input);
    EXPECT_TRUE(stdin_file.ok());
    return output(c, Bounds{}, Stdin::Inherit);
  }();
  ASSERT_TRUE(result.has_value()) << result.error().display();
  EXPECT_EQ(result->stdout_data, "ours\n");
}

TEST(Process, ChildThatIgnoresItsInputDoesNotHurtUs) {
  Command c = command("true");
  // 1 MiB is more than a pipe holds by default, so part of it is still unsent when the child
  // exits. The failed write must neither raise SIGPIPE here nor turn the result into an error.
  c.stdin_data = std::string(1 << 20, 'y');
  auto result = output(c);
  ASSERT_TRUE(result.has_value());
  EXPECT_TRUE(result->success());
}

TEST(Process, SignalEndingTheChildIsReported) {
  // $$ is the shell's own id, so the shell ends by the signal and leaves no exit code.
  auto result = output(command("sh", {"-c", "kill -TERM $$"}));
  ASSERT_TRUE(result.has_value());
  EXPECT_FALSE(result->exit_code.has_value());
  EXPECT_EQ(result->signal, SIGTERM);
}

// A descriptor this process left inheritable (as libraries do) never reaches a child: the
// children hold their standard streams and nothing else. `ls` lists its own folder
// descriptor, which is then 3.
TEST(Process, AProgramPastItsTimeLimitIsKilled) {
  // exec turns the shell into the sleep, so killing the one process is enough. Without it the
  // sleep would outlive the shell, since no group is asked for here.
  auto hanging = command("sh", {"-c", "echo started; exec sleep 600"});
  hanging.time_limit = std::chrono::milliseconds(200);
  auto result = output(hanging);
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->timed_out);
  EXPECT_EQ(result->signal, SIGKILL);
  EXPECT_FALSE(result->exit_code.has_value());

  auto quick = command("sh", {"-c", "echo done"});
  // A limit that is not reached must leave the result of a normal run unchanged.
  quick.time_limit = std::chrono::seconds(60);
  result = output(quick);
  ASSERT_TRUE(result);
  EXPECT_FALSE(result->timed_out);
  EXPECT_EQ(result->stdout_data, "done\n");
  EXPECT_EQ(result->exit_code, 0);
}

// Past its output bound a program is killed, and what it wrote is kept up to the bound; in a
// process group of its own the programs it started go with it, so nothing holds the pipes.
TEST(Process, AProgramPastItsOutputBoundIsKilledWithItsGroup) {
  // yes writes without end while the background sleep holds the same pipes. The time limit is far
  // off, so it is the output bound that has to end the run.
  auto chatty = command("sh", {"-c", "sleep 600 & yes; wait"});
  chatty.time_limit = std::chrono::seconds(60);
  const Bounds bounds{.max_output_bytes = 100000, .own_process_group = true};
  const auto started = std::chrono::steady_clock::now();
  auto result = output(chatty, bounds);
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->output_exceeded);
  EXPECT_FALSE(result->timed_out);
  EXPECT_EQ(result->signal, SIGKILL);
  // The last read may go past the bound, so the exact size shows that the excess was cut off.
  EXPECT_EQ(result->stdout_data.size(), 100000u);
  EXPECT_EQ(result->stdout_data.substr(0, 4), "y\ny\n");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));

  // The same group, now ended by the time limit: what was written before the kill must still be
  // returned.
  auto grouped = command("sh", {"-c", "sleep 600 & echo started; wait"});
  grouped.time_limit = std::chrono::milliseconds(300);
  result = output(grouped, Bounds{.max_output_bytes = std::nullopt, .own_process_group = true});
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->timed_out);
  EXPECT_EQ(result->stdout_data, "started\n");

  // Exactly five bytes against a bound of 5: reaching the bound is allowed, only passing it kills.
  auto within = command("sh", {"-c", "printf 12345"});
  result = output(within, Bounds{.max_output_bytes = 5, .own_process_group = false});
  ASSERT_TRUE(result);
  EXPECT_FALSE(result->output_exceeded);
  EXPECT_EQ(result->stdout_data, "12345");
  EXPECT_EQ(result->exit_code, 0);
}

// A program that closes its output and runs on is still held to its time limit and to the
// stop condition; with its group, the programs it left behind go too.
TEST(Process, AProgramThatClosedItsOutputIsStillKilled) {
  test_support::TempDir dir("process-closed");
  const std::string marker = (dir.path() / "grandchild").string();
  // With both outputs closed the pipe loop ends early, and wait_for_exit has to enforce the limit.
  // The background sleep's id goes to the marker file, then the shell itself becomes a second
  // sleep.
  auto closed = command("sh", {"-c", "exec >&- 2>&- </dev/null; sleep 600 & echo $! > " + marker +
                                         "; exec sleep 600"});
  closed.time_limit = std::chrono::milliseconds(300);
  const auto started = std::chrono::steady_clock::now();
  auto result = output(closed, Bounds{.max_output_bytes = std::nullopt, .own_process_group = true});
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->timed_out);
  EXPECT_EQ(result->signal, SIGKILL);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
  std::ifstream in(marker);
  pid_t grandchild = 0;
  ASSERT_TRUE(in >> grandchild);
  // The background sleep is not a child of this process, so waitpid cannot collect it and its end
  // has to be looked for repeatedly.
  EXPECT_TRUE(test_support::wait_until([&] { return !test_support::process_running(grandchild); }))
      << "the program it started in the background still runs";

  // A plain int will do, because output() asks the condition on the calling thread. It is false
  // for calls 1 to 3 and true from the fourth, so the wait must go on asking.
  int asked = 0;
  auto stopped_later = command("sh", {"-c", "exec >&- 2>&-; exec sleep 600"});
  result =
      output(stopped_later, Bounds{.max_output_bytes = std::nullopt, .own_process_group = true},
             Stdin::Data, [&] { return ++asked > 3; });
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->stopped);
  EXPECT_FALSE(result->timed_out);
  EXPECT_EQ(result->signal, SIGKILL);

  // The child closes its outputs, lives on for 0.2 s and then ends by itself. Its code 4 must
  // survive the wait, which leaves the reaping to the final waitpid.
  auto exits_later = command("sh", {"-c", "exec >&- 2>&-; sleep 0.2; exit 4"});
  exits_later.time_limit = std::chrono::seconds(60);
  result = output(exits_later);
  ASSERT_TRUE(result);
  EXPECT_FALSE(result->timed_out);
  EXPECT_EQ(result->exit_code, 4);
}

TEST(Process, AProgramIsKilledOnceTheStopConditionHolds) {
  std::atomic<int> asked{0};
  const auto started = std::chrono::steady_clock::now();
  // The pipes stay open and silent here, so the poll loop must wake up by itself to ask the
  // condition. The sleep is a child of the shell and goes only because the whole group is killed.
  auto result = output(command("sh", {"-c", "sleep 600; echo never"}),
                       Bounds{.max_output_bytes = std::nullopt, .own_process_group = true},
                       Stdin::Data, [&] { return ++asked > 3; });
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->stopped);
  EXPECT_EQ(result->signal, SIGKILL);
  EXPECT_EQ(result->stdout_data, "");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
}

// Checks both ways of starting a child, since each passes its own file actions to the shared spawn
// helper.
TEST(Process, ChildrenHoldOnlyTheirStandardStreams) {
  int leaked[2];
  ASSERT_EQ(::pipe(leaked), 0);  // not close-on-exec
  auto listed = output(command("sh", {"-c", "exec ls /proc/self/fd"}));
  ASSERT_TRUE(listed.has_value());
  EXPECT_EQ(listed->stdout_data, "0\n1\n2\n3\n");

  test_support::TempDir folder("process_test");
  const std::string out = (folder / "fds").native();
  // A detached child has no pipe to us, so the list goes to a file. Its path travels through the
  // environment and needs no escaping inside the script.
  Command c = command("sh", {"-c", "exec ls /proc/self/fd > \"$OUT\""});
  c.env = {{"OUT", out}};
  auto pid = spawn_detached(c);
  ASSERT_TRUE(pid.has_value()) << pid.error().display();
  // Its end is collected without us: the process id goes away (no zombie is left).
  test_support::wait_until([&] { return ::kill(*pid, 0) != 0; });
  // Signal 0 only asks whether the process exists. A zombie still does, so the failure shows that
  // it was reaped; it also means the file read below is complete.
  EXPECT_NE(::kill(*pid, 0), 0);
  std::stringstream text;
  text << std::ifstream(out).rdbuf();
  EXPECT_EQ(text.str(), "0\n1\n2\n3\n");
  ::close(leaked[0]);
  ::close(leaked[1]);
}

TEST(Process, MissingProgramIsAnError) {
  // The bare name goes through the PATH search and the path with a slash is used directly. Both
  // must fail at the spawn, not appear as the exit code of a child.
  auto result = output(command("jov-no-such-program-xyz"));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().code(), std::errc::no_such_file_or_directory);
  EXPECT_FALSE(output(command("/nonexistent/prog")).has_value());
}

TEST(Process, AFailedPollIsReturnedAfterTheChildIsWaitedFor) {
  // Fails on the first turn of the loop, before any output is read. The lambda captures nothing,
  // so it converts to a plain function pointer.
  testing::ScopedPoll failing([](pollfd*, nfds_t, int) {
    errno = EIO;
    return -1;
  });
  // The child would write more than a pipe holds; it must not be left blocked on it.
  auto result = output(command("sh", {"-c", "head -c 300000 /dev/zero; echo done > /dev/null"}));
  ASSERT_FALSE(result.has_value()) << "partial output must not pass for success";
  EXPECT_EQ(result.error().step(), ProcessError::Step::Read);
  EXPECT_EQ(result.error().code(), std::errc::io_error);
  EXPECT_EQ(result.error().display(), "cannot read the program's output");
  EXPECT_EQ(base_error::error_chain(result.error()),
            "cannot read the program's output: Input/output error (os error 5)");
}

TEST(Process, AnInterruptedPollIsRetried) {
  // Static, since a lambda without captures can reach no ordinary local. The reset below keeps the
  // count right when the test is repeated in one process.
  static int calls = 0;
  calls = 0;
  testing::ScopedPoll flaky([](pollfd* fds, nfds_t n, int timeout) {
    // Calls 1 and 2 are interrupted and the third reaches the real poll, so a count above 2 shows
    // that the loop went on.
    if (++calls <= 2) {
      errno = EINTR;
      return -1;
    }
    return ::poll(fds, n, timeout);
  });
  auto result = output(command("sh", {"-c", "echo out"}));
  ASSERT_TRUE(result.has_value()) << result.error().display();
  EXPECT_EQ(result->stdout_data, "out\n");
  EXPECT_GT(calls, 2);
}

TEST(Process, ErrorsNameTheStepAndTheSystemError) {
  // An error needs only a step and an errno value, so its texts can be checked without starting a
  // program.
  const ProcessError spawn(ProcessError::Step::Spawn, ENOENT);
  EXPECT_EQ(spawn.display(), "cannot start the program");
  EXPECT_EQ(spawn.debug(),
            "Spawn(Os { code: 2, kind: NotFound, message: \"No such file or directory\" })");
  EXPECT_EQ(spawn.io_error().kind(), base_error::IoErrorKind::NotFound);
  EXPECT_EQ(ProcessError(ProcessError::Step::Wait, ECHILD).display(),
            "cannot wait for the program to end");
}

}  // namespace
}  // namespace platform_process
