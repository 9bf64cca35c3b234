#pragma once

// Connection poisoning: a pooled connection that has just carried an attempt ending in a
// transient error is marked so that the pool closes it instead of reusing it. Before
// transmission every attempt gets a fresh capture slot, put into the request's extensions
// (the HTTP client fills it with a retriever of the connection's metadata) and into the
// bag; after deserialization the operation's retry classifiers judge the outcome, and a
// transient error without a server-requested delay poisons the connection, unless the
// retry configuration reuses all connections. Neither hook ever fails the attempt.

#include <string_view>

#include "tazu_vorlin_runtime_api/client/connection.hpp"
#include "tazu_vorlin_runtime_api/client/interceptors.hpp"
#include "tazu_vorlin_runtime_api/client/runtime_components.hpp"
#include "tazu_vorlin_types/config_bag.hpp"

template <>
struct tazu_vorlin_types::config_bag::storable::StorableOf<
    tazu_vorlin_runtime_api::client::connection::CaptureVorlinConnection> {
  using type = ReplaceMode<tazu_vorlin_runtime_api::client::connection::CaptureVorlinConnection>;
};

namespace tazu_vorlin_runtime::client::http::connection_poisoning {

class ConnectionPoisoningInterceptor final
    : public tazu_vorlin_runtime_api::client::interceptors::Intercept {
 public:
  bool fmt_debug(debug_render::Formatter& f) const override {
    return f.write("ConnectionPoisoningInterceptor");
  }
  std::string_view name() const override { return "ConnectionPoisoningInterceptor"; }
  tazu_vorlin_runtime_api::client::interceptors::HookResult modify_before_transmit(
      tazu_vorlin_runtime_api::client::interceptors::BeforeTransmitInterceptorContextMut& context,
      const tazu_vorlin_runtime_api::client::runtime_components::RuntimeComponents& components,
      tazu_vorlin_types::config_bag::ConfigBag& cfg) const override;
  tazu_vorlin_runtime_api::client::interceptors::HookResult read_after_deserialization(
      const tazu_vorlin_runtime_api::client::interceptors::
          AfterDeserializationInterceptorContextRef& context,
      const tazu_vorlin_runtime_api::client::runtime_components::RuntimeComponents& components,
      tazu_vorlin_types::config_bag::ConfigBag& cfg) const override;
};

}  // namespace tazu_vorlin_runtime::client::http::connection_poisoning
