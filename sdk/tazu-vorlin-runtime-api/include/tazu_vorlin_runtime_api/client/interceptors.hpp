#pragma once

// Interceptors take part in the steps of an operation through 19 hooks, each called at one
// fixed point of the operation's life (in this order: read_before_execution ...
// read_after_execution). Every hook has a default that does nothing and succeeds, so an
// interceptor supplies only what it needs. An interceptor object is shared by every
// operation of a client and may be called from several threads at once: it must keep
// per-operation state in the operation's bag, never in itself.
//
// `SharedInterceptor` pairs an interceptor with an enabled check made for its type: a
// `DisabledInterceptorMarker<T>` in the newest bag layer that mentions it switches every
// interceptor of type T off for that operation (an explicit unset switches it back on).

#include <base_error/result.hpp>
#include <memory>
#include <string_view>
#include <type_traits>
#include <utility>

#include "debug_render/debug_render.hpp"
#include "tazu_vorlin_runtime_api/client/interceptors/context.hpp"
#include "tazu_vorlin_runtime_api/client/runtime_components_fwd.hpp"
#include "tazu_vorlin_types/config_bag.hpp"

namespace tazu_vorlin_runtime_api::client::interceptors {

using namespace context::wrappers;  // the hook views
using runtime_components::RuntimeComponents;
using tazu_vorlin_types::config_bag::ConfigBag;
using tazu_vorlin_types::error::BoxError;

// Success, or the hook's own error.
using HookResult = base_error::Result<void, BoxError>;

class Intercept {
 public:
  virtual ~Intercept() = default;
  virtual bool fmt_debug(debug_render::Formatter& f) const = 0;
  // The interceptor's fixed name, e.g. "RecursionDetectionInterceptor".
  virtual std::string_view name() const = 0;

  virtual HookResult read_before_execution(const BeforeSerializationInterceptorContextRef&,
                                           ConfigBag&) const {
    return {};
  }
  virtual HookResult modify_before_serialization(BeforeSerializationInterceptorContextMut&,
                                                 const RuntimeComponents&, ConfigBag&) const {
    return {};
  }
  virtual HookResult read_before_serialization(const BeforeSerializationInterceptorContextRef&,
                                               const RuntimeComponents&, ConfigBag&) const {
    return {};
  }
  virtual HookResult read_after_serialization(const BeforeTransmitInterceptorContextRef&,
                                              const RuntimeComponents&, ConfigBag&) const {
    return {};
  }
  virtual HookResult modify_before_retry_loop(BeforeTransmitInterceptorContextMut&,
                                              const RuntimeComponents&, ConfigBag&) const {
    return {};
  }
  virtual HookResult read_before_attempt(const BeforeTransmitInterceptorContextRef&,
                                         const RuntimeComponents&, ConfigBag&) const {
    return {};
  }
  virtual HookResult modify_before_signing(BeforeTransmitInterceptorContextMut&,
                                           const RuntimeComponents&, ConfigBag&) const {
    return {};
  }
  virtual HookResult read_before_signing(const BeforeTransmitInterceptorContextRef&,
                                         const RuntimeComponents&, ConfigBag&) const {
    return {};
  }
  virtual HookResult read_after_signing(const BeforeTransmitInterceptorContextRef&,
                                        const RuntimeComponents&, ConfigBag&) const {
    return {};
  }
  virtual HookResult modify_before_transmit(BeforeTransmitInterceptorContextMut&,
                                            const RuntimeComponents&, ConfigBag&) const {
    return {};
  }
  virtual HookResult read_before_transmit(const BeforeTransmitInterceptorContextRef&,
                                          const RuntimeComponents&, ConfigBag&) const {
    return {};
  }
  virtual HookResult read_after_transmit(const BeforeDeserializationInterceptorContextRef&,
                                         const RuntimeComponents&, ConfigBag&) const {
    return {};
  }
  virtual HookResult modify_before_deserialization(BeforeDeserializationInterceptorContextMut&,
                                                   const RuntimeComponents&, ConfigBag&) const {
    return {};
  }
  virtual HookResult read_before_deserialization(const BeforeDeserializationInterceptorContextRef&,
                                                 const RuntimeComponents&, ConfigBag&) const {
    return {};
  }
  virtual HookResult read_after_deserialization(const AfterDeserializationInterceptorContextRef&,
                                                const RuntimeComponents&, ConfigBag&) const {
    return {};
  }
  virtual HookResult modify_before_attempt_completion(FinalizerInterceptorContextMut&,
                                                      const RuntimeComponents&, ConfigBag&) const {
    return {};
  }
  virtual HookResult read_after_attempt(const FinalizerInterceptorContextRef&,
                                        const RuntimeComponents&, ConfigBag&) const {
    return {};
  }
  virtual HookResult modify_before_completion(FinalizerInterceptorContextMut&,
                                              const RuntimeComponents&, ConfigBag&) const {
    return {};
  }
  virtual HookResult read_after_execution(const FinalizerInterceptorContextRef&,
                                          const RuntimeComponents&, ConfigBag&) const {
    return {};
  }

  friend bool debug_fmt(debug_render::Formatter& f, const Intercept& i) { return i.fmt_debug(f); }
};

// The bag value that switches interceptors of type T off; only its presence counts.
template <class T>
struct DisabledInterceptorMarker {
  using Storable = tazu_vorlin_types::config_bag::storable::ReplaceMode<DisabledInterceptorMarker>;
  friend bool debug_fmt(debug_render::Formatter& f, const DisabledInterceptorMarker&) {
    return f.write("DisabledInterceptor");
  }
};

// Switches interceptors of type T off in the layer; `enable_interceptor` stores the
// explicit unset that switches them back on over older layers.
template <class T>
void disable_interceptor(tazu_vorlin_types::config_bag::Layer& layer) {
  layer.store_put(DisabledInterceptorMarker<T>{});
}
template <class T>
void enable_interceptor(tazu_vorlin_types::config_bag::Layer& layer) {
  layer.unset<DisabledInterceptorMarker<T>>();
}

class SharedInterceptor final : public Intercept {
 public:
  using EnabledCheck = bool (*)(const ConfigBag&);

  // Moves the interceptor into a new shared cell with the check of its type. A
  // SharedInterceptor given here is taken unchanged, with its own check.
  template <class T>
  requires std::derived_from<std::remove_cvref_t<T>, Intercept>
  static SharedInterceptor make(T&& interceptor) {
    using U = std::remove_cvref_t<T>;
    if constexpr (std::is_same_v<U, SharedInterceptor>) {
      return std::forward<T>(interceptor);
    } else {
      return SharedInterceptor(std::make_shared<const U>(std::forward<T>(interceptor)),
                               &enabled_for<U>);
    }
  }
  // Shares an interceptor already held elsewhere.
  template <class T>
  requires std::derived_from<T, Intercept>
  static SharedInterceptor from_shared(std::shared_ptr<const T> interceptor) {
    return SharedInterceptor(std::move(interceptor), &enabled_for<T>);
  }

  bool enabled(const ConfigBag& bag) const { return check_(bag); }
  const Intercept& interceptor() const { return *interceptor_; }

  bool fmt_debug(debug_render::Formatter& f) const override {
    return f.debug_struct("SharedInterceptor").field("interceptor", *interceptor_).finish();
  }
  std::string_view name() const override { return interceptor_->name(); }

  // Every hook calls the wrapped interceptor's; none consults the enabled check.
  HookResult read_before_execution(const BeforeSerializationInterceptorContextRef& c,
                                   ConfigBag& b) const override {
    return interceptor_->read_before_execution(c, b);
  }
#define TAZU_FORWARD_HOOK(hook, View)                                                 \
  HookResult hook(View& c, const RuntimeComponents& r, ConfigBag& b) const override { \
    return interceptor_->hook(c, r, b);                                               \
  }
  TAZU_FORWARD_HOOK(modify_before_serialization, BeforeSerializationInterceptorContextMut)
  TAZU_FORWARD_HOOK(read_before_serialization, const BeforeSerializationInterceptorContextRef)
  TAZU_FORWARD_HOOK(read_after_serialization, const BeforeTransmitInterceptorContextRef)
  TAZU_FORWARD_HOOK(modify_before_retry_loop, BeforeTransmitInterceptorContextMut)
  TAZU_FORWARD_HOOK(read_before_attempt, const BeforeTransmitInterceptorContextRef)
  TAZU_FORWARD_HOOK(modify_before_signing, BeforeTransmitInterceptorContextMut)
  TAZU_FORWARD_HOOK(read_before_signing, const BeforeTransmitInterceptorContextRef)
  TAZU_FORWARD_HOOK(read_after_signing, const BeforeTransmitInterceptorContextRef)
  TAZU_FORWARD_HOOK(modify_before_transmit, BeforeTransmitInterceptorContextMut)
  TAZU_FORWARD_HOOK(read_before_transmit, const BeforeTransmitInterceptorContextRef)
  TAZU_FORWARD_HOOK(read_after_transmit, const BeforeDeserializationInterceptorContextRef)
  TAZU_FORWARD_HOOK(modify_before_deserialization, BeforeDeserializationInterceptorContextMut)
  TAZU_FORWARD_HOOK(read_before_deserialization, const BeforeDeserializationInterceptorContextRef)
  TAZU_FORWARD_HOOK(read_after_deserialization, const AfterDeserializationInterceptorContextRef)
  TAZU_FORWARD_HOOK(modify_before_attempt_completion, FinalizerInterceptorContextMut)
  TAZU_FORWARD_HOOK(read_after_attempt, const FinalizerInterceptorContextRef)
  TAZU_FORWARD_HOOK(modify_before_completion, FinalizerInterceptorContextMut)
  TAZU_FORWARD_HOOK(read_after_execution, const FinalizerInterceptorContextRef)
#undef TAZU_FORWARD_HOOK

 private:
  SharedInterceptor(std::shared_ptr<const Intercept> interceptor, EnabledCheck check)
      : interceptor_(std::move(interceptor)), check_(check) {}

  template <class T>
  static bool enabled_for(const ConfigBag& bag) {
    return bag.load<DisabledInterceptorMarker<T>>() == nullptr;
  }

  std::shared_ptr<const Intercept> interceptor_;
  EnabledCheck check_;
};

}  // namespace tazu_vorlin_runtime_api::client::interceptors
