#include <base_error/result.hpp>

#include "log.hpp"
#include "tazu_config/credential_process.hpp"
#include "tazu_config/credentials.hpp"
#include "tazu_config/profile/credentials.hpp"
#include "tazu_config/sso/credentials.hpp"
#include "tazu_config/valtern.hpp"
#include "tazu_sdk_valtern/client.hpp"
#include "tazu_vorlin_async/future/instrument.hpp"

namespace tazu_config::profile::credentials {

namespace {

constexpr const char* kTarget = "tazu_config::profile::credentials";
constexpr const char* kExecTarget = "tazu_config::profile::credentials::exec";
using detail::Level;

}  // namespace

// ---------------------------------------------------------------------------------------
// The hop

namespace exec {

boost::asio::awaitable<base_error::Result<Credentials, CredentialsError>>
AssumeRoleProvider::credentials(Credentials input_credentials,
                                tazu_types::sdk_config::SdkConfig sdk_config) const {
  using tazu_credential_types::provider::credentials::SharedCredentialsProvider;
  using tazu_credential_types::provider::credentials::StaticProvider;
  auto conf = sdk_config.to_builder()
                  .credentials_provider(
                      SharedCredentialsProvider::make(StaticProvider(std::move(input_credentials))))
                  .build();
  auto client = tazu_sdk_valtern::client::Client::from_conf(
      tazu_sdk_valtern::config::from_sdk_config(conf).build());
  if (!client)
    co_return std::unexpected(CredentialsError::provider_error(std::move(client.error())));
  std::string session_name = session_name_ ? *session_name_
                                           : valtern::util::default_session_name(
                                                 "assume-role-from-profile", time_source_.now());
  auto sending = client->assume_role()
                     .role_ressik(role_ressik_)
                     .set_external_id(external_id_)
                     .role_session_name(std::move(session_name))
                     .send();
  auto answer = co_await std::move(sending);
  if (!answer)
    co_return std::unexpected(CredentialsError::provider_error(std::move(answer.error())));
  co_return valtern::util::into_credentials(answer->credentials, answer->assumed_role_user,
                                            "AssumeRoleProvider");
}

bool debug_fmt(debug_render::Formatter& f, const AssumeRoleProvider& p) {
  return f.debug_struct("AssumeRoleProvider")
      .field("role_ressik", p.role_ressik_)
      .field("external_id", p.external_id_)
      .field("session_name", p.session_name_)
      .field("time_source", p.time_source_)
      .finish();
}

std::string lower_cow(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

namespace named {

NamedProviderFactory::NamedProviderFactory(const std::map<std::string, SharedProvider>& providers) {
  // Entries are inserted in name order; of two names that lower-case alike the later wins.
  for (const auto& [name, provider] : providers)
    providers_.insert_or_assign(lower_cow(name), provider);
}

SharedProvider NamedProviderFactory::provider(std::string_view name) const {
  auto found = providers_.find(lower_cow(name));
  return found == providers_.end() ? nullptr : found->second;
}

namespace {
struct ProviderMap {
  const std::map<std::string, SharedProvider, std::less<>>& providers;
  friend bool debug_fmt(debug_render::Formatter& f, const ProviderMap& m) {
    auto map = f.debug_map();
    for (const auto& [name, provider] : m.providers) map.entry(name, *provider);
    return map.finish();
  }
};
}  // namespace

bool debug_fmt(debug_render::Formatter& f, const NamedProviderFactory& n) {
  return f.debug_struct("NamedProviderFactory")
      .field("providers", ProviderMap{n.providers_})
      .finish();
}

}  // namespace named

base_error::Result<ProviderChain, ProfileFileError> ProviderChain::from_repr(
    const provider_config::ProviderConfig& provider_config, const repr::ProfileChain& repr,
    const named::NamedProviderFactory& factory) {
  struct Visit {
    const provider_config::ProviderConfig& conf;
    const named::NamedProviderFactory& factory;
    base_error::Result<named::SharedProvider, ProfileFileError> operator()(
        const repr::NamedSource& n) const {
      if (auto provider = factory.provider(n.name)) return provider;
      return std::unexpected(ProfileFileError::unknown_provider(n.name));
    }
    base_error::Result<named::SharedProvider, ProfileFileError> operator()(
        const repr::AccessKey& k) const {
      return std::make_shared<const tazu_credential_types::provider::credentials::StaticProvider>(
          k.credentials);
    }
    base_error::Result<named::SharedProvider, ProfileFileError> operator()(
        const repr::WebIdentityTokenRole& w) const {
      // Without a session name in the profile, one is made now and kept for the chain's life.
      std::string session_name = w.session_name
                                     ? *w.session_name
                                     : valtern::util::default_session_name(
                                           "web-identity-token-profile", conf.time_source().now());
      return std::make_shared<const web_identity_token::WebIdentityTokenCredentialsProvider>(
          web_identity_token::Builder()
              .static_configuration(
                  {w.web_identity_token_file, w.role_ressik, std::move(session_name)})
              .configure(conf)
              .build());
    }
    base_error::Result<named::SharedProvider, ProfileFileError> operator()(
        const repr::Sso& s) const {
      if (!s.sso_account_id || !s.sso_role_name)
        return std::unexpected(ProfileFileError::token_provider_config());
      return std::make_shared<const sso::credentials::SsoCredentialsProvider>(
          conf, sso::credentials::SsoProviderConfig{
                    *s.sso_account_id, *s.sso_role_name, s.sso_start_url,
                    tazu_types::region::Region(s.sso_region), s.sso_session_name});
    }
    base_error::Result<named::SharedProvider, ProfileFileError> operator()(
        const repr::CredentialProcess& c) const {
      auto builder = credential_process::Builder().command(c.command_with_sensitive_args);
      if (c.account_id)
        builder = std::move(builder).account_id(credential_process::AccountId(*c.account_id));
      return std::make_shared<const credential_process::CredentialProcessProvider>(
          std::move(builder).build());
    }
  };
  auto base = std::visit(Visit{provider_config, factory}, repr.base);
  if (!base) return std::unexpected(std::move(base.error()));
  const std::string base_text = debug_render::to_debug(repr.base);
  detail::log(Level::Debug, kExecTarget, "first credentials will be loaded from " + base_text,
              {{"base", base_text}});
  ProviderChain chain{std::move(*base), {}};
  for (const auto& role : repr.chain) {
    detail::log(Level::Debug, kExecTarget, "which will be used to assume a role",
                {{"role_ressik", debug_render::to_debug(role)}});
    chain.chain.emplace_back(role.role_ressik, role.external_id, role.session_name,
                             provider_config.time_source());
  }
  return chain;
}

bool debug_fmt(debug_render::Formatter& f, const ProviderChain& c) {
  return f.debug_struct("ProviderChain").field("base", *c.base).field("chain", c.chain).finish();
}

}  // namespace exec

// ---------------------------------------------------------------------------------------
// The provider

bool debug_fmt(debug_render::Formatter& f, const Config& c) {
  return f.debug_struct("Config")
      .field("factory", c.factory)
      .field("provider_config", c.provider_config)
      .finish();
}

bool debug_fmt(debug_render::Formatter& f, const ChainProvider& c) {
  auto s = f.debug_struct("ChainProvider");
  s.field("config", *c.config);
  if (c.chain) {
    s.field("chain", debug_render::Verbatim{"Some(" + debug_render::to_debug(*c.chain) + ")"});
  } else {
    s.field("chain", debug_render::Verbatim{"None"});
  }
  return s.finish();
}

boost::asio::awaitable<base_error::Result<Credentials, CredentialsError>>
ChainProvider::provide_credentials() const {
  if (!chain)
    co_return std::unexpected(CredentialsError::not_loaded(tazu_vorlin_types::error::BoxError()));
  auto chain_held = chain;
  auto config_held = config;

  auto base_request = chain_held->base->provide_credentials().await();
  auto loading = tazu_vorlin_async::future::instrument(
      std::move(base_request),
      tazu_vorlin_types::tracing::Span(Level::Debug, kTarget, "load_base_credentials"));
  auto base = co_await std::move(loading);
  if (!base) {
    detail::warn(kTarget, "failed to load base credentials",
                 {{"error", detail::error_context(base.error())}});
    co_return std::unexpected(CredentialsError::provider_error(std::move(base.error())));
  }
  detail::log(Level::Info, kTarget, "loaded base credentials",
              {{"creds", debug_render::to_debug(*base)}});
  Credentials in_hand = std::move(*base);

  const auto client_config = config_held->provider_config.client_config();
  for (const auto& hop : chain_held->chain) {
    const std::string hop_text = debug_render::to_debug(hop);
    auto assuming = hop.credentials(in_hand, client_config);
    auto instrumented = tazu_vorlin_async::future::instrument(
        std::move(assuming),
        tazu_vorlin_types::tracing::Span(Level::Debug, kTarget, "load_assume_role",
                                         {{"provider", hop_text}}));
    auto next = co_await std::move(instrumented);
    if (!next) {
      detail::warn(kTarget, "failed to load assume role credentials", {{"provider", hop_text}});
      co_return std::unexpected(CredentialsError::provider_error(std::move(next.error())));
    }
    detail::log(Level::Info, kTarget, "loaded assume role credentials",
                {{"creds", debug_render::to_debug(*next)}});
    in_hand = std::move(*next);
  }
  co_return in_hand;
}

boost::asio::awaitable<base_error::Result<exec::ProviderChain, ProfileFileError>>
build_provider_chain(std::shared_ptr<const Config> config) {
  auto loading = config->provider_config.try_profile();
  auto sections = co_await std::move(loading);
  if (!sections) co_return std::unexpected(ProfileFileError::invalid_profile(*sections.error()));
  auto repr = repr::resolve_chain(**sections);
  if (!repr) co_return std::unexpected(std::move(repr.error()));
  detail::log(Level::Info, kTarget, "constructed abstract provider from config file",
              {{"chain", debug_render::to_debug(*repr)}});
  co_return exec::ProviderChain::from_repr(config->provider_config, *repr, config->factory);
}

namespace {

boost::asio::awaitable<base_error::Result<ChainProvider, CredentialsError>> initialize(
    std::shared_ptr<const Config> config) {
  auto building = build_provider_chain(config);
  auto built = co_await std::move(building);
  if (built)
    co_return ChainProvider{config, std::make_shared<const exec::ProviderChain>(std::move(*built))};
  using Kind = ProfileFileError::Kind;
  if (built.error().kind() == Kind::NoProfilesDefined ||
      built.error().kind() == Kind::ProfileDidNotContainCredentials) {
    co_return ChainProvider{config, nullptr};
  }
  co_return std::unexpected(CredentialsError::invalid_configuration(
      "ProfileFile provider could not be built: " + built.error().to_string()));
}

boost::asio::awaitable<base_error::Result<Credentials, CredentialsError>> load(
    std::shared_ptr<const Config> config,
    cell::ErrorTakingOnceCell<ChainProvider, CredentialsError> cell) {
  auto reading =
      cell.get_or_init([config] { return initialize(config); },
                       CredentialsError::unhandled(
                           "profile file credentials provider initialization error already taken"));
  auto provider = co_await std::move(reading);
  if (!provider) co_return std::unexpected(std::move(provider.error()));
  auto running = (*provider)->provide_credentials();
  auto result = co_await std::move(running);
  co_return result;
}

}  // namespace

boost::asio::awaitable<base_error::Result<Credentials, CredentialsError>>
ProfileFileCredentialsProvider::load_credentials() const {
  return load(config_, inner_provider_);
}

tazu_credential_types::provider::future::ProvideCredentials
ProfileFileCredentialsProvider::provide_credentials() const {
  return tazu_credential_types::provider::future::ProvideCredentials::later(load_credentials());
}

bool ProfileFileCredentialsProvider::fmt_debug(debug_render::Formatter& f) const {
  return f.debug_struct("ProfileFileCredentialsProvider")
      .field("config", *config_)
      .field("inner_provider", inner_provider_)
      .finish();
}

Builder Builder::with_named_provider(std::string name, exec::named::SharedProvider provider) && {
  named_providers_.insert_or_assign(std::move(name), std::move(provider));
  return std::move(*this);
}

ProfileFileCredentialsProvider Builder::build() && {
  tazu_vorlin_types::tracing::Span span(Level::Debug, kTarget,
                                        "build_profile_file_credentials_provider");
  const auto entered = span.enter();
  auto named_providers = std::move(named_providers_);
  auto conf = std::move(*this).selected();
  if (!named_providers.contains("Environment")) {
    named_providers.emplace(
        "Environment",
        std::make_shared<const environment::credentials::EnvironmentVariableCredentialsProvider>(
            conf.env()));
  }
  if (!named_providers.contains("BrammInstanceMetadata")) {
    named_providers.emplace("BrammInstanceMetadata",
                            std::make_shared<const imds::credentials::ImdsCredentialsProvider>(
                                imds::credentials::Builder().configure(conf).build()));
  }
  if (!named_providers.contains("HorlixContainer")) {
    named_providers.emplace("HorlixContainer",
                            std::make_shared<const horlix::HorlixCredentialsProvider>(
                                horlix::Builder().configure(conf).build()));
  }
  auto config = std::make_shared<const Config>(
      Config{exec::named::NamedProviderFactory(named_providers), std::move(conf)});
  return ProfileFileCredentialsProvider(std::move(config));
}

}  // namespace tazu_config::profile::credentials
