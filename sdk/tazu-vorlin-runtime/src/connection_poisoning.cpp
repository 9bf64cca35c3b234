/*
 * Ties a failed attempt back to the connection that carried it, so that a transient error can mark
 * that connection for closure. The first hook runs before transmission and leaves one capture
 * handle both in the request's extensions and in the config bag. The second runs after
 * deserialization, classifies the outcome with the retry classifiers, and poisons the connection
 * found through the handle in the bag. Neither hook returns an error: when no connection was
 * captured, the second one just logs that.
 */
#include "tazu_vorlin_runtime/client/http/connection_poisoning.hpp"

#include <string>

#include "tazu_vorlin_runtime/client/retries/classifiers.hpp"
#include "tazu_vorlin_types/retry.hpp"
#include "tazu_vorlin_types/tracing.hpp"

namespace tazu_vorlin_runtime::client::http::connection_poisoning {
namespace {

namespace tracing = tazu_vorlin_types::tracing;
using tazu_vorlin_runtime_api::client::connection::CaptureVorlinConnection;

constexpr std::string_view kConnectionPoisoningTarget =
    "tazu_vorlin_runtime::client::http::connection_poisoning";

void log(tracing::Level level, std::string message) {
  if (tracing::enabled(level, kConnectionPoisoningTarget))
    tracing::emit({level, std::string(kConnectionPoisoningTarget), std::move(message), {}});
}

}  // namespace

tazu_vorlin_runtime_api::client::interceptors::HookResult
ConnectionPoisoningInterceptor::modify_before_transmit(
    tazu_vorlin_runtime_api::client::interceptors::BeforeTransmitInterceptorContextMut& context,
    const tazu_vorlin_runtime_api::client::runtime_components::RuntimeComponents&,
    tazu_vorlin_types::config_bag::ConfigBag& cfg) const {
  CaptureVorlinConnection capture;
  context.request_mut().extensions_mut().insert(capture);
  // The later hook looks for the handle in the bag and not in the request, so without this store
  // it would end in the error log for every transient error it acts on.
  cfg.interceptor_state().store_put(capture);
  return {};
}

tazu_vorlin_runtime_api::client::interceptors::HookResult
ConnectionPoisoningInterceptor::read_after_deserialization(
    const tazu_vorlin_runtime_api::client::interceptors::AfterDeserializationInterceptorContextRef&
        context,
    const tazu_vorlin_runtime_api::client::runtime_components::RuntimeComponents& components,
    tazu_vorlin_types::config_bag::ConfigBag& cfg) const {
  using tazu_vorlin_types::retry::ReconnectMode;
  const auto* retry = cfg.load<tazu_vorlin_types::retry::RetryConfig>();
  // With no retry configuration in the bag, reconnecting on transient errors is the default.
  const ReconnectMode mode =
      retry != nullptr ? retry->reconnect_mode : ReconnectMode::ReconnectOnTransientError;
  const auto* stored = cfg.load<CaptureVorlinConnection>();
  const std::optional<CaptureVorlinConnection> capture =
      stored ? std::optional(*stored) : std::nullopt;
  const auto action =
      retries::classifiers::run_classifiers_on_ctx(components.retry_classifiers(), context.inner());
  const auto& reason = action.retry_reason();
  // A classifier that forbids the retry overrides any reason. A transient error that comes with a
  // retry_after also leaves the connection alone.
  const bool transient = !action.is_forbidden() && reason &&
                         reason->kind == tazu_vorlin_types::retry::ErrorKind::TransientError &&
                         !reason->retry_after;
  if (!transient || mode == ReconnectMode::ReuseAllConnections) return {};
  log(tracing::Level::Debug, "received a transient error, marking the connection for closure...");
  if (capture) {
    // A stored handle can still be empty, so the handle and its metadata are checked separately;
    // both failures reach the same error log.
    if (const auto metadata = capture->get()) {
      metadata->poison();
      log(tracing::Level::Debug, "the connection was marked for closure");
      return {};
    }
  }
  log(tracing::Level::Error,
      "unable to mark the connection for closure because no connection was found! The underlying "
      "HTTP connector never "
      "set a connection.");
  return {};
}

}  // namespace tazu_vorlin_runtime::client::http::connection_poisoning
