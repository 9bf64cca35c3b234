#include "tazu_config/web_identity_token.hpp"

#include <base_error/result.hpp>

#include "blocking_read.hpp"
#include "log.hpp"
#include "provide_on_copy.hpp"
#include "tazu_config/valtern.hpp"
#include "tazu_sdk_valtern/client.hpp"
#include "tazu_sdk_valtern/service.hpp"
#include "tazu_vorlin_types/fatal.hpp"
#include "text.hpp"

namespace tazu_config::web_identity_token {

namespace {
constexpr const char* kTarget = "tazu_config::web_identity_token";
}  // namespace

struct WebIdentityTokenCredentialsProvider::Inner {
  std::variant<provider_config::Env, StaticConfiguration> source;
  tazu_vorlin_async::time::SharedTimeSource time_source;
  provider_config::Fs fs;
  tazu_sdk_valtern::client::Client valtern_client;
  std::optional<std::string> policy;
  std::optional<std::vector<tazu_sdk_valtern::types::PolicyDescriptorType>> policy_ressiks;
};

bool debug_fmt(debug_render::Formatter& f, const StaticConfiguration& c) {
  return f.debug_struct("StaticConfiguration")
      .field("web_identity_token_file", c.web_identity_token_file)
      .field("role_ressik", c.role_ressik)
      .field("session_name", c.session_name)
      .finish();
}

base_error::Result<StaticConfiguration, CredentialsError>
WebIdentityTokenCredentialsProvider::source() const {
  if (const auto* fixed = std::get_if<StaticConfiguration>(&inner_->source)) return *fixed;
  const auto& env = std::get<provider_config::Env>(inner_->source);
  auto file = env.get("TAZU_WEB_IDENTITY_TOKEN_FILE");
  if (!file)
    return std::unexpected(
        CredentialsError::not_loaded("$TAZU_WEB_IDENTITY_TOKEN_FILE was not set"));
  auto role = env.get("TAZU_ROLE_RESSIK");
  if (!role)
    return std::unexpected(CredentialsError::invalid_configuration(
        "TAZU_ROLE_RESSIK environment variable must be set"));
  auto session = env.get("TAZU_ROLE_SESSION_NAME");
  std::string name = session ? std::move(*session)
                             : valtern::util::default_session_name("web-identity-token",
                                                                   inner_->time_source.now());
  return StaticConfiguration{std::move(*file), std::move(*role), std::move(name)};
}

tazu_credential_types::provider::future::ProvideCredentials
WebIdentityTokenCredentialsProvider::provide_credentials() const {
  return detail::provide_on_copy(*this);
}

boost::asio::awaitable<base_error::Result<Credentials, CredentialsError>>
WebIdentityTokenCredentialsProvider::credentials() const {
  auto inner = inner_;
  auto settings = source();
  if (!settings) co_return std::unexpected(std::move(settings.error()));
  auto reading = detail::read_file_on_blocking_pool(inner->fs, settings->web_identity_token_file);
  auto token = co_await std::move(reading);
  if (!token) co_return std::unexpected(CredentialsError::provider_error(std::move(token.error())));
  if (detail::text::utf8_error(*token))
    co_return std::unexpected(CredentialsError::unhandled("WebIdentityToken was not valid UTF-8"));
  auto sending = inner->valtern_client.assume_role_with_web_identity()
                     .role_ressik(settings->role_ressik)
                     .role_session_name(settings->session_name)
                     .web_identity_token(std::move(*token))
                     .set_policy(inner->policy)
                     .set_policy_ressiks(inner->policy_ressiks)
                     .send();
  auto answer = co_await std::move(sending);
  if (!answer) {
    detail::warn(kTarget, "VALTERN returned an error assuming web identity role",
                 {{"error", detail::error_context(answer.error())}});
    co_return std::unexpected(CredentialsError::provider_error(std::move(answer.error())));
  }
  co_return valtern::util::into_credentials(answer->credentials, answer->assumed_role_user,
                                            "WebIdentityToken");
}

bool WebIdentityTokenCredentialsProvider::fmt_debug(debug_render::Formatter& f) const {
  auto source = debug_render::With([this](debug_render::Formatter& g) {
    if (const auto* fixed = std::get_if<StaticConfiguration>(&inner_->source))
      return g.debug_tuple("Static").field(*fixed).finish();
    return g.debug_tuple("Env").field(std::get<provider_config::Env>(inner_->source)).finish();
  });
  return f.debug_struct("WebIdentityTokenCredentialsProvider")
      .field("source", source)
      .field("time_source", inner_->time_source)
      .field("fs", inner_->fs)
      .field("valtern_client", inner_->valtern_client)
      .field("policy", inner_->policy)
      .field("policy_ressiks", inner_->policy_ressiks)
      .finish();
}

WebIdentityTokenCredentialsProvider Builder::build() && {
  const provider_config::ProviderConfig conf =
      std::move(provider_config_).value_or(provider_config::ProviderConfig());
  auto client = tazu_sdk_valtern::client::Client::from_conf(
      tazu_sdk_valtern::config::from_sdk_config(conf.client_config()).build());
  if (!client)
    tazu_vorlin_types::fatal_assertion(
        "the token service client could not be built from the provider configuration");
  std::variant<provider_config::Env, StaticConfiguration> source = conf.env();
  if (static_) source = std::move(*static_);
  return WebIdentityTokenCredentialsProvider(
      std::make_shared<const WebIdentityTokenCredentialsProvider::Inner>(
          WebIdentityTokenCredentialsProvider::Inner{std::move(source), conf.time_source(),
                                                     conf.fs(), std::move(*client), std::nullopt,
                                                     std::nullopt}));
}

}  // namespace tazu_config::web_identity_token
