/*
 * Implements the identity-cache interface as a pass-through: the factory wraps a stateless object
 * in a shared handle, and a lookup through it goes straight to the resolver passed in.
 */
#pragma once

// Identity caches. `NoCache` resolves the identity afresh on every use.

#include "tazu_vorlin_runtime_api/client/identity.hpp"

namespace tazu_vorlin_runtime::client::identity::cache {

class NoCache final : public tazu_vorlin_runtime_api::client::identity::ResolveCachedIdentity {
 public:
  tazu_vorlin_runtime_api::client::identity::IdentityFuture resolve_cached_identity(
      tazu_vorlin_runtime_api::client::identity::SharedIdentityResolver resolver,
      const tazu_vorlin_runtime_api::client::runtime_components::RuntimeComponents& components,
      const tazu_vorlin_types::config_bag::ConfigBag& bag) const override {
    // The resolver's future is returned untouched, so its delay and any failure reach the caller
    // each time, and simultaneous calls are not merged here into one load.
    return resolver->resolve_identity(components, bag);
  }
  bool fmt_debug(debug_render::Formatter& f) const override { return f.write("NoCache"); }
};

struct IdentityCache {
  static tazu_vorlin_runtime_api::client::identity::SharedIdentityCache no_cache() {
    return tazu_vorlin_runtime_api::client::identity::SharedIdentityCache::make(NoCache{});
  }
};

}  // namespace tazu_vorlin_runtime::client::identity::cache
