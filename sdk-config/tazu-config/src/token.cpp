#include "tazu_config/token.hpp"

#include <base_error/result.hpp>

#include "log.hpp"
#include "tazu_config/profile/credentials.hpp"

namespace tazu_config::profile::token {

namespace {

constexpr const char* kTarget = "tazu_config::profile::token";
using tazu_credential_types::TokenError;
using Token = tazu_vorlin_runtime_api::client::identity::http::Token;
using Cell = cell::ErrorTakingOnceCell<sso::token::SsoTokenProvider, TokenError>;

boost::asio::awaitable<base_error::Result<sso::token::SsoTokenProvider, TokenError>> initialize(
    tazu_types::sdk_config::SdkConfig sdk_config, provider_config::ProviderConfig provider_config) {
  auto loading = provider_config.try_profile();
  auto sections = co_await std::move(loading);
  if (!sections) co_return std::unexpected(TokenError::invalid_configuration(*sections.error()));
  co_return create_token_provider(sdk_config, provider_config, **sections);
}

boost::asio::awaitable<base_error::Result<Token, TokenError>> load(
    tazu_types::sdk_config::SdkConfig sdk_config, provider_config::ProviderConfig provider_config,
    Cell cell) {
  auto reading = cell.get_or_init(
      [sdk_config = std::move(sdk_config), provider_config = std::move(provider_config)] {
        return initialize(sdk_config, provider_config);
      },
      TokenError::unhandled("profile file token provider initialization error already taken"));
  auto provider = co_await std::move(reading);
  if (!provider) co_return std::unexpected(std::move(provider.error()));
  auto asking = (*provider)->provide_token().await();
  auto token = co_await std::move(asking);
  co_return token;
}

}  // namespace

base_error::Result<sso::token::SsoTokenProvider, TokenError> create_token_provider(
    const tazu_types::sdk_config::SdkConfig& sdk_config,
    const provider_config::ProviderConfig& provider_config,
    const tazu_runtime::env_config::section::EnvConfigSections& sections) {
  auto chain = credentials::repr::resolve_chain(sections);
  if (!chain) return std::unexpected(TokenError::invalid_configuration(std::move(chain.error())));
  // Only the base counts: role hops do not change whose token it is.
  const auto* sso = std::get_if<credentials::repr::Sso>(&chain->base);
  if (!sso || !sso->sso_session_name)
    return std::unexpected(TokenError::not_loaded("no sso-session configured in profile file"));
  return sso::token::Builder()
      .sdk_config(sdk_config)
      .session_name(*sso->sso_session_name)
      .start_url(sso->sso_start_url)
      .region(tazu_types::region::Region(sso->sso_region))
      .build_with(provider_config.env(), provider_config.fs());
}

boost::asio::awaitable<base_error::Result<Token, TokenError>> ProfileFileTokenProvider::load_token()
    const {
  return load(sdk_config_, provider_config_, inner_provider_);
}

tazu_credential_types::provider::future::ProvideToken ProfileFileTokenProvider::provide_token()
    const {
  return tazu_credential_types::provider::future::ProvideToken::later(load_token());
}

bool ProfileFileTokenProvider::fmt_debug(debug_render::Formatter& f) const {
  return f.debug_struct("ProfileFileTokenProvider")
      .field("sdk_config", sdk_config_)
      .field("provider_config", provider_config_)
      .field("inner_provider", inner_provider_)
      .finish();
}

ProfileFileTokenProvider Builder::build() && {
  tazu_vorlin_types::tracing::Span span(detail::Level::Debug, kTarget,
                                        "build_profile_token_provider");
  const auto entered = span.enter();
  auto conf = std::move(*this).selected();
  auto sdk_config = conf.client_config();
  return ProfileFileTokenProvider(std::move(sdk_config), std::move(conf));
}

}  // namespace tazu_config::profile::token

namespace tazu_config::default_provider::token {

bool DefaultTokenChain::fmt_debug(debug_render::Formatter& f) const {
  return f.debug_struct("DefaultTokenChain").field("provider_chain", provider_chain_).finish();
}

boost::asio::awaitable<DefaultTokenChain> Builder::build() && {
  const auto conf = co_await std::move(*this).settle();
  auto provider = std::move(profile_token_builder_).configure(conf).build();
  co_return DefaultTokenChain(
      meta::token::TokenProviderChain::first_try("Profile", std::move(provider)));
}

}  // namespace tazu_config::default_provider::token
