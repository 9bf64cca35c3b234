#pragma once

// The bearer token the SDK finds by itself: the default token chain, whose one link
// ("Profile") serves the token of the selected profile's single-sign-on session.

#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "tazu_config/detail/builders.hpp"
#include "tazu_config/detail/chain_builder.hpp"
#include "tazu_config/meta/chain.hpp"
#include "tazu_config/provider_config.hpp"
#include "tazu_config/region.hpp"

namespace tazu_config::profile::token {

// The token of the selected profile's single-sign-on session. Until the single-sign-on
// token provider is built it answers "not loaded" (and says so in a debug event).
class ProfileFileTokenProvider final : public tazu_credential_types::provider::token::ProvideToken {
 public:
  ProfileFileTokenProvider(tazu_types::sdk_config::SdkConfig sdk_config, provider_config::ProviderConfig conf)
      : sdk_config_(std::move(sdk_config)), provider_config_(std::move(conf)) {}
  // Always deferred.
  tazu_credential_types::provider::future::ProvideToken provide_token() const override;
  bool fmt_debug(debug_render::Formatter& f) const override;

 private:
  tazu_types::sdk_config::SdkConfig sdk_config_;
  provider_config::ProviderConfig provider_config_;
};

class Builder : public detail::ProfileSelection<Builder> {
 public:
  // Loads nothing; runs inside the debug span "build_profile_token_provider".
  ProfileFileTokenProvider build() &&;
};

}  // namespace tazu_config::profile::token

namespace tazu_config::default_provider::token {

class DefaultTokenChain final : public tazu_credential_types::provider::token::ProvideToken {
 public:
  explicit DefaultTokenChain(meta::token::TokenProviderChain chain) : provider_chain_(std::move(chain)) {}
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
