#pragma once

// Around the auth choice of each attempt: the bounded record of the options the choice
// rejected and why, the sentence it turns into when no option fits, the auth settings an
// endpoint gives for a scheme, and the signing of the request with the chosen scheme.

#include <array>
#include <base_error/result.hpp>
#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>

#include "tazu_vorlin_runtime_api/client/auth.hpp"
#include "tazu_vorlin_runtime_api/client/identity.hpp"
#include "tazu_vorlin_runtime_api/client/interceptors/context.hpp"
#include "tazu_vorlin_runtime_api/client/runtime_components.hpp"
#include "tazu_vorlin_types/config_bag.hpp"
#include "tazu_vorlin_types/endpoint.hpp"

namespace tazu_vorlin_runtime::client::orchestrator::auth {

using tazu_vorlin_runtime_api::client::auth::AuthSchemeEndpointConfig;
using tazu_vorlin_runtime_api::client::auth::AuthSchemeId;
using tazu_vorlin_runtime_api::client::identity::Identity;
using tazu_vorlin_runtime_api::client::interceptors::context::InterceptorContext;
using tazu_vorlin_runtime_api::client::runtime_components::RuntimeComponents;
using tazu_vorlin_types::config_bag::ConfigBag;
using tazu_vorlin_types::endpoint::Endpoint;
using tazu_vorlin_types::error::BoxError;

enum class ExplorationOutcome : std::uint8_t {
  NotExplored,
  NoAuthScheme,
  NoIdentityResolver,
  MissingEndpointConfig
};
bool debug_fmt(debug_render::Formatter& f, ExplorationOutcome o);

struct ExploredAuthOption {
  AuthSchemeId scheme_id{""};
  ExplorationOutcome result = ExplorationOutcome::NotExplored;
  friend bool debug_fmt(debug_render::Formatter& f, const ExploredAuthOption& o) {
    return f.debug_struct("ExploredAuthOption")
        .field("scheme_id", o.scheme_id)
        .field("result", o.result)
        .finish();
  }
};

// The first eight rejected options, in the order rejected; more only set `truncated`.
class ExploredList {
 public:
  static constexpr std::size_t kCapacity = 8;
  void push(AuthSchemeId scheme_id, ExplorationOutcome result);
  std::size_t len() const { return len_; }
  bool truncated() const { return truncated_; }
  const ExploredAuthOption& operator[](std::size_t i) const { return items_[i]; }
  friend bool debug_fmt(debug_render::Formatter& f, const ExploredList& l);

 private:
  std::array<ExploredAuthOption, kCapacity> items_{};
  std::size_t len_ = 0;
  bool truncated_ = false;
};

class NoMatchingAuthSchemeError final : public tazu_vorlin_types::error::ErrorObject {
 public:
  explicit NoMatchingAuthSchemeError(ExploredList explored) : explored_(std::move(explored)) {}
  const ExploredList& explored() const { return explored_; }
  bool fmt_display(debug_render::Formatter& f) const override;
  bool fmt_debug(debug_render::Formatter& f) const override {
    return f.debug_tuple("NoMatchingAuthSchemeError").field(explored_).finish();
  }

 private:
  ExploredList explored_;
};

class AuthOrchestrationError final : public tazu_vorlin_types::error::ErrorObject {
 public:
  struct MissingEndpointConfig {};
  struct BadAuthSchemeEndpointConfig {
    std::string message;
  };
  struct FailedToResolveEndpoint {
    BoxError source;
  };
  using Kind =
      std::variant<MissingEndpointConfig, BadAuthSchemeEndpointConfig, FailedToResolveEndpoint>;

  explicit AuthOrchestrationError(Kind kind) : kind_(std::move(kind)) {}
  const Kind& kind() const { return kind_; }
  bool fmt_display(debug_render::Formatter& f) const override;
  bool fmt_debug(debug_render::Formatter& f) const override;

 private:
  Kind kind_;
};

// The entry of the endpoint's "authSchemes" property that names the scheme (borrowed from
// the endpoint), or none for "no_auth" and endpoints without auth settings.
base_error::Result<AuthSchemeEndpointConfig, AuthOrchestrationError>
extract_endpoint_auth_scheme_config(const Endpoint& endpoint, const AuthSchemeId& scheme_id);

// Signs the context's request with the chosen scheme, the resolved identity and the
// endpoint (stored in the bag before signing).
base_error::Result<void, BoxError> sign_request(const AuthSchemeId& scheme_id,
                                                const Identity& identity, InterceptorContext& ctx,
                                                const RuntimeComponents& components,
                                                const ConfigBag& bag);

// Set in the bag when endpoint resolution no longer runs inside the auth choice.
struct AuthSchemeAndEndpointOrchestrationV2 {
  using Storable =
      tazu_vorlin_types::config_bag::storable::ReplaceMode<AuthSchemeAndEndpointOrchestrationV2>;
  friend bool debug_fmt(debug_render::Formatter& f, const AuthSchemeAndEndpointOrchestrationV2&) {
    return f.write("AuthSchemeAndEndpointOrchestrationV2");
  }
};

}  // namespace tazu_vorlin_runtime::client::orchestrator::auth
