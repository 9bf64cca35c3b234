#include <cmath>
#include <limits>
#include <string>

#include "tazu_vorlin_runtime/client/retries/classifiers.hpp"
#include "tazu_vorlin_runtime/client/retries/client_rate_limiter.hpp"
#include "tazu_vorlin_runtime/client/retries/token_bucket.hpp"
#include "tazu_vorlin_types/tracing.hpp"

namespace tazu_vorlin_runtime::client::retries {

namespace {

namespace tracing = tazu_vorlin_types::tracing;

void trace_to(std::string_view target, std::string message) {
  if (!tracing::enabled(tracing::Level::Trace, target)) return;
  tracing::emit({tracing::Level::Trace, std::string(target), std::move(message), {}});
}

}  // namespace

namespace token_bucket {

std::optional<OwnedPermit> TokenBucket::try_acquire(std::uint32_t count) const {
  std::size_t available = tokens_->available.load(std::memory_order_acquire);
  while (available >= count) {
    if (tokens_->available.compare_exchange_weak(available, available - count,
                                                 std::memory_order_acq_rel)) {
      return OwnedPermit(tokens_, count);
    }
  }
  return std::nullopt;
}

void TokenBucket::regenerate_a_token() const {
  // One atomic step: the count never passes `max_permits`.
  std::size_t available = tokens_->available.load(std::memory_order_acquire);
  while (available < max_permits_) {
    if (tokens_->available.compare_exchange_weak(available, available + 1,
                                                 std::memory_order_acq_rel)) {
      trace_to("tazu_vorlin_runtime::client::retries::token_bucket",
               "adding 1 back into the bucket");
      return;
    }
  }
}

bool debug_fmt(debug_render::Formatter& f, const TokenBucket& b) {
  return f.debug_struct("TokenBucket")
      .field("semaphore", b.available_permits())
      .field("max_permits", b.max_permits_)
      .field("timeout_retry_cost", b.timeout_retry_cost_)
      .field("retry_cost", b.retry_cost_)
      .finish();
}

}  // namespace token_bucket

namespace client_rate_limiter {

namespace {

constexpr std::string_view kRetriesTarget =
    "tazu_vorlin_runtime::client::retries::client_rate_limiter";
constexpr double kBeta = 0.7;
constexpr double kScaleConstant = 0.4;
constexpr double kSmooth = 0.8;
constexpr double kMinFillRate = 0.5;
constexpr double kMinCapacity = 1.0;

bool debug_on() { return tracing::enabled(tracing::Level::Debug, kRetriesTarget); }

void debug(std::string message, std::vector<std::pair<std::string, std::string>> fields = {}) {
  tracing::emit(
      {tracing::Level::Debug, std::string(kRetriesTarget), std::move(message), std::move(fields)});
}

std::string num(double v) { return debug_render::to_debug(v); }

double cost_of(SendReason reason) {
  switch (reason) {
    case SendReason::Retry:
      return 5.0;
    case SendReason::ThrottledRetry:
      return 10.0;
    case SendReason::InitialRequest:
      return 1.0;
  }
  return 5.0;
}

}  // namespace

void Inner::refill(double now) {
  if (last_refill_time) {
    const double fill_amount = (now - *last_refill_time) * fill_rate;
    current_capacity = std::min(current_capacity + fill_amount, max_capacity);
    if (debug_on()) {
      debug("refilling client rate limiter tokens",
            {{"fill_amount", num(fill_amount)},
             {"self.current_capacity", num(current_capacity)},
             {"self.max_capacity", num(max_capacity)}});
    }
  }
  last_refill_time = now;
}

void Inner::enable_token_bucket() {
  if (!throttling_enabled && debug_on()) debug("client rate limiting has been enabled");
  throttling_enabled = true;
}

void Inner::update_bucket_refill_rate(double now, double new_rate) {
  const double capped =
      std::isnan(new_rate) ? 2.0 * measured_tx_rate : std::min(new_rate, 2.0 * measured_tx_rate);
  refill(now);
  fill_rate = std::max(capped, kMinFillRate);
  max_capacity = std::max(capped, kMinCapacity);
  if (debug_on()) {
    debug("client rate limiter state has been updated",
          {{"fill_rate", num(fill_rate)},
           {"max_capacity", num(max_capacity)},
           {"current_capacity", num(current_capacity)},
           {"measured_tx_rate", num(measured_tx_rate)}});
  }
  current_capacity = std::min(current_capacity, max_capacity);
}

ClientRateLimiter::ClientRateLimiter(double seconds_since_unix_epoch)
    : shared_(std::make_shared<Shared>()) {
  Inner& it = shared_->inner;
  it.max_capacity = std::numeric_limits<double>::max();
  it.rate_bucket_start = std::floor(seconds_since_unix_epoch);
  it.last_throttle_time = seconds_since_unix_epoch;
}

std::optional<std::chrono::nanoseconds> ClientRateLimiter::acquire_permission_to_send_a_request(
    double now, SendReason reason) const {
  std::lock_guard lock(shared_->mutex);
  Inner& it = shared_->inner;
  if (!it.throttling_enabled) return std::nullopt;
  const double amount = cost_of(reason);
  it.refill(now);
  std::optional<std::chrono::nanoseconds> delay;
  if (amount > it.current_capacity) {
    const double sleep_time = (amount - it.current_capacity) / it.fill_rate;
    if (debug_on()) {
      debug("client rate limiter delayed a request",
            {{"amount", num(amount)},
             {"it.current_capacity", num(it.current_capacity)},
             {"it.fill_rate", num(it.fill_rate)},
             {"sleep_time", num(sleep_time)}});
    }
    delay = std::chrono::nanoseconds(static_cast<std::int64_t>(std::llround(sleep_time * 1e9)));
  }
  it.current_capacity -= amount;
  return delay;
}

void ClientRateLimiter::update_rate_limiter(double now, bool is_throttling) const {
  std::lock_guard lock(shared_->mutex);
  Inner& it = shared_->inner;
  // The measured send rate, in half-second buckets.
  it.requests_in_bucket += 1;
  const double bucket = std::floor(now * 2.0) / 2.0;
  if (bucket > it.rate_bucket_start) {
    const double sample =
        static_cast<double>(it.requests_in_bucket) / (bucket - it.rate_bucket_start);
    it.measured_tx_rate = sample * kSmooth + it.measured_tx_rate * (1.0 - kSmooth);
    it.requests_in_bucket = 0;
    it.rate_bucket_start = bucket;
  }

  double new_rate = 0.0;
  if (is_throttling) {
    double rate_to_use = it.measured_tx_rate;
    if (it.throttling_enabled) {
      rate_to_use = std::isnan(it.measured_tx_rate) ? it.fill_rate
                                                    : std::min(it.measured_tx_rate, it.fill_rate);
    }
    it.rate_at_last_throttle = rate_to_use;
    it.last_throttle_time = now;
    it.enable_token_bucket();
    new_rate = rate_to_use * kBeta;
  } else {
    const double k = std::pow(it.rate_at_last_throttle * (1.0 - kBeta) / kScaleConstant, 1.0 / 3.0);
    new_rate =
        kScaleConstant * std::pow(now - it.last_throttle_time - k, 3) + it.rate_at_last_throttle;
  }

  it.update_bucket_refill_rate(now, new_rate);
}

Inner ClientRateLimiter::state() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->inner;
}

void ClientRateLimiter::set_state(const Inner& inner) const {
  std::lock_guard lock(shared_->mutex);
  shared_->inner = inner;
}

bool debug_fmt(debug_render::Formatter& f, const ClientRateLimiter& l) {
  const Inner it = l.state();
  return f.debug_struct("ClientRateLimiter")
      .field("fill_rate", it.fill_rate)
      .field("current_capacity", it.current_capacity)
      .field("throttling_enabled", it.throttling_enabled)
      .finish();
}

}  // namespace client_rate_limiter

namespace classifiers {

namespace {

constexpr std::string_view kRetriesTarget = "tazu_vorlin_runtime::client::retries::classifiers";

template <class Handle>
RetryAction run(std::span<const Handle> classifiers, const InterceptorContext& ctx, auto&& get) {
  RetryAction result = RetryAction::no_action_indicated();
  for (const auto& handle : classifiers) {
    const ClassifyRetry& classifier = get(handle);
    RetryAction action = classifier.classify_retry(ctx);
    if (action.is_no_action()) continue;
    if (tracing::enabled(tracing::Level::Trace, kRetriesTarget)) {
      tracing::emit({tracing::Level::Trace,
                     std::string(kRetriesTarget),
                     "Classifier '" + std::string(classifier.name()) +
                         "' set the result of classification to '" + action.to_string() + "'",
                     {}});
    }
    result = action;
    if (action.is_forbidden()) {
      trace_to(
          kRetriesTarget,
          "retry classification ending early because a `RetryAction::RetryForbidden` was emitted");
      break;
    }
  }
  return result;
}

}  // namespace

RetryAction run_classifiers_on_ctx(std::span<const Tracked<SharedRetryClassifier>> classifiers,
                                   const InterceptorContext& ctx) {
  return run(classifiers, ctx, [](const Tracked<SharedRetryClassifier>& t) -> const ClassifyRetry& {
    return t.value.get();
  });
}

RetryAction run_classifiers_on_ctx(std::span<const SharedRetryClassifier> classifiers,
                                   const InterceptorContext& ctx) {
  return run(classifiers, ctx,
             [](const SharedRetryClassifier& c) -> const ClassifyRetry& { return c.get(); });
}

RetryAction HttpStatusCodeClassifier::classify_retry(const InterceptorContext& ctx) const {
  const auto* response = ctx.response();
  if (response == nullptr) return RetryAction::no_action_indicated();
  const auto status = static_cast<std::uint16_t>(response->status().as_u16());
  for (std::uint16_t code : codes_) {
    if (code == status) return RetryAction::transient_error();
  }
  return RetryAction::no_action_indicated();
}

namespace detail {

RetryAction classify_transient(const InterceptorContext& ctx) {
  const auto* outcome = ctx.output_or_error();
  if (outcome == nullptr || outcome->has_value()) return RetryAction::no_action_indicated();
  const auto& error = outcome->error();
  if (error.is_timeout_error() || error.is_response_error()) return RetryAction::transient_error();
  if (const auto* connector = error.as_connector_error()) {
    if (connector->is_timeout() || connector->is_io()) return RetryAction::transient_error();
    if (auto kind = connector->as_other())
      return RetryAction::retry_indicated(RetryReason{*kind, std::nullopt});
  }
  return RetryAction::no_action_indicated();
}

const tazu_vorlin_runtime_api::client::interceptors::context::Error* operation_error(
    const InterceptorContext& ctx) {
  const auto* outcome = ctx.output_or_error();
  if (outcome == nullptr || outcome->has_value()) return nullptr;
  return outcome->error().as_operation_error();
}

bool write_marker(debug_render::Formatter& f, std::string_view classifier,
                  std::string_view type_path) {
  return f.debug_struct(classifier).field("_inner", debug_render::Verbatim{type_path}).finish();
}

}  // namespace detail

}  // namespace classifiers

}  // namespace tazu_vorlin_runtime::client::retries
