#pragma once

// The bearer token the SDK finds by itself: the default token chain, whose one link
// ("Profile") serves the token of the selected profile's single-sign-on session.

#include <base_error/result.hpp>
#include <boost/asio/awaitable.hpp>
#include <memory>
#include <optional>
#include <string>

#include "tazu_config/detail/builders.hpp"
#include "tazu_config/detail/chain_builder.hpp"
#include "tazu_config/meta/chain.hpp"
#include "tazu_config/profile/cell.hpp"
#include "tazu_config/provider_config.hpp"
#include "tazu_config/region.hpp"
#include "tazu_config/sso/token.hpp"

namespace tazu_config::profile::token {

// The token of the selected profile's single-sign-on session. The first request reads the
// profile files, resolves the selected profile's chain and, when its base is a session,
// builds that session's token provider; every request then asks it. A failed first
// request's error is handed out once; later requests get an "already taken" error. The
// outcome of the first request is kept for the provider's life.
class ProfileFileTokenProvider final : public tazu_credential_types::provider::token::ProvideToken {
 public:
  ProfileFileTokenProvider(tazu_types::sdk_config::SdkConfig sdk_config,
                           provider_config::ProviderConfig conf)
      : sdk_config_(std::move(sdk_config)), provider_config_(std::move(conf)) {}
  // Always deferred.
  tazu_credential_types::provider::future::ProvideToken provide_token() const override;
  boost::asio::awaitable<base_error::Result<tazu_vorlin_runtime_api::client::identity::http::Token,
                                            tazu_credential_types::TokenError>>
  load_token() const;
  bool fmt_debug(debug_render::Formatter& f) const override;

 private:
  tazu_types::sdk_config::SdkConfig sdk_config_;
  provider_config::ProviderConfig provider_config_;
  cell::ErrorTakingOnceCell<sso::token::SsoTokenProvider, tazu_credential_types::TokenError>
      inner_provider_;
};

// The token provider of the selected profile's sso-session; not loaded when the chain's
// base is anything else, invalid configuration when the chain cannot be resolved.
base_error::Result<sso::token::SsoTokenProvider, tazu_credential_types::TokenError>
create_token_provider(const tazu_types::sdk_config::SdkConfig& sdk_config,
                      const provider_config::ProviderConfig& provider_config,
                      const tazu_runtime::env_config::section::EnvConfigSections& sections);

class Builder : public detail::ProfileSelection<Builder> {
 public:
  // Loads nothing; runs inside the debug span "build_profile_token_provider".
  ProfileFileTokenProvider build() &&;
};

}  // namespace tazu_config::profile::token

namespace tazu_config::default_provider::token {

class DefaultTokenChain final : public tazu_credential_types::provider::token::ProvideToken {
 public:
  explicit DefaultTokenChain(meta::token::TokenProviderChain chain)
      : provider_chain_(std::move(chain)) {}
  // Always deferred: the chain's search, the chain borrowed until it is awaited.
  tazu_credential_types::provider::future::ProvideToken provide_token() const override {
    return provider_chain_.provide_token();
  }
  bool fmt_debug(debug_render::Formatter& f) const override;

 private:
  meta::token::TokenProviderChain provider_chain_;
};

class Builder : public detail::ChainBuilder<Builder> {
 public:
  // Settles the region, then makes the one link "Profile". Fetches nothing.
  boost::asio::awaitable<DefaultTokenChain> build() &&;

 private:
  profile::token::Builder profile_token_builder_;
};

}  // namespace tazu_config::default_provider::token
