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
  const auto expiration = result->expiration();
  co_return id::Identity::make(std::move(*result), expiration);
}

// A shared provider handle as an identity resolver in the handle's partition.
template <class Handle>
class HandleResolver final : public id::ResolveIdentity {
 public:
  explicit HandleResolver(Handle handle) : handle_(std::move(handle)) {}
  id::IdentityFuture resolve_identity(const id::RuntimeComponents&,
                                      const id::ConfigBag&) const override {
    return handle_.resolve_identity();
  }
  std::optional<id::IdentityCachePartition> cache_partition() const override {
    return handle_.cache_partition();
  }
  bool fmt_debug(debug_render::Formatter& f) const override { return f.debug(handle_); }

 private:
  Handle handle_;
};

}  // namespace

namespace credentials {

id::Identity into_identity(const Credentials& credentials) {
  auto built = credentials.account_id()
                   ? id::Builder()
                         .data(credentials)
                         .expiration(credentials.expiry())
                         .property(*credentials.account_id())
                         .build()
                   : id::Builder().data(credentials).expiration(credentials.expiry()).build();
  if (!built) tazu_vorlin_types::fatal_assertion("an identity with data always builds");
  return std::move(*built);
}

SharedCredentialsProvider::SharedCredentialsProvider(
    std::shared_ptr<const ProvideCredentials> provider)
    : provider_(std::move(provider)), partition_(id::IdentityCachePartition::new_partition()) {}

id::SharedIdentityResolver SharedCredentialsProvider::identity_resolver() const {
  return id::SharedIdentityResolver(
      std::make_shared<const HandleResolver<SharedCredentialsProvider>>(*this));
}

id::IdentityFuture SharedCredentialsProvider::resolve_identity() const {
  return id::IdentityFuture::later(resolve_credentials(provider_));
}

}  // namespace credentials

namespace token {

SharedTokenProvider::SharedTokenProvider(std::shared_ptr<const ProvideToken> provider)
    : provider_(std::move(provider)), partition_(id::IdentityCachePartition::new_partition()) {}

id::SharedIdentityResolver SharedTokenProvider::identity_resolver() const {
  return id::SharedIdentityResolver(
      std::make_shared<const HandleResolver<SharedTokenProvider>>(*this));
}

id::IdentityFuture SharedTokenProvider::resolve_identity() const {
  return id::IdentityFuture::later(resolve_token(provider_));
}

}  // namespace token

}  // namespace tazu_credential_types::provider
