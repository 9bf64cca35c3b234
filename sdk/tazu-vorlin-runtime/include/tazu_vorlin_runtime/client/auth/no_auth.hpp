#pragma once

// The scheme "no_auth": the anonymous identity, and a signer that changes nothing.

#include <base_error/result.hpp>

#include "tazu_vorlin_runtime_api/client/auth.hpp"
#include "tazu_vorlin_runtime_api/client/runtime_components.hpp"

namespace tazu_vorlin_runtime::client::auth::no_auth {

using tazu_vorlin_runtime_api::client::auth::AuthSchemeId;

class NoAuthSigner final : public tazu_vorlin_runtime_api::client::auth::Sign {
 public:
  base_error::Result<void, tazu_vorlin_types::error::BoxError> sign_http_request(
      tazu_vorlin_runtime_api::http::request::Request&,
      const tazu_vorlin_runtime_api::client::identity::Identity&,
      tazu_vorlin_runtime_api::client::auth::AuthSchemeEndpointConfig,
      const tazu_vorlin_runtime_api::client::runtime_components::RuntimeComponents&,
      const tazu_vorlin_types::config_bag::ConfigBag&) const override {
    return {};
  }
  bool fmt_debug(debug_render::Formatter& f) const override { return f.write("NoAuthSigner"); }
};

class NoAuthScheme final : public tazu_vorlin_runtime_api::client::auth::AuthScheme {
 public:
  AuthSchemeId scheme_id() const override { return AuthSchemeId("no_auth"); }
  std::optional<tazu_vorlin_runtime_api::client::identity::SharedIdentityResolver>
  identity_resolver(const tazu_vorlin_runtime_api::client::runtime_components::GetIdentityResolver&
                        components) const override {
    return components.identity_resolver(scheme_id());
  }
  const tazu_vorlin_runtime_api::client::auth::Sign& signer() const override { return signer_; }
  bool fmt_debug(debug_render::Formatter& f) const override {
    return f.debug_struct("NoAuthScheme").field("signer", signer_).finish();
  }

 private:
  NoAuthSigner signer_;
};

}  // namespace tazu_vorlin_runtime::client::auth::no_auth

#include "tazu_vorlin_runtime_api/client/runtime_plugin.hpp"

namespace tazu_vorlin_runtime::client::auth::no_auth {

// Registers the no-auth scheme and its resolver (in a cache partition of its own) under
// "no_auth"; adds no configuration. Every service client adds one to its client plugins.
class NoAuthRuntimePlugin final
    : public tazu_vorlin_runtime_api::client::runtime_plugin::RuntimePlugin {
 public:
  // `NoAuthRuntimePlugin::new` is the constructor (`new` is a C++ keyword).
  NoAuthRuntimePlugin();
  tazu_vorlin_runtime_api::client::runtime_plugin::ComponentsContribution runtime_components(
      const tazu_vorlin_runtime_api::client::runtime_components::RuntimeComponentsBuilder&)
      const override {
    return tazu_vorlin_runtime_api::client::runtime_plugin::ComponentsContribution::borrowed(
        components_);
  }
  bool fmt_debug(debug_render::Formatter& f) const override {
    return f.debug_tuple("NoAuthRuntimePlugin").field(components_).finish();
  }

 private:
  tazu_vorlin_runtime_api::client::runtime_components::RuntimeComponentsBuilder components_;
};

}  // namespace tazu_vorlin_runtime::client::auth::no_auth
