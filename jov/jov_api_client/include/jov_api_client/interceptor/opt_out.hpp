#pragma once

// Tells the service on every attempt whether the user opted out of sharing the content it
// is sent: "x-olvex-lanternscribe-optout" is "true" or "false", replacing any earlier value.
// The answer is the override when there is one, else the negation of the setting
// "lanternScribe.shareLanternScribeContentWithTAZU" (default true), read afresh each attempt.

#include <optional>
#include <string_view>

#include "tazu_vorlin_runtime_api/client/interceptors.hpp"

namespace jov_api_client::interceptor::opt_out {

class OptOutInterceptor final : public tazu_vorlin_runtime_api::client::interceptors::Intercept {
 public:
  OptOutInterceptor() = default;
  explicit OptOutInterceptor(std::optional<bool> override_value)
      : override_value_(override_value) {}

  std::string_view name() const override { return "OptOutInterceptor"; }
  bool fmt_debug(debug_render::Formatter& f) const override;
  tazu_vorlin_runtime_api::client::interceptors::HookResult modify_before_signing(
      tazu_vorlin_runtime_api::client::interceptors::BeforeTransmitInterceptorContextMut& context,
      const tazu_vorlin_runtime_api::client::runtime_components::RuntimeComponents&,
      tazu_vorlin_types::config_bag::ConfigBag&) const override;

 private:
  std::optional<bool> override_value_;
};

}  // namespace jov_api_client::interceptor::opt_out
