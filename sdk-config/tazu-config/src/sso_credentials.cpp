#include <base_error/result.hpp>

#include "tazu_config/sso/credentials.hpp"
#include "tazu_sdk_sso/client.hpp"
#include "tazu_vorlin_runtime/client/identity/cache.hpp"
#include "tazu_vorlin_types/date_time.hpp"

namespace tazu_config::sso::credentials {

bool debug_fmt(debug_render::Formatter& f, const SsoProviderConfig& c) {
  return f.debug_struct("SsoProviderConfig")
      .field("account_id", c.account_id)
      .field("role_name", c.role_name)
      .field("start_url", c.start_url)
      .field("region", c.region)
      .field("session_name", c.session_name)
      .finish();
}

SsoCredentialsProvider::SsoCredentialsProvider(
    const provider_config::ProviderConfig& provider_config, SsoProviderConfig sso_provider_config) {
  auto inner = std::make_shared<Inner>(
      Inner{provider_config.fs(), provider_config.env(), std::move(sso_provider_config),
            provider_config.client_config(), std::nullopt, provider_config.time_source()});
  if (inner->sso_provider_config.session_name) {
    inner->token_provider.emplace(token::Builder()
                                      .sdk_config(inner->sdk_config)
                                      .start_url(inner->sso_provider_config.start_url)
                                      .session_name(*inner->sso_provider_config.session_name)
                                      .region(inner->sso_provider_config.region)
                                      .build_with(inner->env, inner->fs));
  }
  inner_ = std::move(inner);
}

base_error::Result<std::chrono::system_clock::time_point, CredentialsError> expiration_from_millis(
    std::int64_t millis) {
  // Floor division: a negative count keeps a millisecond part from 0 to 999.
  std::int64_t seconds = millis / 1000;
  std::int64_t rest = millis % 1000;
  if (rest < 0) {
    rest += 1000;
    seconds -= 1;
  }
  const auto when = tazu_vorlin_types::date_time::DateTime::from_secs_and_nanos(
      seconds, static_cast<std::uint32_t>(rest) * 1'000'000u);
  auto converted = when.to_system_time();
  if (!converted) {
    return std::unexpected(CredentialsError::unhandled(
        "expiration could not be converted into a system time: " + converted.error().to_string()));
  }
  return *converted;
}

boost::asio::awaitable<base_error::Result<Credentials, CredentialsError>>
SsoCredentialsProvider::load_sso_credentials(std::shared_ptr<const Inner> inner) {
  const SsoProviderConfig& sso = inner->sso_provider_config;
  std::string access_token;
  if (inner->token_provider) {
    auto resolving = inner->token_provider->resolve_token(inner->time_source);
    auto token = co_await std::move(resolving);
    if (!token)
      co_return std::unexpected(CredentialsError::provider_error(std::move(token.error())));
    access_token = token->access_token.str();
  } else {
    // The token is sent as read, whatever its expiry: the portal judges it.
    auto loading = cache::load_cached_token(inner->env, inner->fs, sso.start_url);
    auto token = co_await std::move(loading);
    if (!token)
      co_return std::unexpected(CredentialsError::provider_error(std::move(token.error())));
    access_token = token->access_token.str();
  }
  cache::SecretString bearer(std::move(access_token));

  auto conf =
      inner->sdk_config.to_builder()
          .region(sso.region)
          .identity_cache(tazu_vorlin_runtime::client::identity::cache::IdentityCache::no_cache())
          .build();
  auto client =
      tazu_sdk_sso::client::Client::from_conf(tazu_sdk_sso::config::from_sdk_config(conf).build());
  if (!client)
    co_return std::unexpected(CredentialsError::provider_error(std::move(client.error())));
  auto sending = client->get_role_credentials()
                     .role_name(sso.role_name)
                     .access_token(bearer.str())
                     .account_id(sso.account_id)
                     .send();
  auto answer = co_await std::move(sending);
  if (!answer)
    co_return std::unexpected(CredentialsError::provider_error(std::move(answer.error())));

  if (!answer->role_credentials)
    co_return std::unexpected(CredentialsError::unhandled("SSO did not return credentials"));
  const auto& role = *answer->role_credentials;
  if (!role.access_key_id)
    co_return std::unexpected(CredentialsError::unhandled("no access key id in response"));
  if (!role.secret_access_key)
    co_return std::unexpected(CredentialsError::unhandled("no secret key in response"));
  auto expiry = expiration_from_millis(role.expiration);
  if (!expiry) co_return std::unexpected(std::move(expiry.error()));

  tazu_credential_types::CredentialsBuilder builder;
  builder.access_key_id(*role.access_key_id)
      .secret_access_key(*role.secret_access_key)
      .set_session_token(role.session_token)
      .expiry(*expiry)
      .account_id(tazu_credential_types::attributes::AccountId(sso.account_id))
      .provider_name("SSO");
  co_return builder.build();
}

boost::asio::awaitable<base_error::Result<Credentials, CredentialsError>>
SsoCredentialsProvider::credentials() const {
  return load_sso_credentials(inner_);
}

tazu_credential_types::provider::future::ProvideCredentials
SsoCredentialsProvider::provide_credentials() const {
  return tazu_credential_types::provider::future::ProvideCredentials::later(credentials());
}

bool SsoCredentialsProvider::fmt_debug(debug_render::Formatter& f) const {
  const Inner& i = *inner_;
  return f.debug_struct("SsoCredentialsProvider")
      .field("fs", i.fs)
      .field("env", i.env)
      .field("sso_provider_config", i.sso_provider_config)
      .field("sdk_config", i.sdk_config)
      .field("token_provider", i.token_provider)
      .field("time_source", i.time_source)
      .finish();
}

}  // namespace tazu_config::sso::credentials
