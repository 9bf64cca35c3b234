// Single-sign-on role credentials against a loopback OIDC service and portal: where the
// bearer token comes from, what the portal is asked and how its answers become
// credentials or errors.
#include <gtest/gtest.h>

#include <base_error/result.hpp>
#include <mutex>
#include <string>

#include "tazu_config/sso/credentials.hpp"
#include "tazu_vorlin_runtime_testing/fixture.hpp"
#include "tazu_vorlin_runtime_testing/testing.hpp"
#include "test_support.hpp"

namespace {

using namespace tazu_config::sso;
using std::chrono::seconds;
using tazu_config::provider_config::ProviderConfig;
using tazu_credential_types::CredentialsError;
using tazu_types::os_shim_internal::Env;
using tazu_types::os_shim_internal::Fs;
using tazu_vorlin_runtime_testing::RecordedRequest;
using tazu_vorlin_runtime_testing::Reply;
using Kind = CredentialsError::Kind;
using SystemTime = cache::SystemTime;

// Serves both as the configured start URL and, when no session is named, as the identifier of the
// cache file.
constexpr const char* kStartUrl = "https://start.example/start";

// Runs a real provider against two loopback servers: oidc hands out "refreshed-token" and portal
// gives what portal_answers last set. Since the cache file holds "cached-token", the bearer header
// the portal records shows which path the token took.
class SsoCredentialsTest : public tazu_vorlin_runtime_testing::RuntimeTest {
 protected:
  // The cache file of `identifier`: a token expiring `expires_in` from now, refreshable
  // (client registration and refresh token) when asked.
  void write_token(const std::string& identifier, seconds expires_in, bool refreshable) {
    // Without a registration expiry the token counts as not refreshable, so `refreshable` is
    // decided by this one optional value.
    const std::string doc = tazu_config_test::cached_token_doc(
        "cached-token", clock.now() + expires_in,
        refreshable ? std::optional(clock.now() + seconds(86400)) : std::nullopt);
    ASSERT_TRUE(fs.write_file(cache::cached_token_path(identifier, "/home"), doc));
  }

  // HOME must match the "/home" that write_token uses, or the provider would look for its file
  // elsewhere. The two endpoint variables send the portal and token calls to the loopback servers.
  ProviderConfig provider_config() {
    return ProviderConfig::init(clock.time_source(), clock.sleep_impl())
        .with_env(Env::from_pairs({{"HOME", "/home"},
                                   {"TAZU_ENDPOINT_URL_SSO", portal.url()},
                                   {"TAZU_ENDPOINT_URL_SSO_OIDC", oidc.url()}}))
        .with_fs(fs)
        .with_http_client(tazu_vorlin_runtime_api::client::http::SharedHttpClient::make(
            tazu_vorlin_runtime_testing::LoopbackHttpClient{}))
        .with_region(tazu_types::region::Region("loader-region"));
  }

  // With a session the token comes from that session's file through the refreshing token provider;
  // with nullopt it comes from the start URL's file and is not refreshed.
  credentials::SsoCredentialsProvider provider(std::optional<std::string> session) {
    return credentials::SsoCredentialsProvider(
        provider_config(), credentials::SsoProviderConfig{"123456789012", "Reader", kStartUrl,
                                                          tazu_types::region::Region("sso-region"),
                                                          std::move(session)});
  }

  base_error::Result<tazu_credential_types::Credentials, CredentialsError> ask(
      const credentials::SsoCredentialsProvider& p) {
    return run(p.provide_credentials().await());
  }

  // What the portal answers from now on.
  void portal_answers(unsigned status, std::string body) {
    // Status and body change under one lock, so the portal handler cannot pair a new status with
    // an old body.
    std::lock_guard lock(mutex);
    portal_status = status;
    portal_answer = std::move(body);
  }

  Fs fs = Fs::from_map({});
  // Declared before the servers, as are the answer and status: members are destroyed in reverse
  // order, so the portal handler, which captures this, does not outlive what it reads.
  std::mutex mutex;
  std::string portal_answer =
      R"({"roleCredentials":{"accessKeyId":"ASIA","secretAccessKey":"secret","sessionToken":"session","expiration":1700000000123}})";
  unsigned portal_status = 200;
  tazu_vorlin_runtime_testing::LoopbackServer oidc{[](const RecordedRequest&) {
    return Reply{
        200, {}, R"({"accessToken":"refreshed-token","expiresIn":3600,"tokenType":"Bearer"})"};
  }};
  tazu_vorlin_runtime_testing::LoopbackServer portal{[this](const RecordedRequest&) {
    std::lock_guard lock(mutex);
    // For a status other than 200 the stored answer is ignored and this fixed refusal is sent,
    // which is why a test may pass an empty body with 401.
    if (portal_status != 200) {
      return Reply{portal_status,
                   {{"x-amzn-errortype", "UnauthorizedException"}},
                   R"({"message":"Session token not found or invalid"})"};
    }
    return Reply{200, {}, portal_answer};
  }};
};

TEST_F(SsoCredentialsTest, ASessionTokenAboutToExpireIsRefreshedBeforeThePortalCall) {
  // 200 s lies inside the 300 s refresh window, and the registration is valid for a day, so a
  // refresh is due though the token still works.
  write_token("dev", seconds(200), true);
  auto r = ask(provider("dev"));
  ASSERT_TRUE(r) << r.error().to_string();
  ASSERT_EQ(oidc.requests().size(), 1u);
  ASSERT_EQ(portal.requests().size(), 1u);
  const auto call = portal.requests()[0];
  EXPECT_EQ(call.method, "GET");
  EXPECT_EQ(call.target, "/federation/credentials?role_name=Reader&account_id=123456789012");
  // The token from the OIDC answer, not the file's "cached-token", which shows that the refresh
  // finished before the portal was asked. It travels in its own header and the authorization
  // header stays empty.
  EXPECT_EQ(call.header("x-zorv-sso_bearer_token"), "refreshed-token");
  EXPECT_EQ(call.header("authorization"), "");

  EXPECT_EQ(r->access_key_id(), "ASIA");
  EXPECT_EQ(r->secret_access_key(), "secret");
  EXPECT_EQ(r->session_token(), "session");
  EXPECT_EQ(r->account_id()->as_str(), "123456789012");
  EXPECT_EQ(r->provider_name(), "SSO");
  // The portal counts in milliseconds: 1700000000123 is 1700000000 s and 123 ms, and the fraction
  // must survive.
  EXPECT_EQ(*r->expiry(), SystemTime(std::chrono::milliseconds(1700000000123)));
}

TEST_F(SsoCredentialsTest, WithoutASessionTheStartUrlsFileIsSentAsReadEvenWhenExpired) {
  // An hour past expiry and without a registration, this token would be refused on the session
  // path.
  write_token(kStartUrl, seconds(-3600), false);
  portal_answers(401, "");
  auto r = ask(provider(std::nullopt));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), Kind::ProviderError);
  ASSERT_EQ(portal.requests().size(), 1u);
  EXPECT_EQ(portal.requests()[0].header("x-zorv-sso_bearer_token"), "cached-token");
  EXPECT_EQ(oidc.requests().size(), 0u);
  // The portal's refusal is the source, as the operation error.
  const auto chain = tazu_vorlin_runtime_testing::error_chain(r.error());
  // The length is only bounded from below: the outer message must come first and the portal's own
  // text last, while the wrapping between them is left open.
  ASSERT_GE(chain.size(), 2u);
  EXPECT_EQ(chain[0], "an error occurred while loading credentials");
  EXPECT_NE(chain.back().find("Session token not found or invalid"), std::string::npos)
      << chain.back();

  // The same file with a live portal gives credentials.
  portal_answers(200,
                 R"({"roleCredentials":{"accessKeyId":"a","secretAccessKey":"s","expiration":0}})");
  // This answer has no session token and an expiration of 0, and both are accepted. The file is
  // unchanged since the refusal, so the portal's answer alone decided the outcome.
  EXPECT_TRUE(ask(provider(std::nullopt)));
}

TEST_F(SsoCredentialsTest, TokenFailuresComeBeforeAnyPortalCall) {
  // No cache file of the start URL: the read error names the full path.
  auto missing = ask(provider(std::nullopt));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), Kind::ProviderError);
  EXPECT_EQ(tazu_vorlin_runtime_testing::error_chain(missing.error()),
            (std::vector<std::string>{
                "an error occurred while loading credentials",
                "failed to read `" + cache::cached_token_path(kStartUrl, "/home") + "`",
                "file not found"}));

  // A session token that has expired and cannot be refreshed.
  write_token("dev", seconds(-1), false);
  // One second past expiry and without a registration: the token provider gives up before any
  // network call, and its error becomes the source of the credentials error.
  auto expired = ask(provider("dev"));
  ASSERT_FALSE(expired);
  EXPECT_EQ(expired.error().kind(), Kind::ProviderError);
  EXPECT_EQ(tazu_vorlin_runtime_testing::error_chain(expired.error()),
            (std::vector<std::string>{"an error occurred while loading credentials",
                                      "an error occurred while loading an access token",
                                      "the SSO token has expired and cannot be refreshed"}));
  EXPECT_EQ(portal.requests().size(), 0u);
  EXPECT_EQ(oidc.requests().size(), 0u);
}

TEST_F(SsoCredentialsTest, PortalAnswerShapes) {
  struct Case {
    const char* answer;
    std::string outcome;  // the unhandled error's source, or "session token: <token or none>"
  };
  // Each failing answer lacks one thing: the whole roleCredentials object, the key id or the
  // secret. The last two differ only in the session token, which is optional.
  const Case cases[] = {
      {R"({})", "SSO did not return credentials"},
      {R"({"roleCredentials":{"secretAccessKey":"s","expiration":0}})",
       "no access key id in response"},
      {R"({"roleCredentials":{"accessKeyId":"a","expiration":0}})", "no secret key in response"},
      {R"({"roleCredentials":{"accessKeyId":"a","secretAccessKey":"s","expiration":0}})",
       "session token: none"},
      {R"({"roleCredentials":{"accessKeyId":"a","secretAccessKey":"s","sessionToken":"t","expiration":0}})",
       "session token: t"},
  };
  // An hour ahead is well outside the refresh window, so one provider shared by all the cases can
  // keep the token in memory and no OIDC call is needed.
  write_token("dev", seconds(3600), false);
  const auto p = provider("dev");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    portal_answers(200, c.answer);
    auto r = ask(p);
    if (r) {
      EXPECT_EQ("session token: " + std::string(r->session_token().value_or("none")), c.outcome);
      EXPECT_EQ(r->account_id()->as_str(), "123456789012");
      EXPECT_EQ(r->provider_name(), "SSO");
    } else {
      // A 200 answer with missing parts is Unhandled, unlike a refusal by the portal or a token
      // failure, which are ProviderError.
      EXPECT_EQ(r.error().kind(), Kind::Unhandled);
      EXPECT_EQ(r.error().source()->to_string(), c.outcome);
    }
  }
  // One portal call per request; the token is served from memory.
  EXPECT_EQ(portal.requests().size(), std::size(cases));
}

TEST(SsoCredentialsExpiration, MillisecondsBecomeSecondsRoundedDownAndNanoseconds) {
  using std::chrono::nanoseconds;
  // Negative values show the rounding: -1500 ms is -2 s plus 500,000,000 ns, which together make
  // -1.5 s. Rounding toward zero would give -1 s and leave a negative nanosecond part.
  const std::pair<std::int64_t, nanoseconds> cases[] = {
      {0, nanoseconds(0)},
      {1999, nanoseconds(1'999'000'000)},
      {-1, nanoseconds(-1'000'000)},
      {-1500, nanoseconds(-1'500'000'000)},
      {1700000000123, nanoseconds(1'700'000'000'123'000'000)},
  };
  for (const auto& [millis, since_epoch] : cases) {
    SCOPED_TRACE(millis);
    auto t = credentials::expiration_from_millis(millis);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->time_since_epoch(), since_epoch);
  }
  // The largest 64-bit count of milliseconds must come back as an error and not wrap into a wrong
  // time.
  auto too_far = credentials::expiration_from_millis(INT64_MAX);
  ASSERT_FALSE(too_far);
  EXPECT_EQ(too_far.error().kind(), Kind::Unhandled);
  EXPECT_EQ(too_far.error().source()->to_string(),
            "expiration could not be converted into a system time: overflow occurred when adding "
            "duration to UNIX_EPOCH");
}

}  // namespace
