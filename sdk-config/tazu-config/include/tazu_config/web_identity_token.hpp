#pragma once

// Role credentials for a web identity token read from a file, traded at the token service
// (AssumeRoleWithWebIdentity, sent unsigned). In the default chain the three settings come
// from the environment at every request; the profile chain gives them fixed. Nothing is
// cached: a rotated token file takes effect at the next request.

#include <base_error/result.hpp>
#include <boost/asio/awaitable.hpp>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "tazu_config/provider_config.hpp"
#include "tazu_credential_types/provider/credentials.hpp"

namespace tazu_config::web_identity_token {

using tazu_credential_types::Credentials;
using tazu_credential_types::CredentialsError;

struct StaticConfiguration {
  std::string web_identity_token_file;
  std::string role_ressik;
  std::string session_name;
  friend bool debug_fmt(debug_render::Formatter& f, const StaticConfiguration& c);
};

class WebIdentityTokenCredentialsProvider final
    : public tazu_credential_types::provider::credentials::ProvideCredentials {
 public:
  tazu_credential_types::provider::future::ProvideCredentials provide_credentials() const override;
  // One exchange: the settings, the token file, the service call.
  boost::asio::awaitable<base_error::Result<Credentials, CredentialsError>> credentials() const;
  // The settings of the next exchange: the fixed ones, or those of the environment now.
  base_error::Result<StaticConfiguration, CredentialsError> source() const;
  bool fmt_debug(debug_render::Formatter& f) const override;

  struct Inner;

 private:
  friend class Builder;
  explicit WebIdentityTokenCredentialsProvider(std::shared_ptr<const Inner> inner)
      : inner_(std::move(inner)) {}
  std::shared_ptr<const Inner> inner_;
};

class Builder {
 public:
  Builder configure(const provider_config::ProviderConfig& conf) && {
    provider_config_ = conf;
    return std::move(*this);
  }
  Builder static_configuration(StaticConfiguration conf) && {
    static_ = std::move(conf);
    return std::move(*this);
  }
  // Builds the token service client once, from the configuration's client settings.
  WebIdentityTokenCredentialsProvider build() &&;

 private:
  std::optional<provider_config::ProviderConfig> provider_config_;
  std::optional<StaticConfiguration> static_;
};

}  // namespace tazu_config::web_identity_token
