#pragma once

// Credentials providers and the shared handle that every configuration stores. A handle
// takes a new identity-cache partition when it is made; its copies share the provider
// and the partition, and every identity resolver made from it resolves into that one
// partition of the identity cache.

#include <memory>
#include <optional>

#include "tazu_credential_types/provider/future.hpp"
#include "tazu_vorlin_runtime_api/client/identity.hpp"
#include "tazu_vorlin_runtime_api/shared.hpp"

namespace tazu_credential_types::provider::credentials {

class ProvideCredentials : public tazu_vorlin_runtime_api::shared::DebugObject {
 public:
  virtual future::ProvideCredentials provide_credentials() const = 0;
  // Credentials a caller may use when it abandons a pending load (a time-out).
  virtual std::optional<Credentials> fallback_on_interrupt() const { return std::nullopt; }
};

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

class SharedCredentialsProvider {
 public:
  explicit SharedCredentialsProvider(std::shared_ptr<const ProvideCredentials> provider);
  template <class P>
  requires std::derived_from<std::remove_cvref_t<P>, ProvideCredentials>
  static SharedCredentialsProvider make(P&& provider) {
    return SharedCredentialsProvider(
        std::make_shared<const std::remove_cvref_t<P>>(std::forward<P>(provider)));
  }

  future::ProvideCredentials provide_credentials() const {
    return provider_->provide_credentials();
  }
  // The handle's own answer: nothing (it does not ask the provider).
  std::optional<Credentials> fallback_on_interrupt() const { return std::nullopt; }
  tazu_vorlin_runtime_api::client::identity::IdentityCachePartition cache_partition() const {
    return partition_;
  }
  // The handle as an identity resolver in its own cache partition.
  tazu_vorlin_runtime_api::client::identity::SharedIdentityResolver identity_resolver() const;
  // What that resolver answers (it needs neither the runtime components nor the bag): the
  // provider's result, converted into an identity, once the provider has answered.
  tazu_vorlin_runtime_api::client::identity::IdentityFuture resolve_identity() const;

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
