// Programs a page runs without a terminal session: few at a time, the rest in a bounded
// line, and none left running once its request has been answered.
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform_async/clock.hpp"
#include "request_runner.hpp"
#include "test_support/process.hpp"
#include "test_support/temp_dir.hpp"
#include "test_support/wait.hpp"

namespace jov_desktop {
namespace {

namespace jov = jov_proto::proto::jov;
using S = testing::RequestSubmessage;

// The pids the programs wrote to `marker`, one a line.
std::vector<pid_t> started(const std::filesystem::path& marker) {
  std::vector<pid_t> pids;
  std::ifstream in(marker);
  for (pid_t pid; in >> pid;) pids.push_back(pid);
  return pids;
}

class RunProcess : public ::testing::Test {
 protected:
  // A request for a program that notes its pid in the marker, closes its output and runs on.
  request::Request endless(std::int64_t id) {
    jov::RunProcessRequest run;
    run.executable = "/bin/sh";
    run.arguments = {"-c", "echo $$ >> '" + marker.string() + "'; exec >&- 2>&-; exec sleep 600"};
    run.timeout = jov_proto::proto::jov_common::Duration{55, 0};
    request::Request request;
    request.id = id;
    request.submessage = S(S::RunProcessRequest{std::move(run)});
    return request;
  }

  platform_async::JoinHandle<request::Response> ask(request::Request request) {
    request::ApiContext context{
        webview::window_id::DASHBOARD_ID, nullptr, nullptr, nullptr, nullptr, recorder.proxy()};
    context.ctx = jov_os_shim::Context::real();
    return runtime.spawn(request::handle(std::move(context), std::move(request), clock));
  }

  test_support::TempDir dir{"run-process"};
  std::filesystem::path marker = dir.path() / "started";
  std::shared_ptr<platform_async::ManualClock> clock =
      std::make_shared<platform_async::ManualClock>();
  platform_async::Runtime runtime{platform_async::RuntimeOptions{2}};
  testing::RecordingProxy recorder;
};

// Eight programs run at once and sixty-four wait; one more is refused. At the requests' own
// limit every answer is a time-out, the running programs are killed with their groups and
// none of the waiting ones ever starts.
TEST_F(RunProcess, ProgramsRunFewAtATimeAndNoneOutlivesItsRequest) {
  std::vector<platform_async::JoinHandle<request::Response>> asked;
  for (int id = 1; id <= 72; ++id) asked.push_back(ask(endless(id)));
  ASSERT_TRUE(test_support::wait_until([&] { return started(marker).size() == 8; }));
  ASSERT_TRUE(test_support::wait_until([&] { return clock->sleepers() == 72; }));
  auto refused = runtime.block_on(
      request::handle(request::ApiContext{webview::window_id::DASHBOARD_ID, nullptr, nullptr,
                                          nullptr, nullptr, recorder.proxy()},
                      endless(73), clock));
  ASSERT_TRUE(refused);
  EXPECT_EQ(testing::RequestRunner::describe(*refused),
            "Too many programs are running: at most 8 run at once and 64 wait their turn; try "
            "again once one has ended");
  const auto first = started(marker);
  EXPECT_EQ(first.size(), 8u);

  clock->advance(std::chrono::seconds(60));
  for (auto& request : asked) {
    auto answer = request.wait();
    ASSERT_TRUE(answer);
    EXPECT_EQ(testing::RequestRunner::describe(*answer), "Request timed out");
  }
  for (pid_t pid : first) {
    EXPECT_TRUE(test_support::wait_until([&] { return !test_support::process_running(pid); }))
        << "a program outlived its request";
  }
  EXPECT_EQ(started(marker).size(), 8u) << "a program started after its request was answered";

  // The places are free again.
  jov::RunProcessRequest echo;
  echo.executable = "echo";
  echo.arguments = {"again"};
  request::Request request;
  request.id = 74;
  request.submessage = S(S::RunProcessRequest{std::move(echo)});
  auto answer = ask(std::move(request)).wait();
  ASSERT_TRUE(answer);
  EXPECT_EQ(testing::RequestRunner::describe(*answer), "RunProcessResponse");
}

}  // namespace
}  // namespace jov_desktop
