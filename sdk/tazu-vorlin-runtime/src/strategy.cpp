/*
 * Decides whether a request may be sent, whether it may be retried and how long to wait first.
 * TokenBucketProvider puts the partition's token bucket into the config bag before the retry loop,
 * and should_attempt_retry aborts if none is there. A retry must be classified as retryable, stay
 * below the attempt limit and obtain a permit from that bucket; then calculate_backoff picks the
 * delay. In adaptive mode a client rate limiter, looked up by partition, also takes part. The
 * strategy keeps the latest retry permit in mutex-guarded state until a later success or another
 * retry replaces it.
 */
#include "tazu_vorlin_runtime/client/retries/strategy.hpp"

#include <base_error/result.hpp>
#include <chrono>
#include <cmath>
#include <random>
#include <string>

#include "tazu_vorlin_runtime/client/retries/classifiers.hpp"
#include "tazu_vorlin_runtime_api/client/runtime_components.hpp"
#include "tazu_vorlin_types/fatal.hpp"
#include "tazu_vorlin_types/retry.hpp"
#include "tazu_vorlin_types/tracing.hpp"

namespace tazu_vorlin_runtime::client::retries::strategy {

namespace {

namespace tracing = tazu_vorlin_types::tracing;
using client_rate_limiter::SendReason;
using tazu_vorlin_runtime_api::client::interceptors::context::InterceptorContext;
using tazu_vorlin_runtime_api::client::retries::RetryAction;
using tazu_vorlin_runtime_api::client::retries::RetryReason;
using tazu_vorlin_runtime_api::client::runtime_components::RuntimeComponents;
using tazu_vorlin_types::config_bag::ConfigBag;
using tazu_vorlin_types::retry::ErrorKind;
using tazu_vorlin_types::retry::RetryConfig;
using tazu_vorlin_types::retry::RetryMode;
using Duration = std::chrono::nanoseconds;
using standard::get_seconds_since_unix_epoch;
using Outcome = base_error::Result<ShouldAttempt, tazu_vorlin_types::error::BoxError>;

constexpr std::string_view kStrategyTarget =
    "tazu_vorlin_runtime::client::retries::strategy::standard";

// Callers test this before building a message, which spares the formatting when debug output is
// off.
bool debug_on() { return tracing::enabled(tracing::Level::Debug, kStrategyTarget); }
void debug(std::string message, std::vector<std::pair<std::string, std::string>> fields = {}) {
  tracing::emit(
      {tracing::Level::Debug, std::string(kStrategyTarget), std::move(message), std::move(fields)});
}
std::string text(Duration d) { return debug_render::to_debug(d); }

// Returns a number from 0 up to but not including 1. The generator is shared by the whole process
// and changes with each draw, hence the mutex.
double process_jitter() {
  static std::mutex mutex;
  static std::mt19937_64 generator{std::random_device{}()};
  std::lock_guard lock(mutex);
  return std::uniform_real_distribution<double>(0.0, 1.0)(generator);
}

// Returns nullopt unless the mode is Adaptive and a time source exists, so callers that hold a
// limiter can read the time without hitting the fatal assertion. Missing retry settings or, in
// adaptive mode, a missing partition are treated as programming errors.
std::optional<ClientRateLimiter> adaptive_retry_rate_limiter(const RuntimeComponents& components,
                                                             const ConfigBag& bag) {
  const auto* config = bag.load<RetryConfig>();
  if (config == nullptr) tazu_vorlin_types::fatal_assertion("retry config is required");
  if (config->mode != RetryMode::Adaptive || !components.time_source()) return std::nullopt;
  const auto* partition = bag.load<RetryPartition>();
  if (partition == nullptr) tazu_vorlin_types::fatal_assertion("set in default config");
  const double now = get_seconds_since_unix_epoch(components);
  // Limiters are looked up by partition, so operations in one partition share their sending rate.
  // `now` matters only when a new limiter has to be created.
  return CLIENT_RATE_LIMITER.get_or_init(*partition, [now] { return ClientRateLimiter(now); });
}

// The count includes the first request, so it is 1 when the first retry is considered. Without a
// count in the bag the process aborts.
std::uint32_t request_attempts(const ConfigBag& bag) {
  const auto* attempts = bag.load<tazu_vorlin_runtime_api::client::retries::RequestAttempts>();
  if (attempts == nullptr) {
    tazu_vorlin_types::fatal_assertion(
        "at least one request attempt is made before any retry is attempted");
  }
  return attempts->attempts;
}

// Rounds to the nearest nanosecond. The value must fit into 64 bits of nanoseconds, which callers
// ensure by capping first.
Duration seconds_to_duration(double seconds) {
  return Duration(static_cast<std::int64_t>(std::llround(seconds * 1e9)));
}
// Whole seconds and the remainder are converted separately: 2500000000 ns becomes 2 + 0.5 = 2.5.
double duration_seconds(Duration d) {
  return static_cast<double>(d.count() / 1'000'000'000) +
         static_cast<double>(d.count() % 1'000'000'000) / 1e9;
}

// Doubles the initial backoff for each attempt after the first, caps it, and then scales by
// `base`. With 1s initially, a 20s cap and base 0.5, attempt 3 gives 1s * 4 = 4s and so 2s, while
// attempt 6 gives 32s, is capped at 20s and yields 10s.
Duration calculate_exponential_backoff(double base, Duration initial_backoff,
                                       std::uint32_t retry_attempts, Duration max_backoff) {
  // Attempt 1 uses power 0, and so does a count of 0, where the subtraction would wrap around.
  const std::uint32_t n = retry_attempts == 0 ? 0 : retry_attempts - 1;
  Duration capped = max_backoff;
  // From 32 doublings on, the result is simply the maximum, and the shift below stays well inside
  // 64 bits.
  if (n < 32) {
    const double power = static_cast<double>(std::uint64_t{1} << n);
    const double backoff = power * duration_seconds(initial_backoff);
    // A number of seconds from 2^64 up (or not a number) is no duration at all; a smaller
    // one past what nanoseconds can hold is still a duration longer than `max_backoff`.
    constexpr double kNoDuration = 18446744073709551616.0;  // 2^64
    // Written as a negated comparison so that NaN, for which each comparison is false, also ends
    // up here.
    if (!(backoff < kNoDuration)) {
      if (tracing::enabled(tracing::Level::Warn, kStrategyTarget)) {
        tracing::emit({tracing::Level::Warn,
                       std::string(kStrategyTarget),
                       "falling back to " + text(max_backoff) +
                           " as `Duration` could not be created for exponential backoff: cannot "
                           "convert float seconds "
                           "to Duration: value is either too big or NaN",
                       {}});
      }
    } else if (backoff < duration_seconds(max_backoff)) {
      // Only a value below the maximum is converted, so it cannot overflow. The min catches
      // rounding that would lift it above the cap.
      capped = std::min(seconds_to_duration(backoff), max_backoff);
    }
  }
  // The jitter applies after the cap, so even a capped delay varies between calls.
  return seconds_to_duration(base * duration_seconds(capped));
}

}  // namespace

// Aborts without a time source or with a time before the epoch. Fractions of a second are kept,
// since the rate limiter works with them.
double standard::get_seconds_since_unix_epoch(const RuntimeComponents& components) {
  auto source = components.time_source();
  if (!source) tazu_vorlin_types::fatal_assertion("time source required for retries");
  const auto since = source->now().time_since_epoch();
  if (since.count() < 0)
    tazu_vorlin_types::fatal_assertion("the present takes place after the UNIX_EPOCH");
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  return static_cast<double>(ns / 1'000'000'000) + static_cast<double>(ns % 1'000'000'000) / 1e9;
}

// Takes the first delay on offer: the server's own request, then the rate limiter's, then
// exponential backoff. The first two are limited to max_backoff and get no jitter.
Duration standard::calculate_backoff(const RetryConfig& config, const RetryReason& reason,
                                     std::optional<ClientRateLimiter>& limiter,
                                     const RuntimeComponents& components, const ConfigBag& bag,
                                     const StandardRetryStrategy::JitterSource& jitter) {
  // Returning here means the rate limiter is not asked for permission for this retry.
  if (reason.retry_after) {
    const Duration delay = std::min(*reason.retry_after, config.max_backoff);
    if (debug_on())
      debug("explicit request from server to delay " + text(delay) + " before retrying");
    return delay;
  }
  std::optional<Duration> limited;
  if (limiter) {
    limited = limiter->acquire_permission_to_send_a_request(
        get_seconds_since_unix_epoch(components),
        reason.kind == ErrorKind::ThrottlingError ? SendReason::ThrottledRetry : SendReason::Retry);
  }
  // No value means the limiter lets the request go without a delay of its own, and the exponential
  // backoff below applies instead.
  if (limited) {
    const Duration delay = std::min(*limited, config.max_backoff);
    if (debug_on()) debug("rate limiter has requested a " + text(delay) + " delay before retrying");
    return delay;
  }
  // A static base of 1.0 makes the delay predictable; otherwise it lies anywhere between zero and
  // the full backoff.
  const double base = config.use_static_exponential_base ? 1.0 : jitter();
  return calculate_exponential_backoff(base, config.initial_backoff, request_attempts(bag),
                                       config.max_backoff);
}

StandardRetryStrategy::StandardRetryStrategy() : StandardRetryStrategy(&process_jitter) {}

// The state sits behind a shared pointer, so copies of a strategy share one retry permit. Passing
// in the jitter source makes delays repeatable.
StandardRetryStrategy::StandardRetryStrategy(JitterSource jitter)
    : state_(std::make_shared<State>()), jitter_(std::move(jitter)) {}

// The first request is never refused here; at most it is delayed, when the adaptive limiter asks
// for that. It takes no permit from the token bucket.
Outcome StandardRetryStrategy::should_attempt_initial_request(const RuntimeComponents& components,
                                                              const ConfigBag& bag) const {
  if (auto limiter = adaptive_retry_rate_limiter(components, bag)) {
    const double now = get_seconds_since_unix_epoch(components);
    if (auto delay =
            limiter->acquire_permission_to_send_a_request(now, SendReason::InitialRequest)) {
      return ShouldAttempt::yes_after_delay(*delay);
    }
    return ShouldAttempt::yes();
  }
  if (debug_on())
    debug("no client rate limiter configured, so no token is required for the initial request.");
  return ShouldAttempt::yes();
}

// Updates the limiter and bucket from the last attempt before deciding on the next, so successes
// and final failures count too. The refusals are checked in the order not retryable, out of
// attempts, no quota, and the permit is taken last so that an earlier refusal costs no tokens.
Outcome StandardRetryStrategy::should_attempt_retry(const InterceptorContext& ctx,
                                                    const RuntimeComponents& components,
                                                    const ConfigBag& bag) const {
  const auto* config = bag.load<RetryConfig>();
  if (config == nullptr) tazu_vorlin_types::fatal_assertion("retry config is required");
  const auto* bucket = bag.load<TokenBucket>();
  if (bucket == nullptr) tazu_vorlin_types::fatal_assertion("token bucket is required");

  const RetryAction action = classifiers::run_classifiers_on_ctx(
      std::span<const tazu_vorlin_runtime_api::client::runtime_components::Tracked<
          tazu_vorlin_runtime_api::client::retries::SharedRetryClassifier>>(
          components.retry_classifiers()),
      ctx);
  const auto& reason = action.retry_reason();
  const bool retryable = reason.has_value();

  auto limiter = adaptive_retry_rate_limiter(components, bag);
  // Told about each outcome, not just throttling, so the limiter can also react when requests go
  // through again.
  if (limiter) {
    limiter->update_rate_limiter(get_seconds_since_unix_epoch(components),
                                 retryable && reason->kind == ErrorKind::ThrottlingError);
  }

  if (!ctx.is_failed()) {
    // Declared outside the locked block, so the permit is destroyed, and its tokens returned,
    // after the mutex is released.
    std::optional<token_bucket::OwnedPermit> held;
    {
      std::lock_guard lock(state_->mutex);
      held = std::exchange(state_->retry_permit, std::nullopt);
    }
    // A success without a preceding retry has no permit to return, so it adds to the bucket this
    // way instead.
    if (!held) bucket->regenerate_a_token();
    // A held permit gives its tokens back as it goes.
  }

  const std::uint32_t attempts = request_attempts(bag);
  if (!retryable) {
    if (debug_on()) {
      debug("attempt #" + std::to_string(attempts) + " classified as " +
            debug_render::to_debug(action) + ", not retrying");
    }
    return ShouldAttempt::no();
  }
  // The limit counts the first request: with max_attempts 3, the third failure ends the loop after
  // two retries.
  if (attempts >= config->max_attempts) {
    if (debug_on()) {
      debug("not retrying because we are out of attempts",
            {{"attempts", std::to_string(attempts)},
             {"max_attempts", std::to_string(config->max_attempts)}});
    }
    return ShouldAttempt::no();
  }

  // Transient errors are charged at the bucket's timeout cost, the other retryable kinds at its
  // normal retry cost.
  const std::uint32_t cost = reason->kind == ErrorKind::TransientError
                                 ? bucket->timeout_retry_cost()
                                 : bucket->retry_cost();
  auto permit = bucket->try_acquire(cost);
  if (!permit) {
    if (debug_on()) {
      debug("attempt #" + std::to_string(attempts) + " failed with " +
            debug_render::to_debug(reason->kind) +
            "; However, not enough retry quota is available for another attempt so no retry will "
            "be attempted.");
    }
    return ShouldAttempt::no();
  }
  {
    // Declared before the lock, so it is destroyed only after the mutex has been released.
    std::optional<token_bucket::OwnedPermit> replaced;
    std::lock_guard lock(state_->mutex);
    replaced = std::exchange(state_->retry_permit, std::move(permit));
    // The earlier retry failed as well, so its permit is given up through forget() and not by
    // plain destruction, which would return its tokens as after a success.
    if (replaced) std::move(*replaced).forget();
  }

  const Duration delay =
      standard::calculate_backoff(*config, *reason, limiter, components, bag, jitter_);
  if (debug_on()) {
    debug("attempt #" + std::to_string(attempts) + " failed with " +
          debug_render::to_debug(action) + "; retrying after " + text(delay));
  }
  return ShouldAttempt::yes_after_delay(delay);
}

bool StandardRetryStrategy::holds_permit() const {
  std::lock_guard lock(state_->mutex);
  return state_->retry_permit.has_value();
}

bool StandardRetryStrategy::fmt_debug(debug_render::Formatter& f) const {
  std::lock_guard lock(state_->mutex);
  return f.debug_struct("StandardRetryStrategy")
      .field("retry_permit", state_->retry_permit)
      .finish();
}

// The bucket lookup reads the member and not the parameter, which has been moved from by then.
// This relies on default_partition_ being declared before token_bucket_ in the class.
TokenBucketProvider::TokenBucketProvider(RetryPartition default_partition)
    : default_partition_(std::move(default_partition)),
      token_bucket_(TOKEN_BUCKET.get_or_init(default_partition_, [] { return TokenBucket(); })) {}

tazu_vorlin_runtime_api::client::interceptors::HookResult
TokenBucketProvider::modify_before_retry_loop(
    tazu_vorlin_runtime_api::client::interceptors::context::wrappers::
        BeforeTransmitInterceptorContextMut&,
    const RuntimeComponents&, ConfigBag& bag) const {
  const auto* partition = bag.load<RetryPartition>();
  if (partition == nullptr) tazu_vorlin_types::fatal_assertion("set in default config");
  // Partitions are compared by name. A match uses the bucket obtained at construction; another
  // partition is looked up and gets a new bucket if it has none yet.
  TokenBucket bucket = partition->name == default_partition_.name
                           ? token_bucket_
                           : TOKEN_BUCKET.get_or_init(*partition, [] { return TokenBucket(); });
  constexpr std::string_view kTrace = "tazu_vorlin_runtime::client::retries::strategy::standard";
  if (tracing::enabled(tracing::Level::Trace, kTrace)) {
    tracing::emit(
        {tracing::Level::Trace,
         std::string(kTrace),
         "token bucket for " + debug_render::to_debug(*partition) + " added to config bag",
         {}});
  }
  // The bucket goes into a layer of its own on top of the bag, where should_attempt_retry finds
  // it.
  tazu_vorlin_types::config_bag::Layer layer("token_bucket_partition");
  layer.store_put(std::move(bucket));
  bag.push_layer(std::move(layer));
  return {};
}

bool TokenBucketProvider::fmt_debug(debug_render::Formatter& f) const {
  return f.debug_struct("TokenBucketProvider")
      .field("default_partition", default_partition_)
      .field("token_bucket", token_bucket_)
      .finish();
}

}  // namespace tazu_vorlin_runtime::client::retries::strategy
