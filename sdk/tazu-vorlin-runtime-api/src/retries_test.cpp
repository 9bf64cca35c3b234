/*
 * Pins down the value semantics of the small types used when deciding on a retry and when setting
 * up a connector. Each test builds its values locally and compares them directly or through their
 * debug text, so the tests share no state and can run in any order. Reformatted debug output
 * breaks the first two just as a changed comparison does.
 */
#include "tazu_vorlin_runtime_api/client/retries.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "debug_render/debug_render.hpp"
#include "tazu_vorlin_runtime_api/client/http.hpp"
#include "tazu_vorlin_types/timeout.hpp"

namespace tazu_vorlin_runtime_api::client {
namespace {

using namespace std::chrono_literals;
using retries::AttemptDecision;
using retries::ClassifierPriority;

TEST(AttemptDecisionTest, EveryNameOfTheThreeAnswers) {
  for (const AttemptDecision& now :
       {AttemptDecision::Attempt, AttemptDecision::AttemptNow, AttemptDecision::Proceed}) {
    EXPECT_TRUE(now.is_yes());
    EXPECT_FALSE(now.delay().has_value());
    EXPECT_EQ(debug_render::to_debug(now), "Yes");
  }
  for (const AttemptDecision& stop : {AttemptDecision::DoNotAttempt, AttemptDecision::Refuse}) {
    EXPECT_TRUE(stop.is_no());
    EXPECT_EQ(debug_render::to_debug(stop), "No");
  }
  // A delayed answer is a third state, neither yes nor no, so a caller that only tests is_no()
  // would miss the wait.
  const AttemptDecision later = AttemptDecision::AttemptAfterDelay(1500ms);
  EXPECT_FALSE(later.is_yes());
  EXPECT_FALSE(later.is_no());
  EXPECT_EQ(later.delay(), std::chrono::nanoseconds(1500ms));
  EXPECT_EQ(later, AttemptDecision::ProceedAfterDelay(1500ms));
  EXPECT_EQ(debug_render::to_debug(later), "YesAfterDelay(1.5s)");
  // A zero delay is still a delayed answer and does not collapse into the plain yes.
  EXPECT_NE(AttemptDecision::ProceedAfterDelay(0ns), AttemptDecision::Proceed);
}

TEST(ClassifierPriorityTest, RanksOrderThePrioritiesAndTheDefaultIsRankedZero) {
  // The default priority sorts as rank 0, between -3 and the modeled classifier, while 15 lands
  // above modeled and below transient.
  std::vector<ClassifierPriority> run = {ClassifierPriority::transient_error_classifier(),
                                         ClassifierPriority::ranked(-3),
                                         ClassifierPriority::modeled_as_retryable_classifier(),
                                         ClassifierPriority(), ClassifierPriority::ranked(15)};
  std::stable_sort(run.begin(), run.end());
  std::vector<std::string> order;
  for (const auto& p : run) order.push_back(debug_render::to_debug(p));
  EXPECT_EQ(order, (std::vector<std::string>{"Ranked(-3)", "Ranked(0)", "ModeledAsRetryable",
                                             "Ranked(15)", "TransientError"}));
  // The tag plays no part: the status-code classifier and a default rank are equal in order.
  const ClassifierPriority status = ClassifierPriority::http_status_code_classifier();
  // Neither being less than the other is how equal order shows under operator<, so a stable sort
  // leaves such a pair as it found it.
  EXPECT_FALSE(status < ClassifierPriority());
  EXPECT_FALSE(ClassifierPriority() < status);
  EXPECT_EQ(ClassifierPriority().tag(), ClassifierPriority::Tag::Ranked);
}

TEST(ConnectorSettingsTest, TakenFromTheTimeoutConfiguration) {
  using tazu_vorlin_types::timeout::CanDisable;
  tazu_vorlin_types::timeout::TimeoutConfig config;
  config.connect_timeout = CanDisable<std::chrono::nanoseconds>::set(3s);
  config.read_timeout = CanDisable<std::chrono::nanoseconds>::disabled();
  const http::ConnectorSettings settings = http::ConnectorSettings::from_timeout_config(config);
  EXPECT_EQ(settings.connect_timeout, std::chrono::nanoseconds(3s));
  EXPECT_FALSE(settings.read_timeout.has_value());
  EXPECT_EQ(settings, (http::ConnectorSettings{3s, std::nullopt}));
  EXPECT_NE(settings, http::ConnectorSettings{});
}

}  // namespace
}  // namespace tazu_vorlin_runtime_api::client
