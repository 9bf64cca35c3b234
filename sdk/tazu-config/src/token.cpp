/*
 * Builds the default token chain and its one link. The chain builder settles a configuration,
 * passes it to the profile builder and wraps the provider that comes back under the name
 * "Profile". Asking that provider for a token reads no file and gives a deferred "not loaded"
 * error.
 */
#include "tazu_config/token.hpp"

#include "log.hpp"

namespace tazu_config::profile::token {

tazu_credential_types::provider::future::ProvideToken ProfileFileTokenProvider::provide_token() const {
  // The lambda must capture nothing: the coroutine can run after this function has returned and
  // the closure is gone, so a captured value would dangle.
  auto load = []() -> boost::asio::awaitable<
                       std::expected<tazu_vorlin_runtime_api::client::identity::http::Token, tazu_credential_types::TokenError>> {
    detail::log(detail::Level::Debug, "tazu_config::profile::token",
                "profile-file token provider is a stand-in until the single-sign-on token provider exists: not loaded");
    co_return std::unexpected(tazu_credential_types::TokenError::not_loaded("profile-file token provider is not available"));
  };
  return tazu_credential_types::provider::future::ProvideToken::later(load());
}

bool ProfileFileTokenProvider::fmt_debug(debug_render::Formatter& f) const {
  return f.debug_struct("ProfileFileTokenProvider")
      .field("sdk_config", sdk_config_)
      .field("provider_config", provider_config_)
      .field("inner_provider", debug_render::Verbatim{"OnceCell { value: None }"})
      .finish();
}

ProfileFileTokenProvider Builder::build() && {
  tazu_vorlin_types::tracing::Span span(detail::Level::Debug, "tazu_config::profile::token", "build_profile_token_provider");
  const auto entered = span.enter();
  auto conf = std::move(*this).selected();
  // Needs its own statement, since conf is moved from below and call arguments have no fixed
  // evaluation order.
  auto sdk_config = conf.client_config();
  return ProfileFileTokenProvider(std::move(sdk_config), std::move(conf));
}

}  // namespace tazu_config::profile::token

namespace tazu_config::default_provider::token {

bool DefaultTokenChain::fmt_debug(debug_render::Formatter& f) const {
  return f.debug_struct("DefaultTokenChain").field("provider_chain", provider_chain_).finish();
}

// The coroutine refers to the builder and does not copy it, so the builder must outlive the
// awaitable.
boost::asio::awaitable<DefaultTokenChain> Builder::build() && {
  const auto conf = co_await std::move(*this).settle();
  auto provider = std::move(profile_token_builder_).configure(conf).build();
  co_return DefaultTokenChain(meta::token::TokenProviderChain::first_try("Profile", std::move(provider)));
}

}  // namespace tazu_config::default_provider::token
