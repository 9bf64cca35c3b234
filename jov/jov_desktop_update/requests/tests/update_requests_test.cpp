// The update's request kinds as a page asks them: the check's answer for each outcome of the
// release server, and the update started with the page's options, answered before the
// update ends, its failure only logged.
#include "jov_desktop/update_requests.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <vector>

#include "jov_desktop/request.hpp"
#include "jov_desktop/request_table.hpp"
#include "jov_log/testing.hpp"
#include "platform_async/runtime.hpp"
#include "recording_proxy.hpp"
#include "test_support/wait.hpp"

namespace jov_desktop::update {
namespace {

namespace jov = request::jov;
using RequestSubmessage = jov::client_originated_message::Submessage;
using AnswerSubmessage = jov::server_originated_message::Submessage;
using CheckResult = jov_install::Result<std::optional<jov_install::index::UpdatePackage>>;

// Only `version` matters here and it must parse, since `answer_check` reads no other field of the
// package.
jov_install::index::UpdatePackage package(std::string_view version) {
  return jov_install::index::UpdatePackage{
      jov_install::semver::parse(version).value(),
      jov_install::Url::parse("https://releases.invalid/yelm.AppImage").value(),
      std::string(64, '0'), 5, std::nullopt};
}

// Sends one page request through a real table and `request::handle`. gtest builds a fresh fixture
// for each test, so runtime and recorder are not shared between tests.
class UpdateRequests : public ::testing::Test {
 protected:
  // The answer to one request, through the table built with `services`.
  template <class A>
  jov::ServerOriginatedMessage ask(UpdateServices services, A alternative) {
    // A new table for each call, so every case of a loop registers its kinds from empty.
    request::RequestTable table;
    EXPECT_TRUE(register_update_requests_with(table, std::move(services)));
    request::Request page_request;
    page_request.id = 3;
    page_request.submessage = RequestSubmessage(std::move(alternative));
    request::ApiContext context{
        webview::window_id::DASHBOARD_ID, nullptr, nullptr, nullptr, nullptr, recorder.proxy()};
    // The context holds the table as const, so registration has to be finished by now.
    context.requests = std::make_shared<const request::RequestTable>(std::move(table));
    // Returns once the handler has answered. For an update request that is before the driver ends,
    // which then runs on with only the job's own shared services.
    auto answered = runtime.block_on(request::handle(std::move(context), std::move(page_request)));
    EXPECT_TRUE(answered);
    // `EXPECT_TRUE` does not stop the test, so a failed result must not be dereferenced; the empty
    // message then fails the caller's check of `submessage`.
    return answered ? std::move(*answered) : jov::ServerOriginatedMessage{};
  }

  platform_async::Runtime runtime{platform_async::RuntimeOptions{1}};
  testing::RecordingProxy recorder;
};

TEST_F(UpdateRequests, TheCheckAnswersWhatTheReleaseServerOffersWithTheRolloutApplied) {
  struct Case {
    const char* what;
    CheckResult checked;
    std::optional<bool> available;
    std::optional<std::string> version;
    // Left unset in a failing case, it makes the test compare with the error's own `display()`
    // text.
    std::optional<std::string> error;
  };
  std::vector<Case> cases;
  cases.push_back({"a newer version", package("1.13.0-beta.2+build.7"), true,
                   "1.13.0-beta.2+build.7", std::nullopt});
  cases.push_back({"nothing newer", std::optional<jov_install::index::UpdatePackage>{}, false,
                   std::nullopt, std::nullopt});
  cases.push_back({"not on this channel",
                   std::unexpected(jov_install::Error::system_not_on_channel()), std::nullopt,
                   std::nullopt, "your system is not supported on this channel"});
  cases.push_back({"the server unreachable",
                   std::unexpected(jov_install::Error(jov_install::HttpError(
                       jov_install::HttpError::Kind::Request, "error sending request"))),
                   std::nullopt, std::nullopt, std::nullopt});
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Captured by reference by the check below: the handler awaits its job, so the lambda has
    // finished before `ask` returns.
    std::vector<bool> asked;
    UpdateServices services;
    services.check = [&](bool ignore_rollout, const jov_install::http::Cancel&) {
      asked.push_back(ignore_rollout);
      return c.checked;
    };
    services.update = [](jov_install::OnUpdate,
                         jov_install::UpdateOptions) -> jov_install::Result<bool> {
      ADD_FAILURE() << "a check never updates";
      return false;
    };
    auto answer = ask(services, RequestSubmessage::CheckForUpdatesRequest{});
    EXPECT_EQ(answer.id, 3);
    // One element means the service was asked once, and false means the rollout was applied.
    EXPECT_EQ(asked, std::vector<bool>{false});
    ASSERT_TRUE(answer.submessage);
    // A failed check is answered with an Error submessage that carries the text, so there is no
    // response to look at and the case ends here.
    if (!c.checked) {
      auto* error = std::get_if<AnswerSubmessage::Error>(&answer.submessage->value);
      ASSERT_NE(error, nullptr);
      EXPECT_EQ(error->value, c.error.value_or(c.checked.error().display()));
      continue;
    }
    auto* response =
        std::get_if<AnswerSubmessage::CheckForUpdatesResponse>(&answer.submessage->value);
    ASSERT_NE(response, nullptr);
    EXPECT_EQ(response->value.is_update_available, c.available);
    EXPECT_EQ(response->value.version, c.version);
  }
}

// The driver of the test: records its options and holds the update until released.
struct HeldDriver {
  // Guards what the pool thread and the test both touch while the update runs. `outcome` is the
  // exception on the test's side: it is set before the driver starts.
  std::mutex mutex;
  std::condition_variable cv;
  // A list and not a single value, so that a second start would show in its size.
  std::vector<jov_install::UpdateOptions> started;
  bool had_callback = false;
  bool released = false;
  bool ended = false;
  jov_install::Result<bool> outcome = true;

  UpdateServices services() {
    UpdateServices s;
    s.check = [](bool, const jov_install::http::Cancel&) -> CheckResult {
      ADD_FAILURE() << "the driver checks by itself";
      return std::optional<jov_install::index::UpdatePackage>{};
    };
    // Captures `this`, so a test has to release the driver and wait for the update's end before
    // the driver goes out of scope.
    s.update = [this](jov_install::OnUpdate on_update, jov_install::UpdateOptions options) {
      std::unique_lock lock(mutex);
      started.push_back(options);
      had_callback = static_cast<bool>(on_update);
      // Waiting gives up the mutex, so the test can read the fields through `locked` while the
      // update is held. A release that came earlier is seen by the predicate and does not block.
      cv.wait(lock, [&] { return released; });
      // The lock is kept until `outcome` has been copied for the return, so a test that reads
      // `ended` as true under the mutex knows this lambda is done with the driver.
      ended = true;
      return outcome;
    };
    return s;
  }
  void release() {
    std::lock_guard lock(mutex);
    // Set under the mutex, or the notification could fall between the waiter's look at the flag
    // and its sleep and be lost.
    released = true;
    cv.notify_all();
  }
  // Runs `f` under the mutex and returns its result by value, so what the caller gets is a copy
  // taken under the lock.
  template <class F>
  auto locked(F f) {
    std::lock_guard lock(mutex);
    return f();
  }
};

// An option the page leaves out counts as false. The rows that set a single option catch two
// swapped fields, because the handler fills `UpdateOptions` by position.
TEST_F(UpdateRequests, TheUpdateStartsWithThePagesOptionsAndIsAnsweredBeforeItEnds) {
  struct Case {
    std::optional<bool> ignore_rollout, interactive, relaunch_dashboard;
    jov_install::UpdateOptions expected;
  } cases[] = {
      {std::nullopt, std::nullopt, std::nullopt, {false, false, false}},
      {true, std::nullopt, std::nullopt, {true, false, false}},
      {std::nullopt, true, std::nullopt, {false, true, false}},
      {std::nullopt, std::nullopt, true, {false, false, true}},
      {true, false, true, {true, false, true}},
  };
  for (const auto& c : cases) {
    HeldDriver driver;
    jov::UpdateApplicationRequest page;
    page.ignore_rollout = c.ignore_rollout;
    page.interactive = c.interactive;
    page.relaunch_dashboard = c.relaunch_dashboard;
    // A handler that awaited its job would hang here, since nothing has released the driver yet.
    auto answer = ask(driver.services(), RequestSubmessage::UpdateApplicationRequest{page});
    ASSERT_TRUE(answer.submessage);
    auto* success = std::get_if<AnswerSubmessage::Success>(&answer.submessage->value);
    ASSERT_NE(success, nullptr);
    EXPECT_TRUE(success->value);
    // Answered while the update still runs.
    ASSERT_TRUE(test_support::wait_until(
        [&] { return driver.locked([&] { return !driver.started.empty(); }); }));
    // Does not depend on timing: `ended` cannot become true before `release`.
    EXPECT_FALSE(driver.locked([&] { return driver.ended; }));
    driver.release();
    ASSERT_TRUE(
        test_support::wait_until([&] { return driver.locked([&] { return driver.ended; }); }));
    driver.locked([&] {
      // Leaves only this lambda on failure, before `started[0]` could be read from an empty list.
      ASSERT_EQ(driver.started.size(), 1u);
      EXPECT_EQ(driver.started[0].ignore_rollout, c.expected.ignore_rollout);
      EXPECT_EQ(driver.started[0].interactive, c.expected.interactive);
      EXPECT_EQ(driver.started[0].relaunch_dashboard, c.expected.relaunch_dashboard);
      // An update asked for by a page passes an empty `OnUpdate`, so no progress window is opened
      // for it.
      EXPECT_FALSE(driver.had_callback);
    });
  }
}

TEST_F(UpdateRequests, AFailedUpdateIsLoggedAfterThePageHeardItStarted) {
  // Set up before the request, so that it is in place for whatever the pool thread logs.
  jov_log::testing::Capture capture;
  HeldDriver driver;
  // Written before `ask`, as the pool thread reads it once the driver is released.
  driver.outcome = std::unexpected(jov_install::Error::update_in_progress());
  auto answer = ask(driver.services(), RequestSubmessage::UpdateApplicationRequest{});
  ASSERT_TRUE(answer.submessage);
  EXPECT_TRUE(std::holds_alternative<AnswerSubmessage::Success>(answer.submessage->value));
  EXPECT_FALSE(capture.contains("Failed to update"));
  driver.release();
  // The job logs after the driver's lambda has returned, on the pool thread, so the line can come
  // later than `release`.
  ASSERT_TRUE(test_support::wait_until(
      [&] { return capture.contains(jov_log::Level::Error, "Failed to update"); }));
  auto failed = capture.find("Failed to update", jov_log::Level::Error);
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].field("err"), std::optional<std::string>("Update in progress"));
}

}  // namespace
}  // namespace jov_desktop::update
