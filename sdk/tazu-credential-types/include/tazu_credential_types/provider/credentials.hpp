#pragma once

// Credentials providers and the shared handle that every configuration stores. A handle
// takes a new identity-cache partition when it is made; its copies share the provider
// and the partition, and every identity resolver made from it resolves into that one
// partition of the identity cache.

#include <memory>
#include <optional>

#include "tazu_credential_types/provider/future.hpp"
#include "tazu_credential_types/provider/provide_credentials.hpp"
#include "tazu_vorlin_runtime_api/client/identity.hpp"
#include "tazu_vorlin_runtime_api/shared.hpp"

namespace tazu_credential_types::provider::credentials {

// A fixed set of credentials as a provider: answers at once with the same shared record.
class StaticProvider final : public ProvideCredentials {
 public:
  explicit StaticProvider(Credentials credentials) : credentials_(std::move(credentials)) {}
  future::ProvideCredentials provide_credentials() const override {
    return future::ProvideCredentials::ready(credentials_);
  }
  bool fmt_debug(debug_render::Formatter& f) const override { return f.debug(credentials_); }

 private:
  Credentials credentials_;
};

// The identity made from credentials: the credentials as data, their expiry, and their
// account id as an AccountId property.
tazu_vorlin_runtime_api::client::identity::Identity into_identity(const Credentials& credentials);

// The handle is itself a credentials provider (forwarding to the one it holds) and an
// identity resolver in its own cache partition. Its answer to `fallback_on_interrupt` is
// nothing in both roles (it does not ask the provider); being both, the handle names the
// role when it is asked: `static_cast<const ProvideCredentials&>(handle)`.
class SharedCredentialsProvider final
    : public ProvideCredentials,
      public tazu_vorlin_runtime_api::client::identity::ResolveIdentity {
 public:
  explicit SharedCredentialsProvider(std::shared_ptr<const ProvideCredentials> provider);
  template <class P>
  requires std::derived_from<std::remove_cvref_t<P>, ProvideCredentials>
  static SharedCredentialsProvider make(P&& provider) {
    return SharedCredentialsProvider(
        std::make_shared<const std::remove_cvref_t<P>>(std::forward<P>(provider)));
  }

  future::ProvideCredentials provide_credentials() const override {
    return provider_->provide_credentials();
  }
  std::optional<tazu_vorlin_runtime_api::client::identity::IdentityCachePartition> cache_partition()
      const override {
    return partition_;
  }
  // The handle as a shared identity resolver (a copy of it, in the same partition).
  tazu_vorlin_runtime_api::client::identity::SharedIdentityResolver identity_resolver() const;
  // The provider's result, converted into an identity, once the provider has answered; the
  // components and the bag are not needed.
  tazu_vorlin_runtime_api::client::identity::IdentityFuture resolve_identity(
      const tazu_vorlin_runtime_api::client::identity::RuntimeComponents& components,
      const tazu_vorlin_runtime_api::client::identity::ConfigBag& bag) const override;
  tazu_vorlin_runtime_api::client::identity::IdentityFuture resolve_identity() const;

  bool fmt_debug(debug_render::Formatter& f) const override { return debug_fmt(f, *this); }
  // SharedCredentialsProvider(<provider>, IdentityCachePartition(n))
  friend bool debug_fmt(debug_render::Formatter& f, const SharedCredentialsProvider& p) {
    return f.debug_tuple("SharedCredentialsProvider")
        .field(*p.provider_)
        .field(p.partition_)
        .finish();
  }

 private:
  std::shared_ptr<const ProvideCredentials> provider_;
  tazu_vorlin_runtime_api::client::identity::IdentityCachePartition partition_;
};

}  // namespace tazu_credential_types::provider::credentials
