/*
 * Provides an identity without any data: the resolver wraps an empty struct in the general
 * identity type and hands it back in an already completed future.
 */
#pragma once

// The anonymous identity and its resolver.

#include "tazu_vorlin_runtime_api/client/identity.hpp"

namespace tazu_vorlin_runtime::client::identity::no_auth {

struct NoAuthIdentity {
  friend bool debug_fmt(debug_render::Formatter& f, const NoAuthIdentity&) {
    return f.write("NoAuthIdentity");
  }
};

class NoAuthIdentityResolver final
    : public tazu_vorlin_runtime_api::client::identity::ResolveIdentity {
 public:
  tazu_vorlin_runtime_api::client::identity::IdentityFuture resolve_identity(
      const tazu_vorlin_runtime_api::client::runtime_components::RuntimeComponents&,
      const tazu_vorlin_types::config_bag::ConfigBag&) const override {
    // Neither the components nor the bag is read, so resolution needs no configuration and has
    // nothing to wait for. `std::nullopt` leaves the identity without an expiry.
    return tazu_vorlin_runtime_api::client::identity::IdentityFuture::ready(
        tazu_vorlin_runtime_api::client::identity::Identity::make(NoAuthIdentity{}, std::nullopt));
  }
  bool fmt_debug(debug_render::Formatter& f) const override {
    return f.write("NoAuthIdentityResolver");
  }
};

}  // namespace tazu_vorlin_runtime::client::identity::no_auth
