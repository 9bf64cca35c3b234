// The environment credentials provider and the default credentials and token chains.
#include <gtest/gtest.h>

#include "tazu_config/credentials.hpp"
#include "tazu_config/sso/cache.hpp"
#include "tazu_config/token.hpp"
#include "tazu_vorlin_types/tracing.hpp"
#include "tazu_vorlin_types_testing/capture.hpp"
#include "test_support.hpp"

namespace {

using tazu_config::environment::credentials::EnvironmentVariableCredentialsProvider;
using tazu_config::meta::region::Region;
using tazu_config::provider_config::ProviderConfig;
using tazu_config_test::machine;
using tazu_config_test::Pairs;
using tazu_config_test::run;
using tazu_credential_types::CredentialsError;
using tazu_types::os_shim_internal::Env;
using tazu_vorlin_types::tracing::CaptureEvents;
using tazu_vorlin_types::tracing::Level;
using Kind = CredentialsError::Kind;

std::string debug(const tazu_vorlin_runtime_api::shared::DebugObject& o) {
  return debug_render::to_debug(o);
}

TEST(EnvironmentCredentials, KeySecretTokenAndAccountRules) {
  struct Case {
    Pairs vars;
    std::optional<std::string> key, secret, token, account;
    std::optional<Kind> error;
  };
  const Case cases[] = {
      {{}, {}, {}, {}, {}, Kind::NotLoaded},
      {{{"TAZU_ACCESS_KEY_ID", "AK"}}, {}, {}, {}, {}, Kind::NotLoaded},
      {{{"SECRET_ACCESS_KEY", "S"}}, {}, {}, {}, {}, Kind::NotLoaded},
      {{{"TAZU_ACCESS_KEY_ID", " \t"}, {"TAZU_SECRET_ACCESS_KEY", "S"}},
       {},
       {},
       {},
       {},
       Kind::NotLoaded},
      {{{"TAZU_ACCESS_KEY_ID", "AK"},
        {"TAZU_SECRET_ACCESS_KEY", "S1"},
        {"SECRET_ACCESS_KEY", "S2"}},
       "AK",
       "S1",
       {},
       {},
       {}},
      {{{"TAZU_ACCESS_KEY_ID", "AK"},
        {"TAZU_SECRET_ACCESS_KEY", " \n"},
        {"SECRET_ACCESS_KEY", "S2"}},
       "AK",
       "S2",
       {},
       {},
       {}},
      {{{"TAZU_ACCESS_KEY_ID", "AK"}, {"TAZU_SECRET_ACCESS_KEY", "S\xff"}},
       {},
       {},
       {},
       {},
       Kind::NotLoaded},
      {{{"TAZU_ACCESS_KEY_ID", "AK"},
        {"TAZU_SECRET_ACCESS_KEY", "S\xff"},
        {"SECRET_ACCESS_KEY", "X\xff"}},
       {},
       {},
       {},
       {},
       Kind::Unhandled},
      {{{"TAZU_ACCESS_KEY_ID", "A\xff"}, {"TAZU_SECRET_ACCESS_KEY", "S"}},
       {},
       {},
       {},
       {},
       Kind::Unhandled},
      {{{"TAZU_ACCESS_KEY_ID", " AK "},
        {"TAZU_SECRET_ACCESS_KEY", " S "},
        {"TAZU_SESSION_TOKEN", "\u3000tok\n"},
        {"TAZU_ACCOUNT_ID", " 123 "}},
       " AK ",
       " S ",
       "tok",
       "123",
       {}},
      {{{"TAZU_ACCESS_KEY_ID", "AK"},
        {"TAZU_SECRET_ACCESS_KEY", "S"},
        {"TAZU_SESSION_TOKEN", "  "},
        {"TAZU_ACCOUNT_ID", "\xff"}},
       "AK",
       "S",
       {},
       {},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(debug_render::to_debug(c.vars));
    const EnvironmentVariableCredentialsProvider p(Env::from_pairs(c.vars));
    auto f = p.provide_credentials();
    ASSERT_TRUE(f.is_ready());
    auto r = f.take_ready();
    if (c.error) {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().kind(), *c.error);
      const std::string source = r.error().source()->to_string();
      EXPECT_EQ(source, *c.error == Kind::NotLoaded ? "environment variable not set"
                                                    : "environment variable was not valid unicode");
      continue;
    }
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->access_key_id(), *c.key);
    EXPECT_EQ(r->secret_access_key(), *c.secret);
    EXPECT_EQ(r->session_token() ? std::optional<std::string>(*r->session_token()) : std::nullopt,
              c.token);
    EXPECT_EQ(
        r->account_id() ? std::optional<std::string>(r->account_id()->as_str()) : std::nullopt,
        c.account);
    EXPECT_FALSE(r->expiry().has_value());
    EXPECT_EQ(r->provider_name(), "EnvironmentVariable");
  }
}

// The instance metadata is switched off, so no chain leaves the machine.
ProviderConfig on(Pairs vars, const std::string& files = "[default]\nregion = profile-region\n") {
  vars.insert(vars.begin(), {"TAZU_BRAMM_METADATA_DISABLED", "true"});
  auto m = machine(std::move(vars), files);
  return ProviderConfig().with_fs(m.fs).with_env(m.env);
}

TEST(DefaultCredentialsChain, LinksRegionAndSearch) {
  // Built with a region: the region chain is not run, every link carries that region.
  {
    CaptureEvents capture;
    auto builder = tazu_config::default_provider::credentials::Builder().configure(
        on({{"TAZU_REGION", "env"}}));
    builder.set_region(Region("given"));
    const auto chain = run(std::move(builder).build());
    const auto text = debug(chain);
    EXPECT_TRUE(
        text.starts_with("DefaultCredentialsChain { provider_chain: CredentialsProviderChain { "
                         "providers: [\"Environment\", "
                         "\"Profile\", \"WebIdentityToken\", \"HorlixContainer\", "))
        << text;
    EXPECT_NE(text.find("\"BrammInstanceMetadata\"] } }"), std::string::npos);
    EXPECT_TRUE(
        tazu_vorlin_types_testing::messages(capture, "tazu_config::meta::region", Level::Debug)
            .empty());
  }
  // Without a region, the region chain runs during the build; configured twice, the
  // second configuration is the one used.
  {
    CaptureEvents capture;
    const auto chain = run(tazu_config::default_provider::credentials::Builder()
                               .configure(on({{"TAZU_REGION", "first"}}))
                               .configure(on({{"TAZU_REGION", "second"},
                                              {"TAZU_ACCESS_KEY_ID", "AK"},
                                              {"TAZU_SECRET_ACCESS_KEY", "S"}}))
                               .build());
    EXPECT_FALSE(
        tazu_vorlin_types_testing::messages(capture, "tazu_config::meta::region", Level::Debug)
            .empty());
    auto r = run(chain.provide_credentials().await());
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->access_key_id(), "AK");
    EXPECT_EQ(r->provider_name(), "EnvironmentVariable");
    EXPECT_EQ(tazu_vorlin_types_testing::messages(capture, "tazu_config::meta::credentials::chain",
                                                  Level::Debug)
                  .back(),
              "loaded credentials");
    EXPECT_FALSE(chain.fallback_on_interrupt().has_value());
  }
  // Nothing anywhere: every link declines, in order, inside the chain's span.
  {
    const auto chain =
        run(tazu_config::default_provider::credentials::Builder().configure(on({})).build());
    CaptureEvents capture;
    auto pending = chain.provide_credentials();
    EXPECT_FALSE(pending.is_ready());
    EXPECT_TRUE(capture.events().empty());  // nothing runs until awaited
    auto r = run(std::move(pending).await());
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), Kind::NotLoaded);
    std::vector<std::string> declined;
    for (const auto& e : capture.events()) {
      if (e.message == "provider in chain did not provide credentials") {
        declined.push_back(*e.field("provider"));
        EXPECT_EQ(e.spans, std::vector<std::string>{"default_credentials_chain"});
      }
    }
    EXPECT_EQ(declined, (std::vector<std::string>{"Environment", "Profile", "WebIdentityToken",
                                                  "HorlixContainer", "BrammInstanceMetadata"}));
  }
  // A value that is not UTF-8 stops the search at the first link.
  {
    const auto chain = run(tazu_config::default_provider::credentials::Builder()
                               .configure(on({{"TAZU_ACCESS_KEY_ID", "\xff"}}))
                               .set_region(Region("r"))
                               .build());
    CaptureEvents capture;
    EXPECT_EQ(run(chain.provide_credentials().await()).error().kind(), Kind::Unhandled);
    EXPECT_EQ(tazu_vorlin_types_testing::messages(capture, "tazu_config::meta::credentials::chain",
                                                  Level::Warn),
              std::vector<std::string>{"provider failed to provide credentials"});
  }
}

// The links that answered in one search, in order: "<link> <event>".
std::vector<std::string> search_events(const CaptureEvents& capture, const char* target) {
  std::vector<std::string> out;
  for (const auto& e : capture.events()) {
    if (e.target != target || !e.field("provider")) continue;
    if (e.message == "provider in chain did not provide credentials" ||
        e.message == "provider in chain did not provide an access token") {
      out.push_back(*e.field("provider") + " declined");
    } else if (e.message == "loaded credentials" || e.message == "loaded access token") {
      out.push_back(*e.field("provider") + " answered");
    } else if (e.message == "provider failed to provide credentials" ||
               e.message == "provider failed to provide an access token") {
      out.push_back(*e.field("provider") + " failed");
    }
  }
  return out;
}

TEST(DefaultCredentialsChain, TheProfileLinkTakesOverFromTheEnvironment) {
  const Pairs metadata_off = {{"TAZU_BRAMM_METADATA_DISABLED", "true"}};
  struct Case {
    const char* name;
    std::string profiles;
    std::vector<std::string> links;
    std::string outcome;  // the access key id, or the error's display
  };
  const Case cases[] = {
      {"profile keys",
       "[default]\ntazu_access_key_id = PROFILEAK\ntazu_secret_access_key = S\n",
       {"Environment declined", "Profile answered"},
       "PROFILEAK"},
      {"no credentials in the profile files",
       "[default]\nregion = r\n",
       {"Environment declined", "Profile declined", "WebIdentityToken declined",
        "HorlixContainer declined", "BrammInstanceMetadata declined"},
       "the credential provider was not enabled"},
      {"a profile that cannot be built ends the search",
       "[default]\nrole_ressik = R\nsource_profile = gone\n",
       {"Environment declined", "Profile failed"},
       "the credentials provider was not properly configured"},
      {"a named source without keys ends the search",
       "[default]\nrole_ressik = R\ncredential_source = Environment\n",
       {"Environment declined", "Profile failed"},
       "an error occurred while loading credentials"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto chain = run(tazu_config::default_provider::credentials::Builder()
                               .configure(on(metadata_off, c.profiles))
                               .set_region(Region("r"))
                               .build());
    CaptureEvents capture;
    auto r = run(chain.provide_credentials().await());
    EXPECT_EQ(r ? r->access_key_id() : r.error().to_string(), c.outcome);
    EXPECT_EQ(search_events(capture, "tazu_config::meta::credentials::chain"), c.links);
  }
}

TEST(DefaultTokenChain, TheProfileLinkServesTheSessionsToken) {
  auto m =
      machine({{"TAZU_BRAMM_METADATA_DISABLED", "true"}},
              "[sso-session dev]\nsso_start_url = https://dev.example\nsso_region = us-west-2\n"
              "[default]\nsso_session = dev\n");
  ASSERT_TRUE(m.fs.write_file(tazu_config::sso::cache::cached_token_path("dev", "/home"),
                              R"({"accessToken":"dev-token","expiresAt":"2200-01-01T00:00:00Z"})"));
  const auto chain = run(tazu_config::default_provider::token::Builder()
                             .configure(ProviderConfig().with_fs(m.fs).with_env(m.env))
                             .set_region(Region("r"))
                             .build());
  CaptureEvents capture;
  auto r = run(chain.provide_token().await());
  ASSERT_TRUE(r.has_value()) << r.error().to_string();
  EXPECT_EQ(r->token(), "dev-token");
  EXPECT_EQ(search_events(capture, "tazu_config::meta::token"),
            std::vector<std::string>{"Profile answered"});
}

TEST(DefaultTokenChain, OneProfileLinkAndItsRegion) {
  // A region given: the region chain is not run and the link's configuration carries it.
  {
    CaptureEvents capture;
    auto builder = tazu_config::default_provider::token::Builder().configure(on({}));
    builder.set_region(Region("us-west-2"));
    const auto chain = run(std::move(builder).build());
    const auto text = debug(chain);
    EXPECT_TRUE(text.starts_with(
        "DefaultTokenChain { provider_chain: TokenProviderChain { providers: [(\"Profile\", "
        "ProfileFileTokenProvider { "))
        << text;
    EXPECT_NE(text.find("region: Some(Region(\"us-west-2\"))"), std::string::npos);
    EXPECT_TRUE(
        tazu_vorlin_types_testing::messages(capture, "tazu_config::meta::region", Level::Debug)
            .empty());
    EXPECT_EQ(
        tazu_vorlin_types_testing::messages(capture, "tazu_config::profile::token", Level::Debug)
            .front(),
        "build_profile_token_provider");
  }
  // A region set and then cleared: the region chain decides (here the profile's region).
  {
    auto builder = tazu_config::default_provider::token::Builder().configure(on({}));
    builder.set_region(Region("dropped")).set_region(std::nullopt);
    const auto chain = run(std::move(builder).build());
    EXPECT_NE(debug(chain).find("region: Some(Region(\"profile-region\"))"), std::string::npos);
    // Asking defers; a profile without credentials is a configuration the link refuses,
    // which ends the search.
    CaptureEvents capture;
    auto pending = chain.provide_token();
    EXPECT_FALSE(pending.is_ready());
    EXPECT_TRUE(capture.events().empty());
    auto r = run(std::move(pending).await());
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), tazu_credential_types::TokenError::Kind::InvalidConfiguration);
    EXPECT_EQ(r.error().source()->to_string(),
              "profile `default` did not contain credential information");
  }
  // No region anywhere: the build still succeeds with no region.
  {
    const auto chain =
        run(tazu_config::default_provider::token::Builder().configure(on({}, "")).build());
    EXPECT_NE(debug(chain).find("region: None"), std::string::npos);
  }
}

}  // namespace
