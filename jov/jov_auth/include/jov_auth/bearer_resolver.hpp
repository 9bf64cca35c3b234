// The bearer identity of the product's service clients: each request's identity is the
// access token of the stored sign-in token, read through the sign-in (and so renewed first when
// it is about to expire). A client installs it for the auth scheme "http-bearer-auth".
// Included by the service clients' construction and the sign-in's tests only: it brings in the
// SDK's identity interfaces.
#pragma once

#include <memory>

#include "jov_auth/error.hpp"
#include "tazu_vorlin_runtime_api/client/identity.hpp"
#include "tazu_vorlin_types/error/error_object.hpp"

namespace jov_auth {
class SignIn;
}

namespace jov_auth::keystone_id {

// A sign-in error handed to the SDK as an error object: the same display text, debug form and
// chain of causes; the sign-in error itself stays readable through `error()`.
class SignInErrorObject final : public tazu_vorlin_types::error::ErrorObject {
 public:
  explicit SignInErrorObject(error::Error error);
  const error::Error& error() const { return *error_; }
  bool fmt_display(debug_render::Formatter& f) const override;
  bool fmt_debug(debug_render::Formatter& f) const override;
  const ErrorObject* source() const override { return source_.get(); }

 private:
  std::shared_ptr<const error::Error> error_;
  tazu_vorlin_types::error::BoxError source_;
};

// The identity resolver: its identity holds an `identity::http::Token` of the access token,
// with the token's expiry on both the token and the identity. No stored token fails with the
// sign-in error `NoToken` ("No token"); every other failure of the token read fails with that
// error itself. It keeps no token between requests; any number of clients may share one.
class BearerResolver final : public tazu_vorlin_runtime_api::client::identity::ResolveIdentity {
 public:
  // Reads through the process's sign-in (`jov_auth::installed_sign_in()`), looked up on each
  // request.
  BearerResolver() = default;
  // Reads through `sign_in`.
  explicit BearerResolver(std::shared_ptr<SignIn> sign_in) : sign_in_(std::move(sign_in)) {}

  tazu_vorlin_runtime_api::client::identity::IdentityFuture resolve_identity(
      const tazu_vorlin_runtime_api::client::identity::RuntimeComponents& components,
      const tazu_vorlin_runtime_api::client::identity::ConfigBag& bag) const override;
  // "BearerResolver"
  bool fmt_debug(debug_render::Formatter& f) const override;

 private:
  std::shared_ptr<SignIn> sign_in_;
};

}  // namespace jov_auth::keystone_id
