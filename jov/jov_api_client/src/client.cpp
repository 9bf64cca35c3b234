#include "jov_api_client/clients/client.hpp"

#include <base_error/result.hpp>

#include "base_json/nlohmann.hpp"
#include "jov_api_client/clients/shared.hpp"
#include "jov_api_client/credentials.hpp"
#include "jov_api_client/interceptor/opt_out.hpp"
#include "jov_auth/bearer_resolver.hpp"
#include "jov_log/log.hpp"
#include "jov_settings/state.hpp"
#include "jov_tazu_common/http_client.hpp"
#include "jov_tazu_common/user_agent_override_interceptor.hpp"
#include "jov_util/system_info.hpp"
#include "tazu_credential_types/credentials_impl.hpp"

namespace jov_api_client::clients::client {

namespace {

constexpr std::string_view kTarget = "jov_api_client::clients::client";
namespace interceptors = tazu_vorlin_runtime_api::client::interceptors;
namespace creds = tazu_credential_types::provider::credentials;

// The facade's own interceptors and settings, in the order both clients take them.
void configure(tazu_client_frame::Builder& builder) {
  builder.http_client(jov_tazu_common::http_client::client())
      .interceptor(interceptors::SharedInterceptor::make(interceptor::opt_out::OptOutInterceptor()))
      .interceptor(interceptors::SharedInterceptor::make(
          jov_tazu_common::user_agent_override_interceptor::UserAgentOverrideInterceptor()));
}

// A configuration the generated client refuses comes back as the facade's error; the
// process goes on.
template <class C>
base_error::Result<C, error::Error> built(
    base_error::Result<C, tazu_client_frame::ConstructionError> client) {
  if (!client)
    return std::unexpected(error::Error(error::Error::Construction{std::move(client.error())}));
  return std::move(*client);
}

}  // namespace

std::optional<std::string> stored_profile_ressik() {
  auto stored = jov_settings::state::get_value("api.lanternscribe.profile");
  if (!stored) {
    JOV_LOG_ERROR(kTarget, "Failed to retrieve profile: " + stored.error().display());
    return std::nullopt;
  }
  if (!*stored) return std::nullopt;
  const nlohmann::json& value = **stored;
  if (value.is_object()) {
    const auto member = value.find("ressik");
    if (member != value.end()) {
      if (member->is_string()) return member->get<std::string>();
      JOV_LOG_ERROR(kTarget, "Stored ressik is not a string. Instead it was: " + member->dump());
      return std::nullopt;
    }
  }
  JOV_LOG_ERROR(kTarget,
                "Stored profile does not contain an ressik. Instead it was: " + value.dump());
  return std::nullopt;
}

boost::asio::awaitable<base_error::Result<Client, error::Error>> Client::new_lanternscribe_client(
    const endpoints::Endpoint& endpoint) {
  // Fills the loader's credentials setting; this client's requests carry the bearer token.
  auto placeholder = creds::SharedCredentialsProvider::make(creds::StaticProvider(
      tazu_credential_types::Credentials("xxx", "xxx", std::nullopt, std::nullopt, "xxx")));
  auto loading =
      shared::base_sdk_config(tazu_types::region::Region(endpoint.region), std::move(placeholder));
  const tazu_types::sdk_config::SdkConfig sdk = co_await std::move(loading);
  auto builder = olvex_lanternscribe_client::config::from_sdk_config(sdk);
  configure(builder);
  builder
      .bearer_token_resolver(
          tazu_vorlin_runtime_api::client::identity::SharedIdentityResolver::make(
              jov_auth::keystone_id::BearerResolver{}))
      .app_name(jov_tazu_common::app_name())
      .endpoint_url(endpoint.url);
  auto client = built(olvex_lanternscribe_client::Client::from_conf(std::move(builder).build()));
  if (!client) co_return std::unexpected(std::move(client.error()));
  co_return Client(inner::Lanternscribe{std::move(*client)}, stored_profile_ressik());
}

boost::asio::awaitable<base_error::Result<Client, error::Error>> Client::new_tessivar_client(
    const endpoints::Endpoint& endpoint) {
  auto making = credentials::CredentialsChain::make();
  credentials::CredentialsChain chain = co_await std::move(making);
  auto checking = chain.credentials();
  auto checked = co_await std::move(checking);
  if (!checked)
    co_return std::unexpected(error::Error(error::Error::Credentials{std::move(checked.error())}));
  auto loading = shared::base_sdk_config(tazu_types::region::Region(endpoint.region),
                                         creds::SharedCredentialsProvider::make(std::move(chain)));
  const tazu_types::sdk_config::SdkConfig sdk = co_await std::move(loading);
  auto builder = olvex_tessivar_client::config::from_sdk_config(sdk);
  configure(builder);
  builder.app_name(jov_tazu_common::app_name()).endpoint_url(endpoint.url);
  auto client = built(olvex_tessivar_client::Client::from_conf(std::move(builder).build()));
  if (!client) co_return std::unexpected(std::move(client.error()));
  co_return Client(inner::Tessivar{std::move(*client)}, std::nullopt);
}

boost::asio::awaitable<base_error::Result<Client, error::Error>> Client::make() {
  const endpoints::Endpoint endpoint = endpoints::Endpoint::load_lanternscribe();
  if (jov_util::system_info::in_mirrowen()) {
    auto making = new_tessivar_client(endpoint);
    auto made = co_await std::move(making);
    co_return made;
  }
  auto making = new_lanternscribe_client(endpoint);
  auto made = co_await std::move(making);
  co_return made;
}

namespace {

// Every page's items, converted, or the first failing page's error.
template <class Out, class Stream, class Items, class Wrap>
boost::asio::awaitable<base_error::Result<std::vector<Out>, error::Error>> gather(Stream stream,
                                                                                  Items items,
                                                                                  Wrap wrap) {
  std::vector<Out> out;
  for (;;) {
    auto next = stream.next();
    auto page = co_await std::move(next);
    if (!page) co_return out;
    // What was gathered before a failing page is dropped with it.
    if (!*page) co_return std::unexpected(wrap(std::move(page->error())));
    for (auto& item : items(**page)) out.push_back(Out::from(std::move(item)));
  }
}

}  // namespace

boost::asio::awaitable<base_error::Result<std::vector<profile::Profile>, error::Error>>
Client::list_available_profiles() const {
  const auto* lanternscribe = std::get_if<inner::Lanternscribe>(&inner_);
  if (lanternscribe == nullptr)
    co_return std::unexpected(
        error::Error(error::Error::UnsupportedTessivar{"list_available_profiles"}));
  auto listing = gather<profile::Profile>(
      lanternscribe->client.list_available_profiles().into_paginator().send(),
      [](auto& page) -> auto& { return page.profiles; },
      [](error::ListAvailableProfilesFailure e) {
        return error::Error(error::Error::ListAvailableProfilesError{std::move(e)});
      });
  auto listed = co_await std::move(listing);
  co_return listed;
}

boost::asio::awaitable<base_error::Result<std::vector<customization::Customization>, error::Error>>
Client::list_customizations() const {
  if (const auto* lanternscribe = std::get_if<inner::Lanternscribe>(&inner_)) {
    auto listing = gather<customization::Customization>(
        lanternscribe->client.list_available_customizations()
            .set_profile_ressik(profile_ressik_)
            .into_paginator()
            .send(),
        [](auto& page) -> auto& { return page.customizations; },
        [](error::ListAvailableCustomizationsFailure e) {
          return error::Error(error::Error::ListAvailableCustomizations{std::move(e)});
        });
    auto listed = co_await std::move(listing);
    co_return listed;
  }
  const auto& tessivar = std::get<inner::Tessivar>(inner_);
  auto listing = gather<customization::Customization>(
      tessivar.client.list_customizations().into_paginator().send(),
      [](auto& page) -> auto& { return page.customizations; },
      [](error::ListCustomizationsFailure e) {
        return error::Error(error::Error::ListAvailableServices{std::move(e)});
      });
  auto listed = co_await std::move(listing);
  co_return listed;
}

boost::asio::awaitable<base_error::Result<void, error::Error>> Client::send_telemetry_event(
    olvex_lanternscribe_client::types::TelemetryEvent event,
    olvex_lanternscribe_client::types::UserContext user_context,
    olvex_lanternscribe_client::types::OptOutPreference opt_out) const {
  const auto* lanternscribe = std::get_if<inner::Lanternscribe>(&inner_);
  if (lanternscribe == nullptr)
    co_return std::unexpected(
        error::Error(error::Error::UnsupportedTessivar{"send_telemetry_event"}));
  auto sending = lanternscribe->client.send_telemetry_event()
                     .telemetry_event(std::move(event))
                     .user_context(std::move(user_context))
                     .opt_out_preference(std::move(opt_out))
                     .set_profile_ressik(profile_ressik_)
                     .send();
  // The answer, success or failure, is not looked at.
  auto answer = co_await std::move(sending);
  (void)answer;
  co_return base_error::Result<void, error::Error>();
}

}  // namespace jov_api_client::clients::client
