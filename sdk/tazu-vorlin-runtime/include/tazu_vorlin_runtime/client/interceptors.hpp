#pragma once

// The one hook dispatcher. For one hook it runs that hook of every enabled interceptor of
// a list, in list order; it goes on after a failure, logs every failure but the last at
// DEBUG, and returns the last one as an `InterceptorError` naming the interceptor and the
// hook. Each enabled check runs at its interceptor's turn, so a hook that switches a later
// interceptor off (in the bag) takes effect in the same pass. A pass never suspends,
// allocates nothing on the success path and locks nothing; interceptor objects may be in
// passes of other operations on other threads at the same time.
//
// An `Interceptors` value serves exactly one pass: each operation consumes it.

#include <base_error/result.hpp>
#include <span>

#include "tazu_vorlin_runtime_api/client/interceptors.hpp"
#include "tazu_vorlin_runtime_api/client/interceptors/error.hpp"
#include "tazu_vorlin_runtime_api/client/runtime_components.hpp"

namespace tazu_vorlin_runtime::client::interceptors {

using tazu_vorlin_runtime_api::client::interceptors::SharedInterceptor;
using tazu_vorlin_runtime_api::client::interceptors::context::InterceptorContext;
using tazu_vorlin_runtime_api::client::interceptors::error::InterceptorError;
using tazu_vorlin_runtime_api::client::runtime_components::RuntimeComponents;
using tazu_vorlin_runtime_api::client::runtime_components::Tracked;
using tazu_vorlin_types::config_bag::ConfigBag;

using HookOutcome = base_error::Result<void, InterceptorError>;

// One step of a pass: its own reference to the interceptor, which it yields only when the
// interceptor's enabled check passes for the bag as it is now.
class ConditionallyEnabledInterceptor {
 public:
  explicit ConditionallyEnabledInterceptor(SharedInterceptor interceptor)
      : interceptor_(std::move(interceptor)) {}
  const SharedInterceptor* if_enabled(const ConfigBag& bag) const {
    return interceptor_.enabled(bag) ? &interceptor_ : nullptr;
  }

 private:
  SharedInterceptor interceptor_;
};

class Interceptors {
 public:
  explicit Interceptors(std::span<const Tracked<SharedInterceptor>> interceptors)
      : interceptors_(interceptors) {}

  // `operation` only chooses the word in the trace line ("client" or "operation").
  HookOutcome read_before_execution(bool operation, const InterceptorContext& ctx,
                                    ConfigBag& bag) &&;
  HookOutcome modify_before_serialization(InterceptorContext& ctx, const RuntimeComponents& rc,
                                          ConfigBag& bag) &&;
  HookOutcome read_before_serialization(const InterceptorContext& ctx, const RuntimeComponents& rc,
                                        ConfigBag& bag) &&;
  HookOutcome read_after_serialization(const InterceptorContext& ctx, const RuntimeComponents& rc,
                                       ConfigBag& bag) &&;
  HookOutcome modify_before_retry_loop(InterceptorContext& ctx, const RuntimeComponents& rc,
                                       ConfigBag& bag) &&;
  HookOutcome read_before_attempt(const InterceptorContext& ctx, const RuntimeComponents& rc,
                                  ConfigBag& bag) &&;
  HookOutcome modify_before_signing(InterceptorContext& ctx, const RuntimeComponents& rc,
                                    ConfigBag& bag) &&;
  HookOutcome read_before_signing(const InterceptorContext& ctx, const RuntimeComponents& rc,
                                  ConfigBag& bag) &&;
  HookOutcome read_after_signing(const InterceptorContext& ctx, const RuntimeComponents& rc,
                                 ConfigBag& bag) &&;
  HookOutcome modify_before_transmit(InterceptorContext& ctx, const RuntimeComponents& rc,
                                     ConfigBag& bag) &&;
  HookOutcome read_before_transmit(const InterceptorContext& ctx, const RuntimeComponents& rc,
                                   ConfigBag& bag) &&;
  HookOutcome read_after_transmit(const InterceptorContext& ctx, const RuntimeComponents& rc,
                                  ConfigBag& bag) &&;
  HookOutcome modify_before_deserialization(InterceptorContext& ctx, const RuntimeComponents& rc,
                                            ConfigBag& bag) &&;
  HookOutcome read_before_deserialization(const InterceptorContext& ctx,
                                          const RuntimeComponents& rc, ConfigBag& bag) &&;
  HookOutcome read_after_deserialization(const InterceptorContext& ctx, const RuntimeComponents& rc,
                                         ConfigBag& bag) &&;
  HookOutcome modify_before_attempt_completion(InterceptorContext& ctx, const RuntimeComponents& rc,
                                               ConfigBag& bag) &&;
  HookOutcome read_after_attempt(const InterceptorContext& ctx, const RuntimeComponents& rc,
                                 ConfigBag& bag) &&;
  HookOutcome modify_before_completion(InterceptorContext& ctx, const RuntimeComponents& rc,
                                       ConfigBag& bag) &&;
  HookOutcome read_after_execution(const InterceptorContext& ctx, const RuntimeComponents& rc,
                                   ConfigBag& bag) &&;

 private:
  std::span<const Tracked<SharedInterceptor>> interceptors_;
};

}  // namespace tazu_vorlin_runtime::client::interceptors
