#pragma once

// Retry strategies.
//
// `NeverRetryStrategy` allows the first attempt and no retry.
//
// `StandardRetryStrategy` is the default: after every attempt (successes included, which
// give quota back) it classifies the outcome with the operation's retry classifiers and
// allows a retry when the outcome is retryable, the attempts are not used up
// (`RetryConfig::max_attempts` counts all attempts) and the partition's token bucket can
// pay for it (10 tokens after a transient error, 5 after others). The wait before a retry
// is the delay the server asked for, else in adaptive mode the rate limiter's delay, else
// base x min(2^(attempt-1) x initial_backoff, max_backoff) with `base` a jitter factor in
// [0, 1) (1 with `use_static_exponential_base`); each at most `max_backoff`. The strategy
// keeps the permit of the last retry it allowed: the next success gives its tokens back,
// a later retry forfeits it. In adaptive mode (and only with a time source) the
// partition's client rate limiter may also delay the first request.
//
// `TokenBucketProvider`, the interceptor the default retry plugin installs, puts the
// token bucket of the operation's retry partition into the bag before the retry loop.
//
// Buckets and rate limiters are per retry partition, for the whole process.

#include <base_error/result.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "tazu_vorlin_runtime/client/retries.hpp"
#include "tazu_vorlin_runtime/client/retries/client_rate_limiter.hpp"
#include "tazu_vorlin_runtime/client/retries/token_bucket.hpp"
#include "tazu_vorlin_runtime/static_partition_map.hpp"
#include "tazu_vorlin_runtime_api/client/interceptors.hpp"
#include "tazu_vorlin_runtime_api/client/retries.hpp"

namespace tazu_vorlin_runtime::client::retries::strategy {

using client_rate_limiter::ClientRateLimiter;
using tazu_vorlin_runtime_api::client::retries::ShouldAttempt;
using token_bucket::TokenBucket;

namespace standard {

// The process-wide buckets and rate limiters, by partition. A new partition's bucket holds
// 500 permits; its rate limiter starts at the caller's current time.
inline constinit static_partition_map::StaticPartitionMap<RetryPartition, TokenBucket,
                                                          RetryPartition::Hash>
    TOKEN_BUCKET;
inline constinit static_partition_map::StaticPartitionMap<RetryPartition, ClientRateLimiter,
                                                          RetryPartition::Hash>
    CLIENT_RATE_LIMITER;

}  // namespace standard

using standard::CLIENT_RATE_LIMITER;
using standard::TOKEN_BUCKET;

namespace detail {

// The first attempt, and no retry.
class SingleAttempt : public tazu_vorlin_runtime_api::client::retries::RetryStrategy {
 public:
  base_error::Result<ShouldAttempt, tazu_vorlin_types::error::BoxError>
  should_attempt_initial_request(
      const tazu_vorlin_runtime_api::client::runtime_components::RuntimeComponents&,
      const tazu_vorlin_types::config_bag::ConfigBag&) const override {
    return ShouldAttempt::yes();
  }
  base_error::Result<ShouldAttempt, tazu_vorlin_types::error::BoxError> should_attempt_retry(
      const tazu_vorlin_runtime_api::client::interceptors::context::InterceptorContext&,
      const tazu_vorlin_runtime_api::client::runtime_components::RuntimeComponents&,
      const tazu_vorlin_types::config_bag::ConfigBag&) const override {
    return ShouldAttempt::no();
  }
};

}  // namespace detail

class NeverRetryStrategy final : public detail::SingleAttempt {
 public:
  bool fmt_debug(debug_render::Formatter& f) const override {
    return f.write("NeverRetryStrategy");
  }
};

class StandardRetryStrategy final : public tazu_vorlin_runtime_api::client::retries::RetryStrategy {
 public:
  // A uniform number in [0, 1).
  using JitterSource = std::function<double()>;

  // Jitter from a process-wide generator.
  StandardRetryStrategy();
  // Jitter from `jitter` (tests make the back-off predictable with it).
  explicit StandardRetryStrategy(JitterSource jitter);

  base_error::Result<ShouldAttempt, tazu_vorlin_types::error::BoxError>
  should_attempt_initial_request(
      const tazu_vorlin_runtime_api::client::runtime_components::RuntimeComponents& components,
      const tazu_vorlin_types::config_bag::ConfigBag& bag) const override;
  base_error::Result<ShouldAttempt, tazu_vorlin_types::error::BoxError> should_attempt_retry(
      const tazu_vorlin_runtime_api::client::interceptors::context::InterceptorContext& ctx,
      const tazu_vorlin_runtime_api::client::runtime_components::RuntimeComponents& components,
      const tazu_vorlin_types::config_bag::ConfigBag& bag) const override;
  bool fmt_debug(debug_render::Formatter& f) const override;

  // Whether a retry permit is held (for tests).
  bool holds_permit() const;

 private:
  struct State {
    mutable std::mutex mutex;
    std::optional<token_bucket::OwnedPermit> retry_permit;
  };
  std::shared_ptr<State> state_;
  JitterSource jitter_;
};

class TokenBucketProvider final : public tazu_vorlin_runtime_api::client::interceptors::Intercept {
 public:
  // The bucket of `default_partition`, from the process-wide map.
  explicit TokenBucketProvider(RetryPartition default_partition);

  std::string_view name() const override { return "TokenBucketProvider"; }
  tazu_vorlin_runtime_api::client::interceptors::HookResult modify_before_retry_loop(
      tazu_vorlin_runtime_api::client::interceptors::context::wrappers::
          BeforeTransmitInterceptorContextMut& ctx,
      const tazu_vorlin_runtime_api::client::runtime_components::RuntimeComponents& components,
      tazu_vorlin_types::config_bag::ConfigBag& bag) const override;
  bool fmt_debug(debug_render::Formatter& f) const override;

 private:
  RetryPartition default_partition_;
  TokenBucket token_bucket_;
};

namespace standard {
using strategy::StandardRetryStrategy;
using strategy::TokenBucketProvider;

// The time source's current time in seconds since the Unix epoch (nanoseconds as the
// fraction). Stops the program without a time source.
double get_seconds_since_unix_epoch(
    const tazu_vorlin_runtime_api::client::runtime_components::RuntimeComponents& components);

// The delay before a retry of a retryable classification: the delay the server asked for,
// else the rate limiter's (adaptive mode), else the exponential back-off with `jitter`'s
// base; never more than `max_backoff`.
std::chrono::nanoseconds calculate_backoff(
    const tazu_vorlin_types::retry::RetryConfig& config,
    const tazu_vorlin_runtime_api::client::retries::RetryReason& reason,
    std::optional<ClientRateLimiter>& limiter,
    const tazu_vorlin_runtime_api::client::runtime_components::RuntimeComponents& components,
    const tazu_vorlin_types::config_bag::ConfigBag& bag,
    const StandardRetryStrategy::JitterSource& jitter);
}  // namespace standard

}  // namespace tazu_vorlin_runtime::client::retries::strategy
