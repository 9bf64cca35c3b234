#pragma once

// Four of the five interceptors every service client registers (the fifth is the
// user-agent interceptor, user_agent.hpp):
// - InvocationIdInterceptor: one random id per operation, sent with every attempt in
//   "zorv-sdk-invocation-id";
// - RequestInfoInterceptor: "zorv-sdk-request" with the attempt number, the maximum
//   number of attempts and, once a clock skew is known, a time-to-live;
// - RecursionDetectionInterceptor: forwards the trace id of a serverless function in
//   "x-olvex-trace-id";
// - ServiceClockSkewInterceptor: records how far the service's clock runs ahead of ours,
//   from each response's "date" header.
// The per-operation values (the id, the skew) live in the operation's bag.

#include <base_error/result.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "debug_render/debug_render.hpp"
#include "tazu_types/os_shim_internal.hpp"
#include "tazu_vorlin_runtime_api/client/interceptors.hpp"
#include "tazu_vorlin_runtime_api/http/headers.hpp"
#include "tazu_vorlin_runtime_api/shared.hpp"
#include "tazu_vorlin_types/config_bag.hpp"

namespace tazu_runtime {

namespace hooks {
using tazu_vorlin_runtime_api::client::interceptors::BeforeDeserializationInterceptorContextMut;
using tazu_vorlin_runtime_api::client::interceptors::BeforeTransmitInterceptorContextMut;
using tazu_vorlin_runtime_api::client::interceptors::BeforeTransmitInterceptorContextRef;
using tazu_vorlin_runtime_api::client::interceptors::ConfigBag;
using tazu_vorlin_runtime_api::client::interceptors::HookResult;
using tazu_vorlin_runtime_api::client::interceptors::Intercept;
using tazu_vorlin_runtime_api::client::interceptors::RuntimeComponents;
}  // namespace hooks

namespace invocation_id {

// The header value of one operation's id.
class InvocationId {
 public:
  using Storable = tazu_vorlin_types::config_bag::storable::ReplaceMode<InvocationId>;
  explicit InvocationId(tazu_vorlin_runtime_api::http::headers::HeaderValue value)
      : value_(std::move(value)) {}
  const tazu_vorlin_runtime_api::http::headers::HeaderValue& value() const { return value_; }
  friend bool debug_fmt(debug_render::Formatter& f, const InvocationId& id) {
    return f.debug_tuple("InvocationId").field(id.value_).finish();
  }

 private:
  tazu_vorlin_runtime_api::http::headers::HeaderValue value_;
};

class InvocationIdGenerator : public tazu_vorlin_runtime_api::shared::DebugObject {
 public:
  // An id, none (the operation then sends no id), or an error that fails the operation.
  virtual base_error::Result<std::optional<InvocationId>, tazu_vorlin_types::error::BoxError>
  generate() const = 0;
};

struct SharedInvocationIdGeneratorName {
  static constexpr std::string_view name = "SharedInvocationIdGenerator";
};
// A generator a caller stores in the bag to pick the ids itself.
class SharedInvocationIdGenerator
    : public tazu_vorlin_runtime_api::shared::SharedHandle<InvocationIdGenerator,
                                                           SharedInvocationIdGeneratorName> {
 public:
  using Storable =
      tazu_vorlin_types::config_bag::storable::ReplaceMode<SharedInvocationIdGenerator>;
  using SharedHandle::SharedHandle;
  template <class T>
  requires std::derived_from<std::remove_cvref_t<T>, InvocationIdGenerator>
  static SharedInvocationIdGenerator make(T&& value) {
    return SharedInvocationIdGenerator(
        std::make_shared<const std::remove_cvref_t<T>>(std::forward<T>(value)));
  }
};

// Version-4 UUIDs from a small non-cryptographic generator (wyrand), seeded from the
// system's random source when made.
class DefaultInvocationIdGenerator final : public InvocationIdGenerator {
 public:
  DefaultInvocationIdGenerator();
  explicit DefaultInvocationIdGenerator(std::uint64_t seed)
      : state_(std::make_shared<State>(seed)) {}
  base_error::Result<std::optional<InvocationId>, tazu_vorlin_types::error::BoxError> generate()
      const override;
  bool fmt_debug(debug_render::Formatter& f) const override {
    return f.debug_struct("DefaultInvocationIdGenerator").finish_non_exhaustive();
  }

 private:
  struct State {
    explicit State(std::uint64_t seed) : rng(seed) {}
    std::mutex mutex;
    std::uint64_t rng;
  };
  std::shared_ptr<State> state_;
};

class InvocationIdInterceptor final : public hooks::Intercept {
 public:
  InvocationIdInterceptor() = default;
  explicit InvocationIdInterceptor(DefaultInvocationIdGenerator generator)
      : default_(std::move(generator)) {}
  bool fmt_debug(debug_render::Formatter& f) const override {
    return f.debug_struct("InvocationIdInterceptor").field("default", default_).finish();
  }
  std::string_view name() const override { return "InvocationIdInterceptor"; }
  hooks::HookResult modify_before_retry_loop(hooks::BeforeTransmitInterceptorContextMut& context,
                                             const hooks::RuntimeComponents& components,
                                             hooks::ConfigBag& cfg) const override;
  hooks::HookResult modify_before_transmit(hooks::BeforeTransmitInterceptorContextMut& context,
                                           const hooks::RuntimeComponents& components,
                                           hooks::ConfigBag& cfg) const override;

 private:
  DefaultInvocationIdGenerator default_;
};

}  // namespace invocation_id

namespace request_info {

// Ordered key and value pairs of "zorv-sdk-request".
using RequestPairs = std::vector<std::pair<std::string, std::string>>;

class RequestInfoInterceptor final : public hooks::Intercept {
 public:
  bool fmt_debug(debug_render::Formatter& f) const override {
    return f.write("RequestInfoInterceptor");
  }
  std::string_view name() const override { return "RequestInfoInterceptor"; }
  hooks::HookResult modify_before_transmit(hooks::BeforeTransmitInterceptorContextMut& context,
                                           const hooks::RuntimeComponents& components,
                                           hooks::ConfigBag& cfg) const override;
};

}  // namespace request_info

namespace recursion_detection {

class RecursionDetectionInterceptor final : public hooks::Intercept {
 public:
  RecursionDetectionInterceptor() = default;
  explicit RecursionDetectionInterceptor(tazu_types::os_shim_internal::Env env)
      : env_(std::move(env)) {}
  bool fmt_debug(debug_render::Formatter& f) const override {
    return f.debug_struct("RecursionDetectionInterceptor").field("env", env_).finish();
  }
  std::string_view name() const override { return "RecursionDetectionInterceptor"; }
  hooks::HookResult modify_before_signing(hooks::BeforeTransmitInterceptorContextMut& context,
                                          const hooks::RuntimeComponents& components,
                                          hooks::ConfigBag& cfg) const override;

 private:
  tazu_types::os_shim_internal::Env env_;
};

// Control bytes, 0x7F and every byte from 0x80 up as "%XX"; everything else unchanged.
std::string encode_trace_id(std::string_view value);

}  // namespace recursion_detection

namespace service_clock_skew {

// How far the service's clock runs ahead of ours (never negative).
struct ServiceClockSkew {
  using Storable = tazu_vorlin_types::config_bag::storable::ReplaceMode<ServiceClockSkew>;
  std::chrono::nanoseconds inner{0};
  friend bool operator==(const ServiceClockSkew&, const ServiceClockSkew&) = default;
  friend bool debug_fmt(debug_render::Formatter& f, const ServiceClockSkew& s) {
    return f.debug_struct("ServiceClockSkew").field("inner", s.inner).finish();
  }
};

class ServiceClockSkewInterceptor final : public hooks::Intercept {
 public:
  bool fmt_debug(debug_render::Formatter& f) const override {
    return f.write("ServiceClockSkewInterceptor");
  }
  std::string_view name() const override { return "ServiceClockSkewInterceptor"; }
  hooks::HookResult modify_before_deserialization(
      hooks::BeforeDeserializationInterceptorContextMut& context,
      const hooks::RuntimeComponents& components, hooks::ConfigBag& cfg) const override;
};

}  // namespace service_clock_skew

}  // namespace tazu_runtime
