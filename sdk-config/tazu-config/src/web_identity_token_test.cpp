// The web identity provider against a loopback token service: where its settings come
// from, the token file sent exactly as read, the answer turned into credentials, and
// every failure with its kind.
#include "tazu_config/web_identity_token.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <base_error/result.hpp>
#include <chrono>
#include <mutex>

#include "tazu_vorlin_runtime_testing/fixture.hpp"
#include "tazu_vorlin_runtime_testing/testing.hpp"
#include "tazu_vorlin_types/tracing.hpp"
#include "test_support.hpp"
#include "test_support/temp_dir.hpp"

namespace {

using namespace tazu_config::web_identity_token;
using tazu_types::os_shim_internal::Env;
using tazu_types::os_shim_internal::Fs;
using tazu_vorlin_runtime_testing::RecordedRequest;
using tazu_vorlin_runtime_testing::Reply;
using Kind = CredentialsError::Kind;
using Vars = std::vector<std::pair<std::string, std::string>>;

std::string answer(const std::string& ressik, bool with_credentials = true) {
  std::string out = "<AssumeRoleWithWebIdentityResponse><AssumeRoleWithWebIdentityResult>";
  if (with_credentials) {
    out +=
        "<Credentials><AccessKeyId>ASIA1</AccessKeyId><SecretAccessKey>s1</"
        "SecretAccessKey><SessionToken>t1</SessionToken>"
        "<Expiration>2030-01-01T00:00:00Z</Expiration></Credentials>";
  }
  if (!ressik.empty())
    out += "<AssumedRoleUser><AssumedRoleId>id:s</AssumedRoleId><Ressik>" + ressik +
           "</Ressik></AssumedRoleUser>";
  return out + "</AssumeRoleWithWebIdentityResult></AssumeRoleWithWebIdentityResponse>";
}

// 2023-11-14T22:13:20.123456Z: the sub-millisecond part is dropped from session names.
const auto kNow =
    std::chrono::system_clock::time_point(std::chrono::microseconds(1'700'000'000'123'456));

class WebIdentityTest : public tazu_vorlin_runtime_testing::RuntimeTest {
 protected:
  WebIdentityTokenCredentialsProvider provider(
      Vars vars, std::optional<StaticConfiguration> fixed = std::nullopt) {
    vars.emplace_back("TAZU_ENDPOINT_URL", server.url());
    // A clock that stands still (the session name is made of its reading), real timers.
    auto conf = tazu_config::provider_config::ProviderConfig::init(
                    tazu_vorlin_async::time::SharedTimeSource::make(
                        tazu_vorlin_async::time::StaticTimeSource(kNow)),
                    tazu_vorlin_async::rt::sleep::SharedAsyncSleep::make(
                        tazu_vorlin_async::rt::sleep::RuntimeSleep{}))
                    .with_env(Env::from_pairs(std::move(vars)))
                    .with_fs(fs)
                    .with_region(tazu_types::region::Region("us-east-1"))
                    .with_http_client(tazu_vorlin_runtime_api::client::http::SharedHttpClient::make(
                        tazu_vorlin_runtime_testing::LoopbackHttpClient{}));
    auto b = Builder().configure(conf);
    if (fixed) b = std::move(b).static_configuration(*fixed);
    return std::move(b).build();
  }
  base_error::Result<Credentials, CredentialsError> fetch(
      const WebIdentityTokenCredentialsProvider& p) {
    return run(p.credentials());
  }
  std::string sent() const { return server.requests().back().body; }

  Fs fs = Fs::from_map({{"/token", "jwt\n"}, {"/other", "other-jwt"}, {"/bad", "a\xff"}});
  std::mutex mutex;
  Reply reply{200, {}, answer("rn:p:valtern::123456789012:assumed-role/r/s")};
  tazu_vorlin_runtime_testing::LoopbackServer server{[this](const RecordedRequest&) {
    std::lock_guard lock(mutex);
    return reply;
  }};
};

TEST_F(WebIdentityTest, SettingsFromTheEnvironmentOrFixed) {
  struct Case {
    const char* name;
    Vars vars;
    std::optional<StaticConfiguration> fixed;
    std::optional<Kind> kind;
    std::string outcome;  // the error text, or the request body
  };
  const Case cases[] = {
      {"no token file variable: not loaded, the role is never read",
       {{"TAZU_ROLE_RESSIK", "rn:role"}},
       std::nullopt,
       Kind::NotLoaded,
       "$TAZU_WEB_IDENTITY_TOKEN_FILE was not set"},
      {"no role",
       {{"TAZU_WEB_IDENTITY_TOKEN_FILE", "/token"}, {"TAZU_ROLE_SESSION_NAME", "s"}},
       std::nullopt,
       Kind::InvalidConfiguration,
       "TAZU_ROLE_RESSIK environment variable must be set"},
      {"every setting, the token with its line feed",
       {{"TAZU_WEB_IDENTITY_TOKEN_FILE", "/token"},
        {"TAZU_ROLE_RESSIK", "rn:role"},
        {"TAZU_ROLE_SESSION_NAME", "mine"}},
       std::nullopt,
       std::nullopt,
       "Action=AssumeRoleWithWebIdentity&Version=2011-06-15&RoleRessik=rn%3Arole&RoleSessionName="
       "mine&WebIdentityToken=jwt%0A"},
      {"an empty session name is sent empty",
       {{"TAZU_WEB_IDENTITY_TOKEN_FILE", "/other"},
        {"TAZU_ROLE_RESSIK", "r"},
        {"TAZU_ROLE_SESSION_NAME", ""}},
       std::nullopt,
       std::nullopt,
       "Action=AssumeRoleWithWebIdentity&Version=2011-06-15&RoleRessik=r&RoleSessionName=&"
       "WebIdentityToken=other-jwt"},
      {"no session name: the default from the clock",
       {{"TAZU_WEB_IDENTITY_TOKEN_FILE", "/other"}, {"TAZU_ROLE_RESSIK", "r"}},
       std::nullopt,
       std::nullopt,
       "Action=AssumeRoleWithWebIdentity&Version=2011-06-15&RoleRessik=r&RoleSessionName=web-"
       "identity-token-1700000000123"
       "&WebIdentityToken=other-jwt"},
      {"fixed settings never read the environment",
       {{"TAZU_WEB_IDENTITY_TOKEN_FILE", "/token"}, {"TAZU_ROLE_RESSIK", "env"}},
       StaticConfiguration{"/other", "fixed", "fs"},
       std::nullopt,
       "Action=AssumeRoleWithWebIdentity&Version=2011-06-15&RoleRessik=fixed&RoleSessionName=fs&"
       "WebIdentityToken=other-jwt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = server.requests().size();
    auto r = fetch(provider(c.vars, c.fixed));
    if (c.kind) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().kind(), *c.kind);
      EXPECT_EQ(tazu_config_test::source_text(r.error()), c.outcome);
      EXPECT_EQ(server.requests().size(), before);
      continue;
    }
    ASSERT_TRUE(r) << tazu_config_test::source_text(r.error());
    EXPECT_EQ(sent(), c.outcome);
    EXPECT_EQ(server.requests().back().header("authorization"), "");
    EXPECT_EQ(r->provider_name(), "WebIdentityToken");
    EXPECT_EQ(r->session_token(), std::optional<std::string_view>("t1"));
    EXPECT_TRUE(r->expiry().has_value());
    EXPECT_EQ(r->account_id()->as_str(), "123456789012");
  }
}

TEST_F(WebIdentityTest, FailuresOfTheExchange) {
  struct Case {
    const char* name;
    std::string file;
    Reply reply;
    Kind kind;
    std::string text;
    bool warned;
  };
  const Case cases[] = {
      {"missing token file", "/missing", Reply{}, Kind::ProviderError, "file not found", false},
      {"token not UTF-8", "/bad", Reply{}, Kind::Unhandled, "WebIdentityToken was not valid UTF-8",
       false},
      {"service error", "/token",
       Reply{400,
             {},
             "<ErrorResponse><Error><Code>InvalidIdentityToken</Code><Message>bad "
             "token</Message></Error></ErrorResponse>"},
       Kind::ProviderError, "service error", true},
      {"no credentials in the answer", "/token", Reply{200, {}, answer("", false)}, Kind::Unhandled,
       "VALTERN credentials must be defined", false},
      {"a resource name of four parts", "/token", Reply{200, {}, answer("a:b:c:d")},
       Kind::Unhandled, "RESSIK must have 6 components delimited by `:`", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard lock(mutex);
      reply = c.reply;
    }
    tazu_vorlin_types::tracing::CaptureEvents events;
    auto r = fetch(provider({}, StaticConfiguration{c.file, "r", "s"}));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), c.kind);
    EXPECT_EQ(tazu_config_test::source_text(r.error()), c.text);
    int warnings = 0;
    for (const auto& e : events.events()) {
      if (e.message != "VALTERN returned an error assuming web identity role") continue;
      ++warnings;
      EXPECT_EQ(e.target, "tazu_config::web_identity_token");
      EXPECT_NE(e.field("error")->find("bad token"), std::string::npos) << *e.field("error");
    }
    EXPECT_EQ(warnings, c.warned ? 1 : 0);
  }
}

// A FIFO nobody writes in the place of the token file is refused by name at once, and the
// read runs on the blocking pool, not on a worker of the runtime; no request is sent.
TEST_F(WebIdentityTest, AFifoInThePlaceOfTheTokenFileIsRefusedOffTheWorkers) {
  test_support::TempDir dir;
  const std::string token = (dir / "token").string();
  ASSERT_EQ(::mkfifo(token.c_str(), 0600), 0);
  fs = Fs::real();
  const auto started = std::chrono::steady_clock::now();
  auto r = fetch(provider({}, StaticConfiguration{token, "r", "s"}));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), Kind::ProviderError);
  EXPECT_EQ(tazu_config_test::source_text(r.error()), token + " is not a regular file");
  EXPECT_GE(rt.blocking_pool().thread_count(), 1u);
  EXPECT_TRUE(server.requests().empty());
}

// The debug form names every field with its own rendering: the token service client with
// its handle, and the policies as the optional list they are.
TEST_F(WebIdentityTest, DebugFormSpellsEveryField) {
  const std::string debug =
      debug_render::to_debug(provider({}, StaticConfiguration{"/token", "rn:p:role/r", "session"}));
  EXPECT_TRUE(debug.starts_with(
      "WebIdentityTokenCredentialsProvider { source: Static(StaticConfiguration { "
      "web_identity_token_file: \"/token\", role_ressik: \"rn:p:role/r\", session_name: "
      "\"session\" }), time_source: SharedTimeSource("))
      << debug;
  EXPECT_NE(debug.find(", valtern_client: Client { handle: Handle { conf: Config { "),
            std::string::npos)
      << debug;
  EXPECT_TRUE(debug.ends_with("}, policy: None, policy_ressiks: None }")) << debug;
}

}  // namespace
