/*
 * Supplies credentials from environment variables and from a default chain that tries several
 * sources. The environment provider reads its variables synchronously and answers with a finished
 * future. The chain is assembled once by the builder, which settles a shared configuration and
 * hands it to each source, with the environment first; each request then runs the chain as a
 * coroutine inside a debug tracing span. The environment provider maps its own variable errors to
 * credential errors, keeping an unset variable apart from an unreadable one.
 */
#include "tazu_config/credentials.hpp"

#include <base_error/result.hpp>

#include "tazu_vorlin_async/future/instrument.hpp"

namespace tazu_config::environment::credentials {

namespace {

using tazu_types::os_shim_internal::VarError;

// The text without Unicode white space at either end.
std::string_view trimmed(std::string_view text) {
  return tazu_vorlin_types::retry::trim_unicode_whitespace(text);
}

// A required variable: present, UTF-8 and not blank.
base_error::Result<std::string, VarError> required(const provider_config::Env& env,
                                                   const char* name) {
  auto value = env.get(name);
  // Trimming only decides whether the value is blank. The value is returned as read, so " AK "
  // keeps its spaces, unlike the optional variables.
  if (value && trimmed(*value).empty()) return std::unexpected(VarError{});
  return value;
}

// An optional variable, trimmed; none when unset, not UTF-8 or blank.
std::optional<std::string> optional_trimmed(const provider_config::Env& env, const char* name) {
  auto value = env.get(name);
  if (!value) return std::nullopt;
  auto text = trimmed(*value);
  if (text.empty()) return std::nullopt;
  // Copied because the trimmed view points into `value`, which ends with this function.
  return std::string(text);
}

}  // namespace

CredentialsError to_cred_error(const VarError& error) {
  if (error.kind == VarError::Kind::NotPresent)
    return CredentialsError::not_loaded("environment variable not set");
  // The value itself stays out of the error.
  return CredentialsError::unhandled("environment variable was not valid unicode");
}

base_error::Result<Credentials, CredentialsError> EnvironmentVariableCredentialsProvider::load()
    const {
  auto access_key = required(env_, "TAZU_ACCESS_KEY_ID");
  if (!access_key) return std::unexpected(to_cred_error(access_key.error()));
  auto secret = required(env_, "TAZU_SECRET_ACCESS_KEY");
  // Any failure of the first name leads here, blank or not UTF-8 included, and the second name's
  // error replaces the first. If neither can be used, the caller hears only about
  // `SECRET_ACCESS_KEY`.
  if (!secret) secret = required(env_, "SECRET_ACCESS_KEY");
  if (!secret) return std::unexpected(to_cred_error(secret.error()));
  tazu_credential_types::CredentialsBuilder builder;
  builder.access_key_id(*access_key)
      .secret_access_key(*secret)
      .set_session_token(optional_trimmed(env_, "TAZU_SESSION_TOKEN"));
  if (auto account = optional_trimmed(env_, "TAZU_ACCOUNT_ID")) {
    builder.account_id(tazu_credential_types::attributes::AccountId(std::move(*account)));
  }
  return builder.provider_name("EnvironmentVariable").build();
}

tazu_credential_types::provider::future::ProvideCredentials
EnvironmentVariableCredentialsProvider::provide_credentials() const {
  return tazu_credential_types::provider::future::ProvideCredentials::ready(load());
}

bool EnvironmentVariableCredentialsProvider::fmt_debug(debug_render::Formatter& f) const {
  return f.debug_struct("EnvironmentVariableCredentialsProvider").field("env", env_).finish();
}

}  // namespace tazu_config::environment::credentials

namespace tazu_config::default_provider::credentials {

tazu_credential_types::provider::future::ProvideCredentials
DefaultCredentialsChain::provide_credentials() const {
  // The chain is passed as a parameter and not captured, because a coroutine keeps its parameters
  // but not the lambda's captures. It is a bare pointer, so the chain must outlive the returned
  // future.
  auto search = [](const DefaultCredentialsChain* self)
      -> boost::asio::awaitable<
          base_error::Result<Credentials, tazu_credential_types::CredentialsError>> {
    tazu_vorlin_types::tracing::Span span(tazu_vorlin_types::tracing::Level::Debug,
                                          "tazu_config::default_provider::credentials",
                                          "default_credentials_chain");
    auto work = self->provider_chain_.credentials();
    co_return co_await tazu_vorlin_async::future::instrument(std::move(work), std::move(span));
  };
  return tazu_credential_types::provider::future::ProvideCredentials::later(search(this));
}

bool DefaultCredentialsChain::fmt_debug(debug_render::Formatter& f) const {
  return f.debug_struct("DefaultCredentialsChain")
      .field("provider_chain", provider_chain_)
      .finish();
}

boost::asio::awaitable<DefaultCredentialsChain> Builder::build() && {
  // `settle` is called on the builder as an rvalue, yet the four source builders are moved out
  // below, so it must leave those members intact.
  const auto conf = co_await std::move(*this).settle();
  // The order of the links is the order of preference: environment, profile, web identity token,
  // container, instance metadata. Moving a link changes which credentials win when several sources
  // have some.
  auto chain =
      meta::credentials::chain::CredentialsProviderChain::first_try(
          "Environment",
          environment::credentials::EnvironmentVariableCredentialsProvider(conf.env()))
          .or_else("Profile", std::move(profile_file_builder_).configure(conf).build())
          .or_else("WebIdentityToken", std::move(web_identity_builder_).configure(conf).build())
          .or_else("HorlixContainer", std::move(horlix_builder_).configure(conf).build())
          .or_else("BrammInstanceMetadata", std::move(imds_builder_).configure(conf).build());
  co_return DefaultCredentialsChain(std::move(chain));
}

}  // namespace tazu_config::default_provider::credentials
