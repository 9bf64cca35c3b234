#pragma once

// The scheme "http-bearer-auth": its signer puts the resolved token into the
// "authorization" header as "Bearer <token>", replacing any earlier value.

#include <base_error/result.hpp>

#include "tazu_vorlin_runtime_api/client/auth.hpp"
#include "tazu_vorlin_runtime_api/client/runtime_components.hpp"

namespace tazu_vorlin_runtime::client::auth::http {

class BearerAuthSigner final : public tazu_vorlin_runtime_api::client::auth::Sign {
 public:
  // Fails with "HTTP bearer auth requires a `Token` identity" for any other identity, and
  // with "Bearer token contains characters that can't be included in a HTTP header" for a
  // token with a control byte other than tab; the request is then left as it was.
  base_error::Result<void, tazu_vorlin_types::error::BoxError> sign_http_request(
      tazu_vorlin_runtime_api::http::request::Request& request,
      const tazu_vorlin_runtime_api::client::identity::Identity& identity,
      tazu_vorlin_runtime_api::client::auth::AuthSchemeEndpointConfig,
      const tazu_vorlin_runtime_api::client::runtime_components::RuntimeComponents&,
      const tazu_vorlin_types::config_bag::ConfigBag&) const override;
  bool fmt_debug(debug_render::Formatter& f) const override { return f.write("BearerAuthSigner"); }
};

class BearerAuthScheme final : public tazu_vorlin_runtime_api::client::auth::AuthScheme {
 public:
  tazu_vorlin_runtime_api::client::auth::AuthSchemeId scheme_id() const override {
    return tazu_vorlin_runtime_api::client::auth::AuthSchemeId("http-bearer-auth");
  }
  std::optional<tazu_vorlin_runtime_api::client::identity::SharedIdentityResolver>
  identity_resolver(const tazu_vorlin_runtime_api::client::runtime_components::GetIdentityResolver&
                        components) const override {
    return components.identity_resolver(scheme_id());
  }
  const tazu_vorlin_runtime_api::client::auth::Sign& signer() const override { return signer_; }
  bool fmt_debug(debug_render::Formatter& f) const override {
    return f.debug_struct("BearerAuthScheme").field("signer", signer_).finish();
  }

 private:
  BearerAuthSigner signer_;
};

}  // namespace tazu_vorlin_runtime::client::auth::http
