// The bearer token of the selected profile's single-sign-on session: which profiles have
// one, and the first request's outcome kept for the provider's life (its error handed out
// once).
#include <gtest/gtest.h>

#include <base_error/result.hpp>
#include <string>

#include "tazu_config/sso/cache.hpp"
#include "tazu_config/token.hpp"
#include "tazu_vorlin_runtime_testing/fixture.hpp"
#include "test_support.hpp"

namespace {

using tazu_config::provider_config::ProviderConfig;
using tazu_credential_types::TokenError;
using tazu_types::os_shim_internal::Env;
using tazu_types::os_shim_internal::Fs;
using TokenKind = TokenError::Kind;
using Token = tazu_vorlin_runtime_api::client::identity::http::Token;

// Put in front of each config that needs a session. The two sessions differ in URL and region, and
// each gets its own cached token, so the token in a result tells which session was used.
constexpr const char* kSessions = R"(
[sso-session dev]
sso_start_url = https://dev.example/start
sso_region = us-west-2

[sso-session ops]
sso_start_url = https://ops.example/start
sso_region = eu-west-1
)";

class ProfileFileTokenTest : public tazu_vorlin_runtime_testing::RuntimeTest {
 protected:
  // Stores a token where the session's provider looks for it. The home directory must match HOME
  // in provider(), and the expiry is one hour past the test clock, which the provider also uses,
  // so the token counts as current.
  void write_token(const std::string& session, const std::string& token) {
    // A failed ASSERT leaves only this helper, not the test that called it.
    ASSERT_TRUE(fs.write_file(
        tazu_config::sso::cache::cached_token_path(session, "/home"),
        tazu_config_test::cached_token_doc(token, clock.now() + std::chrono::hours(1))));
  }
  void write_config(const std::string& text) {
    ASSERT_TRUE(fs.write_file("/home/.tazu/config", text));
  }

  // Each call builds a fresh provider with nothing remembered, which is how the tests make changed
  // files visible. Only HOME is in the environment, so the profile is the default one unless a
  // name is passed.
  tazu_config::profile::token::ProfileFileTokenProvider provider(
      std::optional<std::string> profile = std::nullopt) {
    auto conf = ProviderConfig::init(clock.time_source(), clock.sleep_impl())
                    .with_env(Env::from_pairs({{"HOME", "/home"}}))
                    .with_fs(fs);
    auto builder = tazu_config::profile::token::Builder().configure(conf);
    if (profile) builder = std::move(builder).profile_name(*profile);
    return std::move(builder).build();
  }

  base_error::Result<Token, TokenError> ask(
      const tazu_config::profile::token::ProfileFileTokenProvider& p) {
    return run(p.provide_token().await());
  }
  static std::string outcome(const base_error::Result<Token, TokenError>& r) {
    if (r) return "token " + std::string(r->token());
    // Joins the error's text with that of its cause, because the interesting part, such as a
    // missing session, is in the cause. A null source adds nothing after the colon.
    return r.error().to_string() + ": " +
           (r.error().source() ? r.error().source()->to_string() : "");
  }

  Fs fs = Fs::from_map({});
};

TEST_F(ProfileFileTokenTest, WhichProfilesYieldTheirSessionsToken) {
  // Both tokens exist before any case runs, so a "not enabled" outcome comes from the profile and
  // not from an empty cache.
  write_token("dev", "dev-token");
  write_token("ops", "ops-token");
  const std::string not_loaded =
      "the access token provider was not enabled: no sso-session configured in profile file";
  const std::string invalid = "the access token provider was not properly configured: ";
  struct Case {
    const char* name;
    std::string profiles;
    std::string outcome;
  };
  // Two failures are kept apart. A chain that resolves to a base without a named session, such as
  // static keys or a sign-on written in the profile, is "not enabled"; a chain that fails to
  // resolve is "not properly configured" and carries the resolution error. For a role, the session
  // of its source profile counts: base uses ops, hence "ops-token".
  const Case cases[] = {
      {"a session", "[default]\nsso_session = dev\n", "token dev-token"},
      {"a session and an account and role",
       "[default]\nsso_session = ops\nsso_account_id = 1\nsso_role_name = r\n", "token ops-token"},
      {"a role whose source profile has a session",
       "[default]\nrole_ressik = r\nsource_profile = base\n[profile base]\nsso_session = ops\n",
       "token ops-token"},
      {"static keys", "[default]\ntazu_access_key_id = AK\ntazu_secret_access_key = S\n",
       not_loaded},
      {"single sign-on written in the profile",
       "[default]\nsso_start_url = https://x.example\nsso_region = r\nsso_account_id = "
       "1\nsso_role_name = r\n",
       not_loaded},
      {"a named source", "[default]\nrole_ressik = r\ncredential_source = Environment\n",
       not_loaded},
      {"a session that is not defined", "[default]\nsso_session = nowhere\n",
       invalid + "sso-session named `nowhere` (referenced by profile `default`) was not found"},
      {"a profile with a region only", "[default]\nregion = r\n",
       invalid + "profile `default` did not contain credential information"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Replaces the file left by the previous case; the new provider on the next line is needed to
    // see it.
    write_config(kSessions + c.profiles);
    EXPECT_EQ(outcome(ask(provider())), c.outcome);
  }
}

TEST_F(ProfileFileTokenTest, TheSessionsProviderIsBuiltOnceAndServesFromMemory) {
  write_config(std::string(kSessions) +
               "[default]\nsso_session = dev\n[profile other]\nsso_session = ops\n");
  write_token("dev", "first");
  write_token("ops", "ops-token");
  const auto p = provider();
  EXPECT_EQ(outcome(ask(p)), "token first");
  // A rewritten file and a changed profile file go unseen by this provider.
  write_token("dev", "second");
  // This profile would give an error if it were read, so getting "first" again shows that neither
  // the profile nor the token file was consulted.
  write_config("[default]\nregion = r\n");
  EXPECT_EQ(outcome(ask(p)), "token first");
  // A new provider reads them; a profile name given to the builder selects that profile.
  write_config(std::string(kSessions) +
               "[default]\nsso_session = dev\n[profile other]\nsso_session = ops\n");
  EXPECT_EQ(outcome(ask(provider())), "token second");
  EXPECT_EQ(outcome(ask(provider("other"))), "token ops-token");
}

TEST_F(ProfileFileTokenTest, AFailedFirstRequestsErrorIsHandedOutOnce) {
  // No configuration files at all.
  const auto p = provider();
  auto first = ask(p);
  ASSERT_FALSE(first);
  // The kind matters as well as the text: only the request that receives the original error sees
  // InvalidConfiguration, later ones get Unhandled.
  EXPECT_EQ(first.error().kind(), TokenKind::InvalidConfiguration);
  EXPECT_EQ(outcome(first),
            "the access token provider was not properly configured: No profiles were defined");
  // Asked twice, to show that the "already taken" answer is lasting and not itself given out once.
  for (int i = 0; i < 2; ++i) {
    auto later = ask(p);
    ASSERT_FALSE(later);
    EXPECT_EQ(later.error().kind(), TokenKind::Unhandled);
    EXPECT_EQ(later.error().source()->to_string(),
              "profile file token provider initialization error already taken");
  }
  // Files written afterwards are not read by this provider.
  write_token("dev", "dev-token");
  write_config(std::string(kSessions) + "[default]\nsso_session = dev\n");
  // The files are valid by now, so this shows that a failed start is not retried; recovery takes a
  // new provider, as the next line checks.
  EXPECT_EQ(ask(p).error().kind(), TokenKind::Unhandled);
  EXPECT_EQ(outcome(ask(provider())), "token dev-token");
}

TEST_F(ProfileFileTokenTest, ConcurrentFirstRequestsInitializeOnce) {
  const auto p = provider();
  std::vector<platform_async::JoinHandle<base_error::Result<Token, TokenError>>> handles;
  // All eight tasks are spawned before any is waited for, so their first requests can overlap on
  // the same provider.
  for (int i = 0; i < 8; ++i) handles.push_back(rt.spawn(p.provide_token().await()));
  int invalid = 0;
  int taken = 0;
  for (auto& h : handles) {
    auto joined = h.wait();
    // Two layers: the task itself must have finished properly, and the result it carries must be
    // an error.
    ASSERT_TRUE(joined && !joined->has_value());
    const auto& r = *joined;
    if (r.error().kind() == TokenKind::InvalidConfiguration) ++invalid;
    if (r.error().kind() == TokenKind::Unhandled) ++taken;
  }
  // Which task gets the original error is left open, only that exactly one does. As 1 + 7 = 8, no
  // request ended with another kind.
  EXPECT_EQ(invalid, 1);
  EXPECT_EQ(taken, 7);
}

}  // namespace
