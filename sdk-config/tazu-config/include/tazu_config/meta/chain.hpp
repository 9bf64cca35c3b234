#pragma once

// Ordered chains of named credentials or token providers. A chain asks its providers one
// after another, in the order they were added: the first value wins, a "not loaded" answer
// passes the turn to the next provider, and any other error ends the search unchanged.
// Each provider is asked inside a debug span named after the chain, with the field
// `provider` (the entry's name); the outcome is then logged with the entry's name.

#include <base_error/result.hpp>
#include <boost/asio/awaitable.hpp>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "debug_render/debug_render.hpp"
#include "tazu_credential_types/provider/credentials.hpp"
#include "tazu_credential_types/provider/token.hpp"

namespace tazu_config::meta::detail {

// What tells the two chains apart.
struct CredentialsTraits {
  using Provider = tazu_credential_types::provider::credentials::ProvideCredentials;
  using Value = tazu_credential_types::Credentials;
  using Error = tazu_credential_types::CredentialsError;
  static constexpr const char* kTarget = "tazu_config::meta::credentials::chain";
  static constexpr const char* kSpan = "credentials_provider_chain";
  static constexpr const char* kLoaded = "loaded credentials";
  static constexpr const char* kNotLoaded = "provider in chain did not provide credentials";
  static constexpr const char* kFailed = "provider failed to provide credentials";
  static constexpr const char* kNoneLoaded = "no providers in chain provided credentials";
  static auto ask(const Provider& p) { return p.provide_credentials(); }
};

struct TokenTraits {
  using Provider = tazu_credential_types::provider::token::ProvideToken;
  using Value = tazu_vorlin_runtime_api::client::identity::http::Token;
  using Error = tazu_credential_types::TokenError;
  static constexpr const char* kTarget = "tazu_config::meta::token";
  static constexpr const char* kSpan = "token_provider_chain";
  static constexpr const char* kLoaded = "loaded access token";
  static constexpr const char* kNotLoaded = "provider in chain did not provide an access token";
  static constexpr const char* kFailed = "provider failed to provide an access token";
  static constexpr const char* kNoneLoaded = "no providers in chain provided tokens";
  static auto ask(const Provider& p) { return p.provide_token(); }
};

template <class Traits>
class ProviderChain {
 public:
  using Provider = typename Traits::Provider;
  using Result = base_error::Result<typename Traits::Value, typename Traits::Error>;
  struct Entry {
    std::string name;
    std::shared_ptr<const Provider> provider;
  };

  void push(std::string name, std::shared_ptr<const Provider> provider) {
    entries_.push_back(Entry{std::move(name), std::move(provider)});
  }
  const std::vector<Entry>& entries() const { return entries_; }

  // The ordered search; the chain is borrowed until it finishes.
  boost::asio::awaitable<Result> search() const;

 private:
  std::vector<Entry> entries_;
};

extern template class ProviderChain<CredentialsTraits>;
extern template class ProviderChain<TokenTraits>;

}  // namespace tazu_config::meta::detail

namespace tazu_config::meta::credentials::chain {

using tazu_credential_types::Credentials;
using tazu_credential_types::CredentialsError;
using tazu_credential_types::provider::credentials::ProvideCredentials;

class CredentialsProviderChain final : public ProvideCredentials {
 public:
  // A chain with no entries (it answers "not loaded").
  CredentialsProviderChain() = default;
  template <class P>
  requires std::derived_from<std::remove_cvref_t<P>, ProvideCredentials>
  static CredentialsProviderChain first_try(std::string name, P&& provider) {
    return CredentialsProviderChain().or_else(std::move(name), std::forward<P>(provider));
  }
  template <class P>
  requires std::derived_from<std::remove_cvref_t<P>, ProvideCredentials> CredentialsProviderChain
  or_else(std::string name, P&& provider) && {
    inner_.push(std::move(name),
                std::make_shared<const std::remove_cvref_t<P>>(std::forward<P>(provider)));
    return std::move(*this);
  }

  // The first credentials, or the first error that is not "not loaded", or "not loaded"
  // with the source "no providers in chain provided credentials".
  boost::asio::awaitable<base_error::Result<Credentials, CredentialsError>> credentials() const {
    return inner_.search();
  }
  // Deferred; the chain is borrowed until it is awaited.
  tazu_credential_types::provider::future::ProvideCredentials provide_credentials() const override;
  // The first fallback credentials any provider offers, in chain order.
  std::optional<Credentials> fallback_on_interrupt() const override;
  // CredentialsProviderChain { providers: ["Environment", "Profile"] }
  bool fmt_debug(debug_render::Formatter& f) const override;

 private:
  meta::detail::ProviderChain<meta::detail::CredentialsTraits> inner_;
};

}  // namespace tazu_config::meta::credentials::chain

namespace tazu_config::meta::token {

using tazu_credential_types::TokenError;
using tazu_credential_types::provider::token::ProvideToken;
using Token = tazu_vorlin_runtime_api::client::identity::http::Token;

class TokenProviderChain final : public ProvideToken {
 public:
  TokenProviderChain() = default;
  template <class P>
  requires std::derived_from<std::remove_cvref_t<P>, ProvideToken>
  static TokenProviderChain first_try(std::string name, P&& provider) {
    return TokenProviderChain().or_else(std::move(name), std::forward<P>(provider));
  }
  template <class P>
  requires std::derived_from<std::remove_cvref_t<P>, ProvideToken> TokenProviderChain
  or_else(std::string name, P&& provider) && {
    inner_.push(std::move(name),
                std::make_shared<const std::remove_cvref_t<P>>(std::forward<P>(provider)));
    return std::move(*this);
  }

  boost::asio::awaitable<base_error::Result<Token, TokenError>> token() const {
    return inner_.search();
  }
  // Deferred; the chain is borrowed until it is awaited.
  tazu_credential_types::provider::future::ProvideToken provide_token() const override;
  // TokenProviderChain { providers: [("Profile", <provider>)] }
  bool fmt_debug(debug_render::Formatter& f) const override;

 private:
  meta::detail::ProviderChain<meta::detail::TokenTraits> inner_;
};

}  // namespace tazu_config::meta::token
