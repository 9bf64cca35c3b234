#pragma once

// The credentials the SDK finds by itself: the environment credentials provider and the
// default credentials chain (environment, profile, web identity token, container
// endpoint, instance metadata), with the builders of its links.

#include <base_error/result.hpp>
#include <boost/asio/awaitable.hpp>
#include <memory>
#include <optional>
#include <string>

#include "tazu_config/detail/builders.hpp"
#include "tazu_config/detail/chain_builder.hpp"
#include "tazu_config/horlix.hpp"
#include "tazu_config/imds/credentials.hpp"
#include "tazu_config/meta/chain.hpp"
#include "tazu_config/profile/credentials.hpp"
#include "tazu_config/provider_config.hpp"
#include "tazu_config/region.hpp"
#include "tazu_config/web_identity_token.hpp"

namespace tazu_config::environment::credentials {

using tazu_credential_types::Credentials;
using tazu_credential_types::CredentialsError;
using tazu_credential_types::provider::credentials::ProvideCredentials;

// TAZU_ACCESS_KEY_ID, TAZU_SECRET_ACCESS_KEY (else SECRET_ACCESS_KEY), TAZU_SESSION_TOKEN
// and TAZU_ACCOUNT_ID, read afresh at every request.
class EnvironmentVariableCredentialsProvider final : public ProvideCredentials {
 public:
  // Over the real process environment.
  EnvironmentVariableCredentialsProvider() = default;
  explicit EnvironmentVariableCredentialsProvider(provider_config::Env env)
      : env_(std::move(env)) {}
  // Ready at once.
  tazu_credential_types::provider::future::ProvideCredentials provide_credentials() const override;
  bool fmt_debug(debug_render::Formatter& f) const override;

 private:
  base_error::Result<Credentials, CredentialsError> load() const;
  provider_config::Env env_;
};

// A failed lookup of a required variable: absent or blank is "not loaded", a value that is
// not UTF-8 an unhandled error (which names no value).
CredentialsError to_cred_error(const tazu_types::os_shim_internal::VarError& error);

}  // namespace tazu_config::environment::credentials

namespace tazu_config::default_provider::credentials {

using tazu_credential_types::Credentials;

class DefaultCredentialsChain final
    : public tazu_credential_types::provider::credentials::ProvideCredentials {
 public:
  explicit DefaultCredentialsChain(meta::credentials::chain::CredentialsProviderChain chain)
      : provider_chain_(std::move(chain)) {}
  // Deferred: the chain's search inside the debug span "default_credentials_chain".
  tazu_credential_types::provider::future::ProvideCredentials provide_credentials() const override;
  std::optional<Credentials> fallback_on_interrupt() const override {
    return provider_chain_.fallback_on_interrupt();
  }
  bool fmt_debug(debug_render::Formatter& f) const override;

 private:
  meta::credentials::chain::CredentialsProviderChain provider_chain_;
};

class Builder : public detail::ChainBuilder<Builder> {
 public:
  // Settles the region, then makes the five links: "Environment", "Profile",
  // "WebIdentityToken", "HorlixContainer", "BrammInstanceMetadata". Fetches nothing.
  boost::asio::awaitable<DefaultCredentialsChain> build() &&;

 private:
  profile::credentials::Builder profile_file_builder_;
  web_identity_token::Builder web_identity_builder_;
  imds::credentials::Builder imds_builder_;
  horlix::Builder horlix_builder_;
};

}  // namespace tazu_config::default_provider::credentials
