#pragma once

// Access-token providers and their shared handle (see credentials.hpp for the handle's
// partition rules).

#include <memory>

#include "tazu_credential_types/provider/future.hpp"
#include "tazu_vorlin_runtime_api/client/identity.hpp"
#include "tazu_vorlin_runtime_api/shared.hpp"

namespace tazu_credential_types::provider::token {

class ProvideToken : public tazu_vorlin_runtime_api::shared::DebugObject {
 public:
  virtual future::ProvideToken provide_token() const = 0;
};

// The handle is itself a token provider (forwarding to the one it holds) and an identity
// resolver in its own cache partition (see credentials.hpp).
class SharedTokenProvider final
    : public ProvideToken,
      public tazu_vorlin_runtime_api::client::identity::ResolveIdentity {
 public:
  explicit SharedTokenProvider(std::shared_ptr<const ProvideToken> provider);
  template <class P>
  requires std::derived_from<std::remove_cvref_t<P>, ProvideToken>
  static SharedTokenProvider make(P&& provider) {
    return SharedTokenProvider(
        std::make_shared<const std::remove_cvref_t<P>>(std::forward<P>(provider)));
  }

  future::ProvideToken provide_token() const override { return provider_->provide_token(); }
  std::optional<tazu_vorlin_runtime_api::client::identity::IdentityCachePartition> cache_partition()
      const override {
    return partition_;
  }
  tazu_vorlin_runtime_api::client::identity::SharedIdentityResolver identity_resolver() const;
  // The provider's result, converted into an identity, once the provider has answered; the
  // components and the bag are not needed.
  tazu_vorlin_runtime_api::client::identity::IdentityFuture resolve_identity(
      const tazu_vorlin_runtime_api::client::identity::RuntimeComponents& components,
      const tazu_vorlin_runtime_api::client::identity::ConfigBag& bag) const override;
  tazu_vorlin_runtime_api::client::identity::IdentityFuture resolve_identity() const;

  bool fmt_debug(debug_render::Formatter& f) const override { return debug_fmt(f, *this); }
  friend bool debug_fmt(debug_render::Formatter& f, const SharedTokenProvider& p) {
    return f.debug_tuple("SharedTokenProvider").field(*p.provider_).field(p.partition_).finish();
  }

 private:
  std::shared_ptr<const ProvideToken> provider_;
  tazu_vorlin_runtime_api::client::identity::IdentityCachePartition partition_;
};

}  // namespace tazu_credential_types::provider::token
