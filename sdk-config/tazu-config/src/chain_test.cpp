// The credentials and token chains: asked in order, "not loaded" passes the turn, any other
// error ends the search unchanged; spans and events name each entry.
#include "tazu_config/meta/chain.hpp"

#include <gtest/gtest.h>

#include <base_error/result.hpp>
#include <functional>
#include <memory>

#include "tazu_vorlin_types/tracing.hpp"
#include "tazu_vorlin_types_testing/capture.hpp"
#include "test_support.hpp"

namespace {

using tazu_config::meta::credentials::chain::CredentialsProviderChain;
using tazu_config::meta::token::Token;
using tazu_config::meta::token::TokenProviderChain;
using tazu_config_test::run;
using tazu_credential_types::Credentials;
using tazu_credential_types::CredentialsError;
using tazu_credential_types::TokenError;
using tazu_vorlin_types::tracing::CaptureEvents;
using tazu_vorlin_types::tracing::Level;
namespace future = tazu_credential_types::provider::future;
using Kind = CredentialsError::Kind;

Credentials creds(const char* key) {
  return Credentials(key, "secret", std::nullopt, std::nullopt, "test");
}

// Answers what it is told, later (so the chain really waits), and counts its calls.
struct Scripted final : tazu_credential_types::provider::credentials::ProvideCredentials {
  std::function<base_error::Result<Credentials, CredentialsError>()> answer;
  std::shared_ptr<int> calls = std::make_shared<int>(0);
  std::optional<Credentials> fallback;

  future::ProvideCredentials provide_credentials() const override {
    ++*calls;
    auto f = answer;
    return future::ProvideCredentials::later(
        [](decltype(f) g)
            -> boost::asio::awaitable<base_error::Result<Credentials, CredentialsError>> {
          co_return g();
        }(f));
  }
  std::optional<Credentials> fallback_on_interrupt() const override { return fallback; }
  bool fmt_debug(debug_render::Formatter& f) const override { return f.write("Scripted"); }
};

Scripted gives(const char* key) {
  Scripted s;
  s.answer = [key] { return base_error::Result<Credentials, CredentialsError>(creds(key)); };
  return s;
}
Scripted fails(std::function<CredentialsError()> error) {
  Scripted s;
  s.answer = [error] {
    return base_error::Result<Credentials, CredentialsError>(std::unexpect, error());
  };
  return s;
}
Scripted declines(const char* why) {
  return fails([why] { return CredentialsError::not_loaded(why); });
}

std::vector<std::string> lines(const CaptureEvents& capture) {
  std::vector<std::string> out;
  for (const auto& e : capture.events()) {
    if (e.target != "tazu_config::meta::credentials::chain" &&
        e.target != "tazu_config::meta::token")
      continue;
    std::string line =
        std::string(tazu_vorlin_types::tracing::level_name(e.level)) + " " + e.message;
    for (const auto& [k, v] : e.fields) line += " " + k + "=" + v;
    out.push_back(line);
  }
  return out;
}

TEST(CredentialsChain, EmptyChainIsNotLoadedWithoutEvents) {
  const CredentialsProviderChain chain;
  CaptureEvents capture;
  auto r = run(chain.credentials());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), Kind::NotLoaded);
  EXPECT_EQ(r.error().source()->to_string(), "no providers in chain provided credentials");
  EXPECT_TRUE(lines(capture).empty());
}

TEST(CredentialsChain, HandOverStopsAndEvents) {
  {
    auto second = gives("B");
    auto calls = second.calls;
    const auto chain = CredentialsProviderChain::first_try("First", declines("nothing here"))
                           .or_else("Second", second);
    CaptureEvents capture;
    auto r = run(chain.credentials());
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->access_key_id(), "B");
    EXPECT_EQ(*calls, 1);
    EXPECT_EQ(lines(capture),
              (std::vector<std::string>{
                  "DEBUG credentials_provider_chain span=new provider=First",
                  "DEBUG credentials_provider_chain span=enter",
                  "DEBUG credentials_provider_chain span=exit",
                  "DEBUG credentials_provider_chain span=close",
                  "DEBUG provider in chain did not provide credentials provider=First context=the "
                  "credential provider "
                  "was not enabled: nothing here (CredentialsNotLoaded(CredentialsNotLoaded { "
                  "source: \"nothing here\" }))",
                  "DEBUG credentials_provider_chain span=new provider=Second",
                  "DEBUG credentials_provider_chain span=enter",
                  "DEBUG credentials_provider_chain span=exit",
                  "DEBUG credentials_provider_chain span=close",
                  "DEBUG loaded credentials provider=Second",
              }));
  }
  // Any other error ends the search unchanged; the time-out too.
  const std::function<CredentialsError()> stoppers[] = {
      [] { return CredentialsError::provider_error("boom"); },
      [] { return CredentialsError::provider_timed_out(std::chrono::seconds(5)); },
      [] { return CredentialsError::invalid_configuration("bad"); },
      [] { return CredentialsError::unhandled("odd"); },
  };
  for (const auto& stop : stoppers) {
    auto after = gives("never");
    auto calls = after.calls;
    const auto chain =
        CredentialsProviderChain::first_try("Failing", fails(stop)).or_else("After", after);
    CaptureEvents capture;
    auto r = run(chain.credentials());
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().to_string(), stop().to_string());
    EXPECT_EQ(*calls, 0);
    const auto all = lines(capture);
    ASSERT_FALSE(all.empty());
    EXPECT_TRUE(all.back().starts_with(
        "WARN provider failed to provide credentials provider=Failing error=" + stop().to_string()))
        << all.back();
  }
}

TEST(CredentialsChain, AllDeclineAndDuplicateNames) {
  auto a = declines("a");
  auto b = declines("b");
  const auto chain = CredentialsProviderChain::first_try("Same", a).or_else("Same", b);
  CaptureEvents capture;
  auto r = run(chain.credentials());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().source()->to_string(), "no providers in chain provided credentials");
  EXPECT_EQ(*a.calls, 1);
  EXPECT_EQ(*b.calls, 1);
  EXPECT_EQ(
      tazu_vorlin_types_testing::messages(capture, "tazu_config::meta::credentials::chain",
                                          Level::Debug),
      (std::vector<std::string>{
          "credentials_provider_chain", "credentials_provider_chain", "credentials_provider_chain",
          "credentials_provider_chain", "provider in chain did not provide credentials",
          "credentials_provider_chain", "credentials_provider_chain", "credentials_provider_chain",
          "credentials_provider_chain", "provider in chain did not provide credentials"}));
}

TEST(CredentialsChain, FallbackAndDebugForm) {
  auto offers = declines("x");
  offers.fallback = creds("F");
  const auto chain =
      CredentialsProviderChain::first_try("Environment", declines("y")).or_else("Profile", offers);
  ASSERT_TRUE(chain.fallback_on_interrupt().has_value());
  EXPECT_EQ(chain.fallback_on_interrupt()->access_key_id(), "F");
  EXPECT_FALSE(
      CredentialsProviderChain::first_try("A", declines("z")).fallback_on_interrupt().has_value());
  EXPECT_EQ(debug_render::to_debug(
                static_cast<const tazu_vorlin_runtime_api::shared::DebugObject&>(chain)),
            "CredentialsProviderChain { providers: [\"Environment\", \"Profile\"] }");
  // As a provider the chain defers its search.
  EXPECT_FALSE(chain.provide_credentials().is_ready());
}

struct TokenScripted final : tazu_credential_types::provider::token::ProvideToken {
  explicit TokenScripted(base_error::Result<Token, TokenError> (*a)()) : answer(a) {}
  base_error::Result<Token, TokenError> (*answer)();
  future::ProvideToken provide_token() const override {
    return future::ProvideToken::ready(answer());
  }
  bool fmt_debug(debug_render::Formatter& f) const override { return f.write("TokenScripted"); }
};

TEST(TokenChain, SameSearchWithItsOwnWords) {
  const auto declining = TokenScripted([] {
    return base_error::Result<Token, TokenError>(std::unexpect, TokenError::not_loaded("no sso"));
  });
  const auto chain =
      TokenProviderChain::first_try("Profile", declining).or_else("Other", declining);
  CaptureEvents capture;
  auto r = run(chain.token());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), TokenError::Kind::NotLoaded);
  EXPECT_EQ(r.error().source()->to_string(), "no providers in chain provided tokens");
  EXPECT_EQ(run(TokenProviderChain().token()).error().source()->to_string(),
            "no providers in chain provided tokens");
  const auto debug =
      tazu_vorlin_types_testing::messages(capture, "tazu_config::meta::token", Level::Debug);
  EXPECT_EQ(
      std::count(debug.begin(), debug.end(), "provider in chain did not provide an access token"),
      2);
  EXPECT_EQ(std::count(debug.begin(), debug.end(), "token_provider_chain"), 8);

  const auto failing = TokenScripted([] {
    return base_error::Result<Token, TokenError>(std::unexpect, TokenError::provider_error("x"));
  });
  CaptureEvents warned;
  EXPECT_EQ(run(TokenProviderChain::first_try("P", failing).token()).error().kind(),
            TokenError::Kind::ProviderError);
  EXPECT_EQ(tazu_vorlin_types_testing::messages(warned, "tazu_config::meta::token", Level::Warn),
            std::vector<std::string>{"provider failed to provide an access token"});
  EXPECT_EQ(debug_render::to_debug(
                static_cast<const tazu_vorlin_runtime_api::shared::DebugObject&>(chain)),
            "TokenProviderChain { providers: [(\"Profile\", TokenScripted), (\"Other\", "
            "TokenScripted)] }");
}

}  // namespace
