/*
 * Picks the timeout for a whole operation or for a single attempt, and formats the resulting
 * configuration and error as text. The same kind value selects the setting in the configuration
 * and the wording of the error.
 */
#include "tazu_vorlin_runtime/client/timeout.hpp"

#include "tazu_vorlin_types/timeout.hpp"

namespace tazu_vorlin_runtime::client::timeout {

bool debug_fmt(debug_render::Formatter& f, TimeoutKind kind) {
  return f.write(kind == TimeoutKind::Operation ? "Operation" : "OperationAttempt");
}

bool MaybeTimeoutError::fmt_display(debug_render::Formatter& f) const {
  // The writes are chained with &&, so the first one that fails stops the rest and its false is
  // returned.
  return f.write(kind_ == TimeoutKind::Operation
                     ? "operation timeout (all attempts including retries)"
                     : "operation attempt timeout (single attempt)") &&
         f.write(" occurred after ") && f.debug(duration_);
}

bool MaybeTimeoutError::fmt_debug(debug_render::Formatter& f) const {
  return f.debug_struct("MaybeTimeoutError")
      .field("kind", kind_)
      .field("duration", duration_)
      .finish();
}

// A timeout needs both a stored configuration and a sleep implementation to wait on. If either is
// absent, the result carries neither sleep nor duration, only the kind.
MaybeTimeoutConfig MaybeTimeoutConfig::for_kind(const RuntimeComponents& components,
                                                const ConfigBag& bag, TimeoutKind kind) {
  const auto* config = bag.load<tazu_vorlin_types::timeout::TimeoutConfig>();
  if (config == nullptr) return MaybeTimeoutConfig{std::nullopt, std::nullopt, kind};
  auto sleep = components.sleep_impl();
  if (!sleep) return MaybeTimeoutConfig{std::nullopt, std::nullopt, kind};
  const auto& setting = kind == TimeoutKind::Operation ? config->operation_timeout
                                                       : config->operation_attempt_timeout;
  return MaybeTimeoutConfig{std::move(sleep), setting.value(), kind};
}

bool debug_fmt(debug_render::Formatter& f, const MaybeTimeoutConfig& c) {
  return f.debug_struct("MaybeTimeoutConfig")
      .field("sleep_impl", c.sleep_impl)
      .field("timeout", c.timeout)
      .field("timeout_kind", c.timeout_kind)
      .finish();
}

}  // namespace tazu_vorlin_runtime::client::timeout
