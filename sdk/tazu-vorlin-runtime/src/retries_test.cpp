// The pieces of the standard retry strategy on their own: the token bucket, the client
// rate limiter's arithmetic, the classifiers and their run, and the strategy's decisions
// on hand-made contexts.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "tazu_vorlin_async/time.hpp"
#include "tazu_vorlin_runtime/client/auth/no_auth.hpp"
#include "tazu_vorlin_runtime/client/identity/cache.hpp"
#include "tazu_vorlin_runtime/client/identity/no_auth.hpp"
#include "tazu_vorlin_runtime/client/orchestrator/endpoints.hpp"
#include "tazu_vorlin_runtime/client/retries/classifiers.hpp"
#include "tazu_vorlin_runtime/client/retries/client_rate_limiter.hpp"
#include "tazu_vorlin_runtime/client/retries/strategy.hpp"
#include "tazu_vorlin_runtime/client/retries/token_bucket.hpp"
#include "tazu_vorlin_runtime_api/client/runtime_components.hpp"
#include "tazu_vorlin_types/tracing.hpp"

namespace tazu_vorlin_runtime::client::retries {
namespace {

namespace api = tazu_vorlin_runtime_api::client;
using api::interceptors::context::Error;
using api::interceptors::context::InterceptorContext;
using api::interceptors::context::OrchestratorError;
using api::interceptors::context::Output;
using api::retries::RetryAction;
using api::retries::RetryReason;
using api::retries::ShouldAttempt;
using client_rate_limiter::ClientRateLimiter;
using client_rate_limiter::SendReason;
using tazu_vorlin_runtime_api::http::response::Response;
using tazu_vorlin_types::error::box_message;
using tazu_vorlin_types::retry::ErrorKind;
using tazu_vorlin_types::retry::RetryConfig;
using token_bucket::TokenBucket;
using namespace std::chrono_literals;

TEST(TokenBucketTest, PermitsGoBackUnlessForfeitedAndRegenerationStopsAtTheMaximum) {
  TokenBucket bucket(12, 12, 10, 5);
  auto first = bucket.try_acquire(10);
  ASSERT_TRUE(first);
  EXPECT_EQ(bucket.available_permits(), 2u);
  EXPECT_FALSE(bucket.try_acquire(5));  // takes nothing when short
  EXPECT_EQ(bucket.available_permits(), 2u);
  first.reset();
  EXPECT_EQ(bucket.available_permits(), 12u);
  auto second = bucket.try_acquire(5);
  std::move(*second).forget();
  second.reset();
  EXPECT_EQ(bucket.available_permits(), 7u);
  for (int i = 0; i < 10; ++i) bucket.regenerate_a_token();
  EXPECT_EQ(bucket.available_permits(), 12u);
  TokenBucket copy = bucket;  // copies share the tokens
  auto third = copy.try_acquire(12);
  EXPECT_EQ(bucket.available_permits(), 0u);
}

TEST(TokenBucketTest, ConcurrentTakersNeverOverdraw) {
  TokenBucket bucket(1000, 1000, 10, 5);
  std::atomic<int> granted{0};
  std::vector<std::thread> threads;
  std::vector<std::vector<token_bucket::OwnedPermit>> kept(8);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 100; ++i) {
        if (auto p = bucket.try_acquire(5)) {
          ++granted;
          kept[t].push_back(std::move(*p));
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(granted.load(), 200);
  EXPECT_EQ(bucket.available_permits(), 0u);
  kept.clear();
  EXPECT_EQ(bucket.available_permits(), 1000u);
}

TEST(ClientRateLimiterTest, InactiveUntilThrottledThenChargesAndDelays) {
  ClientRateLimiter limiter(100.0);
  EXPECT_EQ(limiter.acquire_permission_to_send_a_request(100.0, SendReason::InitialRequest),
            std::nullopt);
  EXPECT_EQ(limiter.state().current_capacity, 0.0);

  // The first throttling answer: the rate in use is the measured one (0.5 at the start).
  limiter.update_rate_limiter(100.0, true);
  auto s = limiter.state();
  EXPECT_TRUE(s.throttling_enabled);
  EXPECT_DOUBLE_EQ(s.rate_at_last_throttle, 0.5);
  EXPECT_DOUBLE_EQ(s.fill_rate, 0.5);  // max(0.7 x 0.5, 0.5)
  EXPECT_DOUBLE_EQ(s.max_capacity, 1.0);

  // Capacity 0, fill rate 0.5: two initial requests at the same instant wait 2 s, then 4 s.
  EXPECT_EQ(limiter.acquire_permission_to_send_a_request(100.0, SendReason::InitialRequest), 2s);
  EXPECT_DOUBLE_EQ(limiter.state().current_capacity, -1.0);
  EXPECT_EQ(limiter.acquire_permission_to_send_a_request(100.0, SendReason::InitialRequest), 4s);
  EXPECT_DOUBLE_EQ(limiter.state().current_capacity, -2.0);
  // A retry after throttling costs 10, another retry 5.
  EXPECT_EQ(limiter.acquire_permission_to_send_a_request(100.0, SendReason::ThrottledRetry), 24s);
  EXPECT_EQ(limiter.acquire_permission_to_send_a_request(100.0, SendReason::Retry), 34s);
}

TEST(ClientRateLimiterTest, SendRateIsMeasuredInHalfSecondBuckets) {
  ClientRateLimiter limiter(100.0);
  limiter.update_rate_limiter(100.3, false);
  auto s = limiter.state();
  EXPECT_EQ(s.requests_in_bucket, 1u);
  EXPECT_DOUBLE_EQ(s.measured_tx_rate, 0.5);
  limiter.update_rate_limiter(100.6, false);
  s = limiter.state();
  EXPECT_EQ(s.requests_in_bucket, 0u);
  EXPECT_DOUBLE_EQ(s.rate_bucket_start, 100.5);
  EXPECT_DOUBLE_EQ(s.measured_tx_rate, 4.0 * 0.8 + 0.5 * (1.0 - 0.8));
  EXPECT_GE(s.fill_rate, 0.5);
  EXPECT_GE(s.max_capacity, 1.0);
}

InterceptorContext with_response(unsigned status) {
  InterceptorContext ctx(api::interceptors::context::Input::make(0));
  ctx.set_response(Response(*tazu_vorlin_runtime_api::http::response::StatusCode::try_from(
                                static_cast<std::uint16_t>(status)),
                            tazu_vorlin_types::body::SdkBody::empty()));
  return ctx;
}

InterceptorContext with_error(OrchestratorError error) {
  InterceptorContext ctx(api::interceptors::context::Input::make(0));
  ctx.set_output_or_error(std::unexpected(std::move(error)));
  return ctx;
}

// A failed attempt with a response of that status.
InterceptorContext failed_with(unsigned status) {
  InterceptorContext ctx = with_response(status);
  ctx.set_output_or_error(std::unexpected(OrchestratorError::other(box_message("server trouble"))));
  return ctx;
}

TEST(RetryClassifierTest, StatusCodesAndTransientFailures) {
  classifiers::HttpStatusCodeClassifier status;
  for (unsigned code : {500u, 502u, 503u, 504u})
    EXPECT_EQ(status.classify_retry(with_response(code)), RetryAction::transient_error()) << code;
  for (unsigned code : {501u, 429u, 404u})
    EXPECT_TRUE(status.classify_retry(with_response(code)).is_no_action()) << code;
  EXPECT_TRUE(status.classify_retry(InterceptorContext(api::interceptors::context::Input::make(0)))
                  .is_no_action());

  classifiers::TransientErrorClassifier<Error> transient;
  using api::result::ConnectorError;
  struct Row {
    OrchestratorError error;
    RetryAction expected;
  };
  Row rows[] = {
      {OrchestratorError::timeout(box_message("t")), RetryAction::transient_error()},
      {OrchestratorError::response(box_message("r")), RetryAction::transient_error()},
      {OrchestratorError::connector(ConnectorError::timeout(box_message("c"))),
       RetryAction::transient_error()},
      {OrchestratorError::connector(ConnectorError::io(box_message("c"))),
       RetryAction::transient_error()},
      {OrchestratorError::connector(
           ConnectorError::other(box_message("c"), ErrorKind::ThrottlingError)),
       RetryAction::throttling_error()},
      {OrchestratorError::connector(ConnectorError::other(box_message("c"), std::nullopt)),
       RetryAction::no_action_indicated()},
      {OrchestratorError::connector(ConnectorError::user(box_message("c"))),
       RetryAction::no_action_indicated()},
      {OrchestratorError::other(box_message("o")), RetryAction::no_action_indicated()},
  };
  for (auto& row : rows) {
    const auto expected = row.expected;
    EXPECT_EQ(transient.classify_retry(with_error(std::move(row.error))), expected);
  }
}

struct Forbid final : api::retries::ClassifyRetry {
  RetryAction classify_retry(const InterceptorContext&) const override {
    return RetryAction::retry_forbidden();
  }
  std::string_view name() const override { return "Forbid"; }
  bool fmt_debug(debug_render::Formatter& f) const override { return f.write("Forbid"); }
};
struct Throttle final : api::retries::ClassifyRetry {
  RetryAction classify_retry(const InterceptorContext&) const override {
    return RetryAction::throttling_error();
  }
  std::string_view name() const override { return "Throttle"; }
  api::retries::RetryClassifierPriority priority() const override {
    return api::retries::RetryClassifierPriority::ranked(9);
  }
  bool fmt_debug(debug_render::Formatter& f) const override { return f.write("Throttle"); }
};

TEST(RetryClassifierTest, TheLaterAnswerWinsAndForbiddenEndsTheRun) {
  using api::retries::SharedRetryClassifier;
  const auto ctx = with_response(503);
  std::vector<SharedRetryClassifier> later_wins = {
      SharedRetryClassifier::make(classifiers::HttpStatusCodeClassifier{}),
      SharedRetryClassifier::make(Throttle{})};
  EXPECT_EQ(
      classifiers::run_classifiers_on_ctx(std::span<const SharedRetryClassifier>(later_wins), ctx),
      RetryAction::throttling_error());
  std::vector<SharedRetryClassifier> forbidden = {SharedRetryClassifier::make(Forbid{}),
                                                  SharedRetryClassifier::make(Throttle{})};
  EXPECT_TRUE(
      classifiers::run_classifiers_on_ctx(std::span<const SharedRetryClassifier>(forbidden), ctx)
          .is_forbidden());
  EXPECT_TRUE(classifiers::run_classifiers_on_ctx(std::span<const SharedRetryClassifier>(), ctx)
                  .is_no_action());
}

// The strategy on hand-made contexts: components with the status-code classifier and a
// fixed clock, a bag with the retry settings, a bucket and the attempt count.
struct StrategyRig {
  explicit StrategyRig(RetryConfig config, std::size_t tokens = 500) : bucket(tokens, 500, 10, 5) {
    api::runtime_components::RuntimeComponentsBuilder b("rig");
    b.push_retry_classifier(classifiers::HttpStatusCodeClassifier{});
    b.set_time_source(
        tazu_vorlin_async::time::SharedTimeSource::make(tazu_vorlin_async::time::StaticTimeSource(
            std::chrono::system_clock::time_point(1767225600s))));
    b.set_retry_strategy(api::retries::SharedRetryStrategy::make(strategy::NeverRetryStrategy{}));
    b.set_auth_scheme_option_resolver(api::auth::SharedAuthSchemeOptionResolver::make(
        api::auth::static_resolver::StaticAuthSchemeOptionResolver(
            {api::auth::AuthSchemeId("no_auth")})));
    b.set_endpoint_resolver(api::endpoint::SharedEndpointResolver::make(
        orchestrator::endpoints::StaticUriEndpointResolver("http://localhost")));
    b.push_auth_scheme(auth::no_auth::NoAuthScheme{});
    b.set_identity_cache(identity::cache::IdentityCache::no_cache());
    b.set_identity_resolver(api::auth::AuthSchemeId("no_auth"),
                            identity::no_auth::NoAuthIdentityResolver{});
    auto built = std::move(b).build();
    if (!built) ADD_FAILURE() << built.error().to_string();
    components.emplace(std::move(*built));
    bag.interceptor_state().store_put(std::move(config));
    bag.interceptor_state().store_put(bucket);
    bag.interceptor_state().store_put(RetryPartition{"rig"});
  }
  ShouldAttempt after(std::uint32_t attempt, const InterceptorContext& ctx) {
    bag.interceptor_state().store_put(api::retries::RequestAttempts{attempt});
    return *strategy.should_attempt_retry(ctx, *components, bag);
  }
  TokenBucket bucket;
  std::optional<api::runtime_components::RuntimeComponents> components;
  tazu_vorlin_types::config_bag::ConfigBag bag;
  strategy::StandardRetryStrategy strategy{[] { return 1.0; }};
};

TEST(StandardRetryStrategyTest, BackOffDoublesUpToTheMaximum) {
  RetryConfig config = RetryConfig::standard();
  config.max_attempts = 10;
  StrategyRig rig(config);
  const auto failed = failed_with(503);
  const std::chrono::nanoseconds expected[] = {1s, 2s, 4s, 8s, 16s, 20s, 20s};
  for (std::uint32_t attempt = 1; attempt <= 7; ++attempt) {
    EXPECT_EQ(rig.after(attempt, failed), ShouldAttempt::yes_after_delay(expected[attempt - 1]))
        << attempt;
  }
  // Out of attempts.
  EXPECT_EQ(rig.after(10, failed), ShouldAttempt::no());
}

// A back-off past what a duration of nanoseconds holds is still a number of seconds and
// caps at the maximum quietly; only from 2^64 seconds up is there no duration, and the
// strategy warns that it falls back to the maximum. An exponent that overflows the power
// caps quietly as well.
TEST(StandardRetryStrategyTest, FallsBackWithAWarningOnlyFrom2To64Seconds) {
  RetryConfig config = RetryConfig::standard();
  config.max_attempts = 40;
  config.initial_backoff = std::chrono::nanoseconds::max();  // about 9.2e9 s
  StrategyRig rig(config);
  const auto failed = failed_with(503);
  auto warnings = [](const tazu_vorlin_types::tracing::CaptureEvents& capture) {
    std::vector<std::string> out;
    for (const auto& e : capture.events()) {
      if (e.level == tazu_vorlin_types::tracing::Level::Warn) out.push_back(e.message);
    }
    return out;
  };
  struct Case {
    std::uint32_t attempt;  // 2^(attempt-1) x 9.2e9 s
    bool warns;
  };
  for (const Case c : {Case{2, false}, Case{31, false}, Case{32, true}, Case{33, false}}) {
    tazu_vorlin_types::tracing::CaptureEvents capture;
    EXPECT_EQ(rig.after(c.attempt, failed), ShouldAttempt::yes_after_delay(20s)) << c.attempt;
    const std::vector<std::string> expected =
        c.warns ? std::vector<std::string>{"falling back to 20s as `Duration` could not be created "
                                           "for exponential backoff: cannot convert float "
                                           "seconds to Duration: value is either too big or NaN"}
                : std::vector<std::string>{};
    EXPECT_EQ(warnings(capture), expected) << c.attempt;
  }
}

TEST(StandardRetryStrategyTest, QuotaTakenByRetriesAndGivenBackBySuccess) {
  RetryConfig config = RetryConfig::standard();
  StrategyRig rig(config, 495);
  InterceptorContext ok(api::interceptors::context::Input::make(0));
  ok.set_output_or_error(Output::make(1));
  // A success without a held permit regenerates one token.
  EXPECT_EQ(rig.after(1, ok), ShouldAttempt::no());
  EXPECT_EQ(rig.bucket.available_permits(), 496u);
  // Two transient retries take 10 each; the first permit is forfeited by the second.
  EXPECT_TRUE(rig.after(1, failed_with(503)).delay());
  EXPECT_TRUE(rig.after(2, failed_with(503)).delay());
  EXPECT_EQ(rig.bucket.available_permits(), 476u);
  EXPECT_TRUE(rig.strategy.holds_permit());
  // The success gives the held permit's 10 back, and regenerates nothing.
  EXPECT_EQ(rig.after(3, ok), ShouldAttempt::no());
  EXPECT_EQ(rig.bucket.available_permits(), 486u);
  EXPECT_FALSE(rig.strategy.holds_permit());
}

}  // namespace
}  // namespace tazu_vorlin_runtime::client::retries
