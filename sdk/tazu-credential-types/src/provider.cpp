/*
 * Turns credentials and token providers into identity resolvers. A shared handle pairs a provider
 * with a cache partition, and its resolve_identity wraps a coroutine in a future. The coroutine
 * awaits the provider, then boxes its error or builds an identity from the result. The credentials
 * and token sides follow the same path and differ in what the identity carries.
 */
#include <base_error/result.hpp>

#include "tazu_credential_types/provider/credentials.hpp"
#include "tazu_credential_types/provider/token.hpp"
#include "tazu_vorlin_types/fatal.hpp"

namespace tazu_credential_types::provider {

namespace {

namespace id = tazu_vorlin_runtime_api::client::identity;
using IdentityResult = base_error::Result<id::Identity, tazu_vorlin_types::error::BoxError>;

// Coroutines take their arguments by value: nothing they use may be a temporary of the
// caller's expression.
boost::asio::awaitable<IdentityResult> resolve_credentials(
    std::shared_ptr<const credentials::ProvideCredentials> provider) {
  // The coroutine's own shared pointer keeps the provider alive across this suspension, even if
  // the handle is gone by then.
  auto result = co_await provider->provide_credentials().await();
  if (!result)
    co_return std::unexpected(tazu_vorlin_types::error::box_error(std::move(result.error())));
  co_return credentials::into_identity(*result);
}

boost::asio::awaitable<IdentityResult> resolve_token(
    std::shared_ptr<const token::ProvideToken> provider) {
  auto result = co_await provider->provide_token().await();
  if (!result)
    co_return std::unexpected(tazu_vorlin_types::error::box_error(std::move(result.error())));
  // Read before the token is moved: argument evaluation order is unspecified, so reading it inside
  // the call could see a moved-from token.
  const auto expiration = result->expiration();
  co_return id::Identity::make(std::move(*result), expiration);
}

}  // namespace

namespace credentials {

// The identity carries the credentials as data and repeats their expiry. The account id becomes a
// property only if there is one, so a lookup without it finds nothing.
id::Identity into_identity(const Credentials& credentials) {
  auto built = credentials.account_id()
                   ? id::Builder()
                         .data(credentials)
                         .expiration(credentials.expiry())
                         .property(*credentials.account_id())
                         .build()
                   : id::Builder().data(credentials).expiration(credentials.expiry()).build();
  // Both branches above set the data, so a failed build is a programming error and ends the
  // program.
  if (!built) tazu_vorlin_types::fatal_assertion("an identity with data always builds");
  return std::move(*built);
}

// Each handle built from a provider gets a new partition, even when two handles wrap the same
// provider.
SharedCredentialsProvider::SharedCredentialsProvider(
    std::shared_ptr<const ProvideCredentials> provider)
    : provider_(std::move(provider)), partition_(id::IdentityCachePartition::new_partition()) {}

std::optional<Credentials> ProvideCredentials::fallback_on_interrupt() const {
  return std::nullopt;
}

// The resolver wraps a copy of this handle, not a new one, and so stays in the same cache
// partition.
id::SharedIdentityResolver SharedCredentialsProvider::identity_resolver() const {
  return id::SharedIdentityResolver(std::make_shared<const SharedCredentialsProvider>(*this));
}

id::IdentityFuture SharedCredentialsProvider::resolve_identity(const id::RuntimeComponents&,
                                                               const id::ConfigBag&) const {
  return resolve_identity();
}

// The provider pointer is copied into the coroutine, whose body does not start until the future is
// awaited.
id::IdentityFuture SharedCredentialsProvider::resolve_identity() const {
  return id::IdentityFuture::later(resolve_credentials(provider_));
}

}  // namespace credentials

namespace token {

SharedTokenProvider::SharedTokenProvider(std::shared_ptr<const ProvideToken> provider)
    : provider_(std::move(provider)), partition_(id::IdentityCachePartition::new_partition()) {}

id::SharedIdentityResolver SharedTokenProvider::identity_resolver() const {
  return id::SharedIdentityResolver(std::make_shared<const SharedTokenProvider>(*this));
}

id::IdentityFuture SharedTokenProvider::resolve_identity(const id::RuntimeComponents&,
                                                         const id::ConfigBag&) const {
  return resolve_identity();
}

id::IdentityFuture SharedTokenProvider::resolve_identity() const {
  return id::IdentityFuture::later(resolve_token(provider_));
}

}  // namespace token

}  // namespace tazu_credential_types::provider
