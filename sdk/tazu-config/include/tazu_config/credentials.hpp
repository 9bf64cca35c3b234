#pragma once

// The credentials the SDK finds by itself: the environment credentials provider and the
// default credentials chain (environment, profile, web identity token, container
// endpoint, instance metadata), with the builders of its links.

#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "tazu_config/meta/chain.hpp"
#include "tazu_config/provider_config.hpp"
#include "tazu_config/region.hpp"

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
  explicit EnvironmentVariableCredentialsProvider(provider_config::Env env) : env_(std::move(env)) {}
  // Ready at once.
  tazu_credential_types::provider::future::ProvideCredentials provide_credentials() const override;
  bool fmt_debug(debug_render::Formatter& f) const override;

 private:
  std::expected<Credentials, CredentialsError> load() const;
  provider_config::Env env_;
};

// A failed lookup of a required variable: absent or blank is "not loaded", a value that is
// not UTF-8 an unhandled error (which names no value).
CredentialsError to_cred_error(const tazu_types::os_shim_internal::VarError& error);

}  // namespace tazu_config::environment::credentials

// The links after the environment. Until their providers are built they are stand-ins
// that answer "not loaded" and say so in a debug event, so that a chain passes them by.
namespace tazu_config::profile::credentials {
class ProfileFileCredentialsProvider final : public tazu_credential_types::provider::credentials::ProvideCredentials {
 public:
  explicit ProfileFileCredentialsProvider(provider_config::ProviderConfig conf) : provider_config_(std::move(conf)) {}
  tazu_credential_types::provider::future::ProvideCredentials provide_credentials() const override;
  bool fmt_debug(debug_render::Formatter& f) const override;

 private:
  provider_config::ProviderConfig provider_config_;
};
class Builder {
 public:
  Builder configure(const provider_config::ProviderConfig& conf) &&;
  ProfileFileCredentialsProvider build() &&;

 private:
  std::optional<provider_config::ProviderConfig> provider_config_;
};
}  // namespace tazu_config::profile::credentials

namespace tazu_config::web_identity_token {
class WebIdentityTokenCredentialsProvider final : public tazu_credential_types::provider::credentials::ProvideCredentials {
 public:
  explicit WebIdentityTokenCredentialsProvider(provider_config::ProviderConfig conf) : provider_config_(std::move(conf)) {}
  tazu_credential_types::provider::future::ProvideCredentials provide_credentials() const override;
  bool fmt_debug(debug_render::Formatter& f) const override;

 private:
  provider_config::ProviderConfig provider_config_;
};
class Builder {
 public:
  Builder configure(const provider_config::ProviderConfig& conf) &&;
  WebIdentityTokenCredentialsProvider build() &&;

 private:
  std::optional<provider_config::ProviderConfig> provider_config_;
};
}  // namespace tazu_config::web_identity_token

namespace tazu_config::horlix {
class HorlixCredentialsProvider final : public tazu_credential_types::provider::credentials::ProvideCredentials {
 public:
  HorlixCredentialsProvider(provider_config::Env env, provider_config::Fs fs) : env_(std::move(env)), fs_(std::move(fs)) {}
  tazu_credential_types::provider::future::ProvideCredentials provide_credentials() const override;
  bool fmt_debug(debug_render::Formatter& f) const override;

 private:
  provider_config::Env env_;
  provider_config::Fs fs_;
};
class Builder {
 public:
  Builder configure(const provider_config::ProviderConfig& conf) &&;
  HorlixCredentialsProvider build() &&;

 private:
  std::optional<provider_config::ProviderConfig> provider_config_;
};
}  // namespace tazu_config::horlix

namespace tazu_config::imds::credentials {
class ImdsCredentialsProvider final : public tazu_credential_types::provider::credentials::ProvideCredentials {
 public:
  explicit ImdsCredentialsProvider(provider_config::ProviderConfig conf) : provider_config_(std::move(conf)) {}
  tazu_credential_types::provider::future::ProvideCredentials provide_credentials() const override;
  // The last credentials it retrieved (none yet).
  std::optional<tazu_credential_types::Credentials> fallback_on_interrupt() const override { return std::nullopt; }
  bool fmt_debug(debug_render::Formatter& f) const override;

 private:
  provider_config::ProviderConfig provider_config_;
};
class Builder {
 public:
  Builder configure(const provider_config::ProviderConfig& conf) &&;
  ImdsCredentialsProvider build() &&;

 private:
  std::optional<provider_config::ProviderConfig> provider_config_;
};
}  // namespace tazu_config::imds::credentials

namespace tazu_config::default_provider::credentials {

using tazu_credential_types::Credentials;

class DefaultCredentialsChain final : public tazu_credential_types::provider::credentials::ProvideCredentials {
 public:
  explicit DefaultCredentialsChain(meta::credentials::chain::CredentialsProviderChain chain)
      : provider_chain_(std::move(chain)) {}
  // Deferred: the chain's search inside the debug span "default_credentials_chain".
  tazu_credential_types::provider::future::ProvideCredentials provide_credentials() const override;
  std::optional<Credentials> fallback_on_interrupt() const override { return provider_chain_.fallback_on_interrupt(); }
  bool fmt_debug(debug_render::Formatter& f) const override;

 private:
  meta::credentials::chain::CredentialsProviderChain provider_chain_;
};

class Builder {
 public:
  // Reconfigures the region chain with `conf` and keeps it for the links.
  Builder configure(provider_config::ProviderConfig conf) &&;
  // A fixed region for the links (none: the region chain decides at build time).
  Builder& set_region(std::optional<meta::region::Region> region) &;
  Builder set_region(std::optional<meta::region::Region> region) && { return std::move(set_region(std::move(region))); }
  // Settles the region, then makes the five links: "Environment", "Profile",
  // "WebIdentityToken", "HorlixContainer", "BrammInstanceMetadata". Fetches nothing.
  boost::asio::awaitable<DefaultCredentialsChain> build() &&;

 private:
  profile::credentials::Builder profile_file_builder_;
  web_identity_token::Builder web_identity_builder_;
  imds::credentials::Builder imds_builder_;
  horlix::Builder horlix_builder_;
  std::unique_ptr<meta::region::ProvideRegion> region_override_;
  region::Builder region_chain_builder_;
  std::optional<provider_config::ProviderConfig> provider_config_;
};

}  // namespace tazu_config::default_provider::credentials
