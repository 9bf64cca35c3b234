#include "jov_auth/bearer_resolver.hpp"

#include <base_error/result.hpp>

#include "jov_auth/sign_in.hpp"
#include "tazu_vorlin_runtime_api/client/identity/http.hpp"
#include "tazu_vorlin_types/error/std_error_bridge.hpp"

namespace jov_auth::keystone_id {

namespace {

namespace id = tazu_vorlin_runtime_api::client::identity;
using IdentityResult = base_error::Result<id::Identity, tazu_vorlin_types::error::BoxError>;

tazu_vorlin_types::error::BoxError boxed(error::Error e) {
  return std::make_unique<SignInErrorObject>(std::move(e));
}

// Takes the sign-in by value: the coroutine outlives the resolver's call.
boost::asio::awaitable<IdentityResult> resolve(std::shared_ptr<SignIn> sign_in) {
  auto loaded = co_await sign_in->keystone_id_token();
  if (!loaded) co_return std::unexpected(boxed(std::move(loaded.error())));
  if (!*loaded) co_return std::unexpected(boxed(error::Error::no_token()));
  auto& token = **loaded;
  const auto expires = token.expires_at.to_system();
  co_return id::Identity::make(id::http::Token(token.access_token.value, expires), expires);
}

}  // namespace

SignInErrorObject::SignInErrorObject(error::Error error)
    : error_(std::make_shared<const error::Error>(std::move(error))) {
  if (const base_error::StdError* cause = error_->source()) {
    // The cause lives inside the error this object shares.
    source_ = tazu_vorlin_types::error::box_std_error(
        std::shared_ptr<const base_error::StdError>(error_, cause));
  }
}

bool SignInErrorObject::fmt_display(debug_render::Formatter& f) const {
  return f.write(error_->display());
}

bool SignInErrorObject::fmt_debug(debug_render::Formatter& f) const {
  return f.write(error_->debug());
}

id::IdentityFuture BearerResolver::resolve_identity(const id::RuntimeComponents&,
                                                    const id::ConfigBag&) const {
  return id::IdentityFuture::later(resolve(sign_in_ ? sign_in_ : installed_sign_in()));
}

bool BearerResolver::fmt_debug(debug_render::Formatter& f) const {
  return f.write("BearerResolver");
}

}  // namespace jov_auth::keystone_id
