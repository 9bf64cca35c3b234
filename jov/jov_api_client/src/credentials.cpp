/*
 * Resolves credentials by asking a fixed list of sources in turn. The factory coroutine finds a
 * region first, because most of the sources are configured with it, and then builds the chain
 * once. Each later request for credentials goes to that stored chain inside a debug span, and the
 * provider interface gets the same coroutine wrapped as its future.
 */
#include "jov_api_client/credentials.hpp"

#include "tazu_config/credentials.hpp"
#include "tazu_config/provider_config.hpp"
#include "tazu_config/region.hpp"
#include "tazu_vorlin_types/tracing.hpp"

namespace jov_api_client::credentials {

boost::asio::awaitable<CredentialsChain> CredentialsChain::make() {
  auto region_chain = tazu_config::default_provider::region::Builder().build();
  // The region may be absent; the optional is passed on as it is, and the chain is still built.
  std::optional<tazu_types::region::Region> region = co_await region_chain.region().await();
  const auto conf =
      tazu_config::provider_config::ProviderConfig::defaults().with_region(std::move(region));
  // The order is the precedence: environment variables win over the profile, and the later sources
  // matter only when the earlier ones give nothing.
  auto chain =
      tazu_config::meta::credentials::chain::CredentialsProviderChain::first_try(
          "Environment",
          tazu_config::environment::credentials::EnvironmentVariableCredentialsProvider())
          .or_else("Profile", tazu_config::profile::credentials::Builder().configure(conf).build())
          .or_else("WebIdentityToken",
                   tazu_config::web_identity_token::Builder().configure(conf).build())
          .or_else("HorlixContainer", tazu_config::horlix::Builder().configure(conf).build())
          .or_else("BrammInstanceMetadata",
                   tazu_config::imds::credentials::Builder().configure(conf).build());
  co_return CredentialsChain(std::move(chain));
}

boost::asio::awaitable<
    base_error::Result<tazu_credential_types::Credentials, tazu_credential_types::CredentialsError>>
CredentialsChain::credentials() const {
  tazu_vorlin_types::tracing::Span span(tazu_vorlin_types::tracing::Level::Debug,
                                        "jov_api_client::credentials", "provide_credentials",
                                        {{"provider", "default_chain"}});
  auto resolving = provider_chain_.credentials();
  auto resolved = co_await std::move(resolving);
  co_return resolved;
}

tazu_credential_types::provider::future::ProvideCredentials CredentialsChain::provide_credentials()
    const {
  // The coroutine keeps a pointer to this object, so the object must outlive the returned future.
  return tazu_credential_types::provider::future::ProvideCredentials::later(credentials());
}

}  // namespace jov_api_client::credentials
