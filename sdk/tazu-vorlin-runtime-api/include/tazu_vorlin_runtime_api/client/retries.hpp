#pragma once

// Retries: the strategy decides whether an attempt is made (now or after a delay), the
// classifiers give their verdict on a finished attempt, in ascending priority, the later
// verdict prevailing.

#include <base_error/result.hpp>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>

#include "tazu_vorlin_runtime_api/client/interceptors/context.hpp"
#include "tazu_vorlin_runtime_api/client/runtime_components_fwd.hpp"
#include "tazu_vorlin_runtime_api/shared.hpp"
#include "tazu_vorlin_types/retry.hpp"

namespace tazu_vorlin_runtime_api::client::retries {

using interceptors::context::InterceptorContext;
using runtime_components::RuntimeComponents;
using tazu_vorlin_types::config_bag::ConfigBag;
using tazu_vorlin_types::error::BoxError;
using tazu_vorlin_types::retry::ErrorKind;
using Duration = std::chrono::nanoseconds;

// The strategy's answer: send now, stop, or wait and then send.
class ShouldAttempt {
 public:
  static constexpr ShouldAttempt yes() { return ShouldAttempt(std::nullopt, true); }
  static constexpr ShouldAttempt no() { return ShouldAttempt(std::nullopt, false); }
  static constexpr ShouldAttempt yes_after_delay(Duration delay) {
    return ShouldAttempt(delay, true);
  }

  // The same three answers under the names the strategies and the operation loop use:
  // send now (`Attempt`, `AttemptNow`, `Proceed`), stop (`DoNotAttempt`, `Refuse`), and send
  // after a delay (`AttemptAfterDelay`, `ProceedAfterDelay`).
  static const ShouldAttempt Attempt;
  static const ShouldAttempt AttemptNow;
  static const ShouldAttempt Proceed;
  static const ShouldAttempt DoNotAttempt;
  static const ShouldAttempt Refuse;
  static constexpr ShouldAttempt AttemptAfterDelay(Duration delay) {
    return yes_after_delay(delay);
  }
  static constexpr ShouldAttempt ProceedAfterDelay(Duration delay) {
    return yes_after_delay(delay);
  }

  bool is_yes() const { return attempt_ && !delay_; }
  bool is_no() const { return !attempt_; }
  const std::optional<Duration>& delay() const { return delay_; }
  friend bool operator==(const ShouldAttempt&, const ShouldAttempt&) = default;
  // "Yes", "No" or "YesAfterDelay(1.5s)".
  friend bool debug_fmt(debug_render::Formatter& f, const ShouldAttempt& s);

 private:
  constexpr ShouldAttempt(std::optional<Duration> delay, bool attempt)
      : delay_(delay), attempt_(attempt) {}
  std::optional<Duration> delay_;
  bool attempt_;
};
inline constexpr ShouldAttempt ShouldAttempt::Attempt = ShouldAttempt::yes();
inline constexpr ShouldAttempt ShouldAttempt::AttemptNow = ShouldAttempt::yes();
inline constexpr ShouldAttempt ShouldAttempt::Proceed = ShouldAttempt::yes();
inline constexpr ShouldAttempt ShouldAttempt::DoNotAttempt = ShouldAttempt::no();
inline constexpr ShouldAttempt ShouldAttempt::Refuse = ShouldAttempt::no();
using AttemptDecision = ShouldAttempt;

// How many attempts the operation loop has started so far (1 during the first); stored in
// the bag's head layer before each attempt.
struct RequestAttempts {
  using Storable = tazu_vorlin_types::config_bag::storable::ReplaceMode<RequestAttempts>;
  std::uint32_t attempts = 0;
  friend bool operator==(const RequestAttempts&, const RequestAttempts&) = default;
  friend bool debug_fmt(debug_render::Formatter& f, const RequestAttempts& r) {
    return f.debug_struct("RequestAttempts").field("attempts", r.attempts).finish();
  }
};

class RetryStrategy : public shared::DebugObject {
 public:
  [[nodiscard]] virtual base_error::Result<ShouldAttempt, BoxError> should_attempt_initial_request(
      const RuntimeComponents& components, const ConfigBag& bag) const = 0;
  [[nodiscard]] virtual base_error::Result<ShouldAttempt, BoxError> should_attempt_retry(
      const InterceptorContext& context, const RuntimeComponents& components,
      const ConfigBag& bag) const = 0;
};
struct SharedRetryStrategyName {
  static constexpr std::string_view name = "SharedRetryStrategy";
};
using SharedRetryStrategy = shared::SharedHandle<RetryStrategy, SharedRetryStrategyName>;

// Why to retry: the class of the error, and a delay the server asked for.
struct RetryReason {
  ErrorKind kind;
  std::optional<Duration> retry_after;
  friend bool operator==(const RetryReason&, const RetryReason&) = default;
  // "transient error", or "throttling error after 2s".
  std::string to_string() const;
  friend bool debug_fmt(debug_render::Formatter& f, const RetryReason& r);
};

class RetryAction {
 public:
  static RetryAction no_action_indicated() { return RetryAction(std::nullopt, false); }
  static RetryAction retry_indicated(RetryReason reason) { return RetryAction(reason, false); }
  static RetryAction retry_forbidden() { return RetryAction(std::nullopt, true); }
  static RetryAction transient_error() {
    return retry_indicated(RetryReason{ErrorKind::TransientError, std::nullopt});
  }
  static RetryAction throttling_error() {
    return retry_indicated(RetryReason{ErrorKind::ThrottlingError, std::nullopt});
  }
  static RetryAction server_error() {
    return retry_indicated(RetryReason{ErrorKind::ServerError, std::nullopt});
  }

  bool is_no_action() const { return !reason_ && !forbidden_; }
  bool is_forbidden() const { return forbidden_; }
  const std::optional<RetryReason>& retry_reason() const { return reason_; }
  friend bool operator==(const RetryAction&, const RetryAction&) = default;
  // "no action indicated", "retry forbidden", or "retry " and the reason.
  std::string to_string() const;
  friend bool debug_fmt(debug_render::Formatter& f, const RetryAction& a);

 private:
  RetryAction(std::optional<RetryReason> r, bool forbidden) : reason_(r), forbidden_(forbidden) {}
  std::optional<RetryReason> reason_;
  bool forbidden_;
};

// A classifier's place in the run: ordered by rank alone.
class RetryClassifierPriority {
 public:
  enum class Tag : std::uint8_t { HttpStatusCode, ModeledAsRetryable, TransientError, Ranked };
  static RetryClassifierPriority http_status_code_classifier() { return {Tag::HttpStatusCode, 0}; }
  static RetryClassifierPriority modeled_as_retryable_classifier() {
    return {Tag::ModeledAsRetryable, 10};
  }
  static RetryClassifierPriority transient_error_classifier() { return {Tag::TransientError, 20}; }
  static RetryClassifierPriority ranked(std::int8_t rank) { return {Tag::Ranked, rank}; }
  // `Ranked` 0.
  RetryClassifierPriority() : RetryClassifierPriority(Tag::Ranked, 0) {}
  Tag tag() const { return tag_; }
  std::int8_t rank() const { return rank_; }
  friend bool operator<(const RetryClassifierPriority& a, const RetryClassifierPriority& b) {
    return a.rank_ < b.rank_;
  }
  friend bool debug_fmt(debug_render::Formatter& f, const RetryClassifierPriority& p);

 private:
  RetryClassifierPriority(Tag tag, std::int8_t rank) : tag_(tag), rank_(rank) {}
  Tag tag_;
  std::int8_t rank_;
};

using ClassifierPriority = RetryClassifierPriority;

class ClassifyRetry : public shared::DebugObject {
 public:
  virtual RetryAction classify_retry(const InterceptorContext& context) const = 0;
  virtual std::string_view name() const = 0;
  virtual RetryClassifierPriority priority() const { return RetryClassifierPriority::ranked(0); }
};
struct SharedRetryClassifierName {
  static constexpr std::string_view name = "SharedRetryClassifier";
};
using SharedRetryClassifier = shared::SharedHandle<ClassifyRetry, SharedRetryClassifierName>;

}  // namespace tazu_vorlin_runtime_api::client::retries
