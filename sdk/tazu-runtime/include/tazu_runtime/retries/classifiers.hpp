#pragma once

// The service-level retry classifier: recognises throttling and transient failures by the
// error code of the operation's modeled error, and carries the service's retry-after hint
// ("x-zorv-retry-after", in milliseconds) to the retry strategy, which waits that long
// (capped by the maximum back-off) instead of its computed back-off. Generated clients add
// one per operation, typed by the operation's error; it ranks 9, so it runs after the
// status-code classifier and before the modeled-as-retryable and transient ones, and its
// answer replaces the status-code classifier's.

#include <chrono>
#include <concepts>
#include <optional>
#include <span>
#include <string_view>

#include "tazu_vorlin_runtime_api/client/retries.hpp"
#include "tazu_vorlin_types/error/metadata.hpp"
#include "tazu_vorlin_types/type_erasure.hpp"

namespace tazu_runtime::retries::classifiers {

using tazu_vorlin_runtime_api::client::interceptors::context::InterceptorContext;
using tazu_vorlin_runtime_api::client::retries::ClassifyRetry;
using tazu_vorlin_runtime_api::client::retries::RetryAction;
using tazu_vorlin_runtime_api::client::retries::RetryClassifierPriority;

// The error codes every client of this SDK treats as throttling, in this order.
inline constexpr std::string_view kThrottlingErrors[] = {
    "Throttling",
    "ThrottlingException",
    "ThrottledException",
    "RequestThrottledException",
    "TooManyRequestsException",
    "ProvisionedThroughputExceededException",
    "TransactionInProgressException",
    "RequestLimitExceeded",
    "BandwidthLimitExceeded",
    "LimitExceededException",
    "RequestThrottled",
    "SlowDown",
    "PriorRequestNotComplete",
    "BRAMMThrottledException",
};
// The error codes every client of this SDK treats as transient failures.
inline constexpr std::string_view kTransientErrors[] = {"RequestTimeout",
                                                        "RequestTimeoutException"};

// The header through which the service asks for a delay before the next attempt.
inline constexpr std::string_view kRetryAfterHeader = "x-zorv-retry-after";

// The retry-after hint of a header value: an unsigned 64-bit decimal number of
// milliseconds, digits only with at most one leading "+". Anything else gives no hint. A
// number of milliseconds beyond the duration's range saturates at its largest value (the
// strategy caps the wait at the maximum back-off anyway).
std::optional<std::chrono::nanoseconds> parse_retry_after(std::string_view value);

// An error type whose error metadata can be read: the service's code is its `code()`.
template <class E>
concept ProvidesErrorMetadata = requires(const E& e) {
  { e.meta() } -> std::convertible_to<const tazu_vorlin_types::error::metadata::ErrorMetadata&>;
};

namespace detail {
// The service error of the context as type-erased error, or null (no outcome yet, a
// success, or a failure other than the operation's modeled error).
const tazu_vorlin_runtime_api::client::interceptors::context::Error* operation_error(
    const InterceptorContext& ctx);
// The answer for the code of the operation's error, with the hint of the context's response.
RetryAction classify_code(const InterceptorContext& ctx, const std::optional<std::string>& code,
                          std::span<const std::string_view> throttling,
                          std::span<const std::string_view> transient);
bool write_debug(debug_render::Formatter& f, std::span<const std::string_view> throttling,
                 std::span<const std::string_view> transient, std::string_view type_path);
}  // namespace detail

template <ProvidesErrorMetadata E>
class TazuErrorCodeClassifier final : public ClassifyRetry {
 public:
  // The default lists.
  TazuErrorCodeClassifier() = default;
  // Other lists; the texts must outlive the classifier (static texts in practice).
  TazuErrorCodeClassifier(std::span<const std::string_view> throttling_errors,
                          std::span<const std::string_view> transient_errors)
      : throttling_errors_(throttling_errors), transient_errors_(transient_errors) {}

  RetryAction classify_retry(const InterceptorContext& ctx) const override {
    const auto* error = detail::operation_error(ctx);
    const E* typed = error == nullptr ? nullptr : error->template downcast_ref<E>();
    if (typed == nullptr) return RetryAction::no_action_indicated();
    const tazu_vorlin_types::error::metadata::ErrorMetadata& meta = typed->meta();
    return detail::classify_code(ctx, meta.code(), throttling_errors_, transient_errors_);
  }
  std::string_view name() const override { return "TAZU Error Code"; }
  RetryClassifierPriority priority() const override { return RetryClassifierPriority::ranked(9); }
  bool fmt_debug(debug_render::Formatter& f) const override {
    return detail::write_debug(f, throttling_errors_, transient_errors_,
                               tazu_vorlin_types::type_erasure::type_name<E>());
  }

  std::span<const std::string_view> throttling_errors() const { return throttling_errors_; }
  std::span<const std::string_view> transient_errors() const { return transient_errors_; }

 private:
  std::span<const std::string_view> throttling_errors_ = kThrottlingErrors;
  std::span<const std::string_view> transient_errors_ = kTransientErrors;
};

}  // namespace tazu_runtime::retries::classifiers
