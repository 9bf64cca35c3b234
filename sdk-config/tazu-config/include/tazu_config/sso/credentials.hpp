#pragma once

// Role credentials for a single-sign-on profile: the session's bearer token is traded at
// the single-sign-on portal for the credentials of one role in one account. With an
// sso-session the token comes from a single-sign-on token provider (served from memory and
// refreshed); without one it is read from the cache file named by the start URL and sent
// as it is. Every request makes one portal call; nothing is kept between requests.

#include <base_error/result.hpp>
#include <boost/asio/awaitable.hpp>
#include <memory>
#include <optional>
#include <string>

#include "tazu_config/provider_config.hpp"
#include "tazu_config/sso/token.hpp"
#include "tazu_credential_types/provider/credentials.hpp"
#include "tazu_types/region.hpp"
#include "tazu_types/sdk_config.hpp"

namespace tazu_config::sso::credentials {

using tazu_credential_types::Credentials;
using tazu_credential_types::CredentialsError;

struct SsoProviderConfig {
  std::string account_id;
  std::string role_name;
  std::string start_url;
  tazu_types::region::Region region = tazu_types::region::Region::from_static("");
  std::optional<std::string> session_name;

  friend bool debug_fmt(debug_render::Formatter& f, const SsoProviderConfig& c);
};

class SsoCredentialsProvider final
    : public tazu_credential_types::provider::credentials::ProvideCredentials {
 public:
  // No I/O.
  SsoCredentialsProvider(const provider_config::ProviderConfig& provider_config,
                         SsoProviderConfig sso_provider_config);

  // Deferred: one portal call per request.
  tazu_credential_types::provider::future::ProvideCredentials provide_credentials() const override;
  boost::asio::awaitable<base_error::Result<Credentials, CredentialsError>> credentials() const;
  bool fmt_debug(debug_render::Formatter& f) const override;

 private:
  struct Inner {
    tazu_types::os_shim_internal::Fs fs;
    tazu_types::os_shim_internal::Env env;
    SsoProviderConfig sso_provider_config;
    tazu_types::sdk_config::SdkConfig sdk_config;
    std::optional<token::SsoTokenProvider> token_provider;
    tazu_vorlin_async::time::SharedTimeSource time_source;
  };
  static boost::asio::awaitable<base_error::Result<Credentials, CredentialsError>>
  load_sso_credentials(std::shared_ptr<const Inner> inner);

  std::shared_ptr<const Inner> inner_;
};

// Milliseconds since the Unix epoch as a point in time: seconds rounded down, the
// remaining milliseconds as nanoseconds. Fails when the clock cannot hold the time.
base_error::Result<std::chrono::system_clock::time_point, CredentialsError> expiration_from_millis(
    std::int64_t millis);

}  // namespace tazu_config::sso::credentials
