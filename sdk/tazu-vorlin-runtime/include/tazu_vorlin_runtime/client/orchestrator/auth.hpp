#pragma once

// Around the auth choice of each attempt: the choice itself (`resolve_identity`, which in
// the older order resolves the endpoint for each option on the way), the bounded record of
// the options it rejected and why, the sentence that record turns into when no option fits,
// the auth settings an endpoint gives for a scheme, and the signing of the request with the
// chosen scheme.

#include <array>
#include <base_error/result.hpp>
#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <optional>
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
  Kind into_kind() && { return std::move(kind_); }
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

// What the auth choice hands to the attempt: the chosen scheme, the identity resolved for it
// and, in the older order only, the endpoint resolved while choosing.
struct ResolvedIdentity {
  AuthSchemeId scheme_id;
  Identity identity;
  std::optional<Endpoint> endpoint;
};

// The auth choice of one attempt: the first option (in the option resolver's order) with a
// registered scheme, an identity resolver and, in the older order, a place in the endpoint's
// "authSchemes", with its identity. No fitting option fails with `NoMatchingAuthSchemeError`;
// the option resolver's, the endpoint resolver's and the identity's errors pass unchanged.
// Reads the bag and the components only.
boost::asio::awaitable<base_error::Result<ResolvedIdentity, BoxError>> resolve_identity(
    const RuntimeComponents& components, const ConfigBag& bag);

// For one option whose scheme and identity resolver exist: nothing when the bag carries
// `AuthSchemeAndEndpointOrchestrationV2` (the endpoint is resolved after the choice);
// otherwise the endpoint for the bag's `EndpointResolverParams`, unless it rules the scheme
// out (`MissingEndpointConfig`), has malformed auth settings
// (`BadAuthSchemeEndpointConfig`) or cannot be resolved (`FailedToResolveEndpoint`).
boost::asio::awaitable<base_error::Result<std::optional<Endpoint>, AuthOrchestrationError>>
legacy_try_resolve_endpoint(const RuntimeComponents& components, const ConfigBag& bag,
                            const AuthSchemeId& scheme_id);

}  // namespace tazu_vorlin_runtime::client::orchestrator::auth
