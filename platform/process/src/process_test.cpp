#include "platform_process/process.hpp"

#include <gtest/gtest.h>
#include <signal.h>

namespace platform_process {
namespace {

Command command(std::string program, std::vector<std::string> args = {}) {
  Command c;
  c.program = std::move(program);
  c.args = std::move(args);
  return c;
}

TEST(Process, CollectsOutputAndExitStatus) {
  auto result = output(command("sh", {"-c", "echo out; echo err >&2; exit 3"}));
  ASSERT_TRUE(result.has_value()) << result.error().message();
  EXPECT_EQ(result->exit_code, 3);
  EXPECT_FALSE(result->success());
  EXPECT_EQ(result->stdout_data, "out\n");
  EXPECT_EQ(result->stderr_data, "err\n");
}

TEST(Process, ArgumentsAreNeverInterpretedByAShell) {
  auto result = output(command("printf", {"%s|", "a b", "$(id)", ";rm -rf x"}));
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->stdout_data, "a b|$(id)|;rm -rf x|");
  EXPECT_TRUE(result->success());
}

TEST(Process, FeedsStandardInputAndSetsEnvironmentAndFolder) {
  std::string big(300000, 'x');  // more than a pipe holds
  Command c = command("sh", {"-c", "wc -c; echo \"$JOV_X\"; pwd"});
  c.env = {{"JOV_X", "value"}};
  c.working_directory = "/";
  c.stdin_data = big;
  auto result = output(c);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->stdout_data, "300000\nvalue\n/\n");
}

TEST(Process, ChildThatIgnoresItsInputDoesNotHurtUs) {
  Command c = command("true");
  c.stdin_data = std::string(1 << 20, 'y');
  auto result = output(c);
  ASSERT_TRUE(result.has_value());
  EXPECT_TRUE(result->success());
}

TEST(Process, SignalEndingTheChildIsReported) {
  auto result = output(command("sh", {"-c", "kill -TERM $$"}));
  ASSERT_TRUE(result.has_value());
  EXPECT_FALSE(result->exit_code.has_value());
  EXPECT_EQ(result->signal, SIGTERM);
}

TEST(Process, MissingProgramIsAnError) {
  auto result = output(command("jov-no-such-program-xyz"));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), std::errc::no_such_file_or_directory);
  EXPECT_FALSE(output(command("/nonexistent/prog")).has_value());
}

}  // namespace
}  // namespace platform_process
