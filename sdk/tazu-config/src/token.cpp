#include "tazu_config/token.hpp"

#include "chain_region.hpp"
#include "log.hpp"

namespace tazu_config::profile::token {

tazu_credential_types::provider::future::ProvideToken ProfileFileTokenProvider::provide_token() const {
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

Builder Builder::configure(const provider_config::ProviderConfig& conf) && {
  provider_config_ = conf;
  return std::move(*this);
}
Builder Builder::profile_name(std::string name) && {
  profile_name_override_ = std::move(name);
  return std::move(*this);
}
Builder Builder::profile_files(provider_config::EnvConfigFiles files) && {
  profile_files_ = std::move(files);
  return std::move(*this);
}

ProfileFileTokenProvider Builder::build() && {
  tazu_vorlin_types::tracing::Span span(detail::Level::Debug, "tazu_config::profile::token", "build_profile_token_provider");
  const auto entered = span.enter();
  auto conf = std::move(provider_config_)
                  .value_or(provider_config::ProviderConfig())
                  .with_profile_config(std::move(profile_files_), std::move(profile_name_override_));
  auto sdk_config = conf.client_config();
  return ProfileFileTokenProvider(std::move(sdk_config), std::move(conf));
}

}  // namespace tazu_config::profile::token

namespace tazu_config::default_provider::token {

bool DefaultTokenChain::fmt_debug(debug_render::Formatter& f) const {
  return f.debug_struct("DefaultTokenChain").field("provider_chain", provider_chain_).finish();
}

Builder Builder::configure(provider_config::ProviderConfig conf) && {
  region_chain_builder_ = std::move(region_chain_builder_).configure(conf);
  provider_config_ = std::move(conf);
  return std::move(*this);
}

Builder& Builder::set_region(std::optional<meta::region::Region> region) & {
  region_override_.reset();
  if (region) region_override_ = std::make_unique<meta::region::Region>(std::move(*region));
  return *this;
}

boost::asio::awaitable<DefaultTokenChain> Builder::build() && {
  auto region = co_await detail::settle_region(std::move(region_override_), std::move(region_chain_builder_));
  const auto conf = std::move(provider_config_).value_or(provider_config::ProviderConfig()).with_region(std::move(region));
  auto provider = std::move(profile_token_builder_).configure(conf).build();
  co_return DefaultTokenChain(meta::token::TokenProviderChain::first_try("Profile", std::move(provider)));
}

}  // namespace tazu_config::default_provider::token
