#pragma once

// The Signature Version 4 credentials of the customization client: the SDK's standard
// sources in a fixed order, "Environment", "Profile", "WebIdentityToken", "HorlixContainer",
// "BrammInstanceMetadata", each configured with the region of the default region chain.

#include <base_error/result.hpp>
#include <boost/asio/awaitable.hpp>
#include <optional>

#include "tazu_config/meta/chain.hpp"
#include "tazu_credential_types/provider/credentials.hpp"

namespace jov_api_client::credentials {

class CredentialsChain final
    : public tazu_credential_types::provider::credentials::ProvideCredentials {
 public:
  static boost::asio::awaitable<CredentialsChain> make();
  explicit CredentialsChain(tazu_config::meta::credentials::chain::CredentialsProviderChain chain)
      : provider_chain_(std::move(chain)) {}

  // The chain's own resolution: a provider without credentials passes to the next, any
  // other error ends the search.
  boost::asio::awaitable<base_error::Result<tazu_credential_types::Credentials,
                                            tazu_credential_types::CredentialsError>>
  credentials() const;
  tazu_credential_types::provider::future::ProvideCredentials provide_credentials() const override;
  std::optional<tazu_credential_types::Credentials> fallback_on_interrupt() const override {
    return provider_chain_.fallback_on_interrupt();
  }
  bool fmt_debug(debug_render::Formatter& f) const override {
    return f.debug_struct("CredentialsChain")
        .field("provider_chain", debug_render::With{[this](debug_render::Formatter& g) {
                 return provider_chain_.fmt_debug(g);
               }})
        .finish();
  }

 private:
  tazu_config::meta::credentials::chain::CredentialsProviderChain provider_chain_;
};

}  // namespace jov_api_client::credentials
