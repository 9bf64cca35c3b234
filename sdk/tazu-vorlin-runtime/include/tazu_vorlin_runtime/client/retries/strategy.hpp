#pragma once

// Retry strategies. `NeverRetryStrategy` allows the first attempt and no retry.
// `StandardRetryStrategy` holds no retry permit when it is made; its quota, backoff and
// classification run in the operation loop, which is not part of this library yet, so for
// now it answers like `NeverRetryStrategy`.

#include "tazu_vorlin_runtime_api/client/retries.hpp"

namespace tazu_vorlin_runtime::client::retries::strategy {

using tazu_vorlin_runtime_api::client::retries::ShouldAttempt;

namespace detail {

// The first attempt, and no retry.
class SingleAttempt : public tazu_vorlin_runtime_api::client::retries::RetryStrategy {
 public:
  std::expected<ShouldAttempt, tazu_vorlin_types::error::BoxError> should_attempt_initial_request(
      const tazu_vorlin_runtime_api::client::runtime_components::RuntimeComponents&,
      const tazu_vorlin_types::config_bag::ConfigBag&) const override {
    return ShouldAttempt::yes();
  }
  std::expected<ShouldAttempt, tazu_vorlin_types::error::BoxError> should_attempt_retry(
      const tazu_vorlin_runtime_api::client::interceptors::context::InterceptorContext&,
      const tazu_vorlin_runtime_api::client::runtime_components::RuntimeComponents&,
      const tazu_vorlin_types::config_bag::ConfigBag&) const override {
    return ShouldAttempt::no();
  }
};

}  // namespace detail

class NeverRetryStrategy final : public detail::SingleAttempt {
 public:
  bool fmt_debug(debug_render::Formatter& f) const override { return f.write("NeverRetryStrategy"); }
};

class StandardRetryStrategy final : public detail::SingleAttempt {
 public:
  bool fmt_debug(debug_render::Formatter& f) const override { return f.write("StandardRetryStrategy"); }
};

}  // namespace tazu_vorlin_runtime::client::retries::strategy
