// The single-sign-on token provider on a virtual clock, against a loopback OIDC service:
// when it serves from memory, reads the file, refreshes and writes back, and how it fails.
#include <gtest/gtest.h>

#include <atomic>
#include <base_error/result.hpp>
#include <filesystem>
#include <string>
#include <vector>

#include "tazu_config/sso/token.hpp"
#include "tazu_vorlin_runtime_testing/fixture.hpp"
#include "tazu_vorlin_runtime_testing/testing.hpp"
#include "tazu_vorlin_types/date_time.hpp"
#include "test_support.hpp"
#include "test_support/temp_dir.hpp"

namespace {

using namespace tazu_config::sso;
using std::chrono::seconds;
using tazu_types::os_shim_internal::Env;
using tazu_types::os_shim_internal::Fs;
using tazu_vorlin_runtime_testing::RecordedRequest;
using tazu_vorlin_runtime_testing::Reply;
using SystemTime = cache::SystemTime;

// Runs the provider on a virtual clock with one loopback CreateToken service. The file starts with
// "old-token" and the service gives "new-token", so the token a request returns tells whether a
// refresh took place, and calls() tells how often the service was asked.
class SsoTokenProviderTest : public tazu_vorlin_runtime_testing::RuntimeTest {
 protected:
  // The cache file of the session "dev": a token expiring `expires_in` from now, with a
  // registration valid for a day when `refreshable`.
  void write_token(seconds expires_in, bool refreshable = true, std::string access = "old-token") {
    const std::string doc = tazu_config_test::cached_token_doc(
        access, clock.now() + expires_in,
        refreshable ? std::optional(clock.now() + seconds(86400)) : std::nullopt);
    ASSERT_TRUE(fs.write_file(path(), doc));
  }
  // Built from `home` on each call, so a test that changes `home` also moves the file that
  // write_token and file() use.
  std::string path() const { return cache::cached_token_path("dev", home); }
  cache::CachedSsoToken file() const {
    return cache::parse_cached_token(fs.read_file(path()).value()).value();
  }

  // Each provider made here starts with an empty memory and no recorded refresh attempt. Tests
  // about spacing or memory must therefore keep one provider, while the table test wants a new one
  // for each case.
  token::SsoTokenProvider provider() {
    // This region differs on purpose from the provider's us-west-2, so the saved file shows which
    // of the two is used. Retries are off so that one refresh attempt is exactly one recorded
    // request.
    auto sdk = tazu_types::sdk_config::SdkConfig::builder();
    sdk.region(tazu_types::region::Region("us-east-1"))
        .endpoint_url(server.url())
        .behavior_version(
            tazu_vorlin_runtime_api::client::behavior_version::BehaviorVersion::latest())
        .sleep_impl(clock.sleep_impl())
        .time_source(clock.time_source())
        .http_client(tazu_vorlin_runtime_testing::LoopbackHttpClient{})
        .retry_config(tazu_vorlin_types::retry::RetryConfig::disabled());
    return token::Builder()
        .session_name("dev")
        .start_url("https://start.example/start")
        .region(tazu_types::region::Region("us-west-2"))
        .sdk_config(std::move(sdk).build())
        .build_with(Env::from_pairs({{"HOME", home}}), fs);
  }

  base_error::Result<cache::CachedSsoToken, tazu_credential_types::TokenError> resolve(
      const token::SsoTokenProvider& p) {
    return run(p.resolve_token(clock.time_source()));
  }
  // Prefers the source's text, because the token error's own message is the same general one for
  // different failures. Success gives an empty string.
  static std::string error_of(
      const base_error::Result<cache::CachedSsoToken, tazu_credential_types::TokenError>& r) {
    if (r) return "";
    return r.error().source() ? r.error().source()->to_string() : r.error().to_string();
  }
  std::size_t calls() const { return server.requests().size(); }
  // The clock moves on by itself only while a call waits on it; tests step to times
  // counted from a decision time.
  void advance_to(SystemTime t) { clock.advance(t - clock.now()); }

  std::string home = "/home/me";
  Fs fs = Fs::from_map({});
  // What CreateToken answers; changed by the tests.
  std::atomic<int> status{200};
  std::string answer =
      R"({"accessToken":"new-token","expiresIn":3600,"refreshToken":"rt2","tokenType":"Bearer"})";
  // Runs inside the handler before the reply is built, that is, after the provider has read the
  // file and before it saves.
  std::function<void()> on_call = [] {};
  // Declared last, so it is destroyed first and its handler cannot run after the status, answer
  // and on_call it reads are gone.
  tazu_vorlin_runtime_testing::LoopbackServer server{[this](const RecordedRequest&) {
    on_call();
    return status == 200 ? Reply{200, {}, answer}
                         : Reply{static_cast<unsigned>(status.load()),
                                 {{"x-amzn-errortype", "InternalServerException"}},
                                 R"({"error":"server_error"})"};
  }};
};

TEST_F(SsoTokenProviderTest, ATokenWellAheadOfItsExpiryIsReadOnceAndThenServedFromMemory) {
  write_token(seconds(3600));
  auto p = provider();
  auto first = resolve(p);
  ASSERT_TRUE(first) << error_of(first);
  EXPECT_EQ(first->access_token.str(), "old-token");
  // The file changes, but the token is served from memory until 300 s before its expiry.
  write_token(seconds(7200), true, "other-token");
  // Leaves 301 s before expiry, one second outside the window, so the changed file must not be
  // noticed yet.
  clock.advance(seconds(3600 - 301));
  EXPECT_EQ(resolve(p)->access_token.str(), "old-token");
  clock.advance(seconds(1));  // now exactly 300 s before: read again
  // The other token was written to last 7200 s and still has about 3900 s left, so it is read but
  // not refreshed.
  EXPECT_EQ(resolve(p)->access_token.str(), "other-token");
  EXPECT_EQ(calls(), 0u);
}

TEST_F(SsoTokenProviderTest, TheRefreshWindowAndExpiryBoundaries) {
  struct Case {
    const char* name;
    seconds expires_in;
    bool refreshable;
    bool registration_at_now;
    std::string outcome;  // the token returned, or the error
    std::size_t calls;
  };
  // The rows stand on both sides of each limit: 301 s and 300 s for the window, 0 s for expiry,
  // and a registration that ends exactly now. Limits are inclusive, so a time equal to now counts
  // as expired.
  const Case cases[] = {
      {"301 s ahead: as read", seconds(301), true, false, "old-token", 0},
      {"exactly 300 s ahead: refreshed", seconds(300), true, false, "new-token", 1},
      {"200 s ahead: refreshed", seconds(200), true, false, "new-token", 1},
      {"expiring soon, not refreshable: as read", seconds(200), false, false, "old-token", 0},
      {"expired exactly now, not refreshable", seconds(0), false, false,
       "the SSO token has expired and cannot be refreshed", 0},
      {"expired, refreshable: refreshed", seconds(-10), true, false, "new-token", 1},
      {"registration expiring exactly now", seconds(0), true, true,
       "the SSO token has expired and cannot be refreshed", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The server keeps the requests of earlier cases, so each case compares against the count
    // before it.
    const std::size_t before = calls();
    write_token(c.expires_in, c.refreshable);
    // write_token can only give a registration of one day or none, so the file is read back and
    // changed. The token itself also expires now, which leaves no way to serve it.
    if (c.registration_at_now) {
      auto t = file();
      t.registration_expires_at = clock.now();
      ASSERT_TRUE(fs.write_file(path(), cache::serialize_cached_token(t)->str()));
    }
    // A new provider for each case, since a token in memory or an attempt within the last 30 s
    // would hide what the file leads to.
    auto r = resolve(provider());
    EXPECT_EQ(r ? r->access_token.str() : error_of(r), c.outcome);
    EXPECT_EQ(calls() - before, c.calls);
  }
}

TEST_F(SsoTokenProviderTest, ARefreshRewritesTheFileWithTheProvidersRegionAndStartUrl) {
  write_token(seconds(200));
  // The decision time: the clock moves on only while the call waits on it.
  const SystemTime decided = clock.now();
  auto r = resolve(provider());
  ASSERT_TRUE(r) << error_of(r);
  // The lifetime of 3600 s runs from the decision time, not from when the answer arrived.
  EXPECT_EQ(r->expires_at, decided + seconds(3600));
  ASSERT_EQ(calls(), 1u);
  const std::string body = server.requests()[0].body;
  // The request must carry the refresh token and client secret found in the file, not values from
  // the configuration.
  EXPECT_NE(body.find(R"("grantType":"refresh_token")"), std::string::npos) << body;
  EXPECT_NE(body.find(R"("refreshToken":"rt")"), std::string::npos) << body;
  EXPECT_NE(body.find(R"("clientSecret":"cs")"), std::string::npos) << body;
  const auto saved = file();
  EXPECT_EQ(saved.access_token.str(), "new-token");
  EXPECT_EQ(saved.refresh_token->str(), "rt2");
  // The provider's region, not the us-east-1 of the SDK configuration.
  EXPECT_EQ(saved.region, "us-west-2");
  EXPECT_EQ(saved.start_url, "https://start.example/start");
  // The answer carries no client id, so it has to be carried over from the old file, or the next
  // refresh could not be made.
  EXPECT_EQ(saved.client_id, "cid");

  // An answer without a refresh token keeps the old one; a zero lifetime expires at once.
  answer = R"({"accessToken":"zero","expiresIn":0})";
  // Needed because the first refresh left a token an hour ahead, which would be served without a
  // call.
  write_token(seconds(200));
  const SystemTime decided_again = clock.now();
  auto zero = resolve(provider());
  ASSERT_TRUE(zero) << error_of(zero);
  EXPECT_EQ(zero->expires_at, decided_again);
  EXPECT_EQ(file().access_token.str(), "zero");
  // "rt" is from the file just rewritten; "rt2" belonged to the earlier answer.
  EXPECT_EQ(file().refresh_token->str(), "rt");
}

TEST_F(SsoTokenProviderTest, ANegativeLifetimeFailsAndLeavesTheFile) {
  answer = R"({"accessToken":"neg","expiresIn":-1})";
  write_token(seconds(200));
  // One provider for both requests, because the attempt time is kept in the provider and a new one
  // would call again in any case.
  auto p = provider();
  auto r = resolve(p);
  EXPECT_EQ(error_of(r), "SSO OIDC responded with a negative expiration duration");
  EXPECT_EQ(file().access_token.str(), "old-token");
  // Not counted as an attempt: the next request calls again at once.
  (void)resolve(p);
  EXPECT_EQ(calls(), 2u);
}

TEST_F(SsoTokenProviderTest, AFailedRefreshServesTheOldTokenAndWaitsThirtySeconds) {
  // An error from the service is a soft failure: the request succeeds with the token from the
  // file.
  status = 500;
  write_token(seconds(200));
  auto p = provider();
  const SystemTime decided = clock.now();
  auto r = resolve(p);
  ASSERT_TRUE(r) << error_of(r);
  EXPECT_EQ(r->access_token.str(), "old-token");
  EXPECT_EQ(calls(), 1u);
  advance_to(decided + seconds(10));  // inside the window: the file is read again, no call
  // With 190 s left the token is inside the window, so memory does not serve it and the file is
  // read; only the 30 s spacing holds the call back.
  EXPECT_EQ(resolve(p)->access_token.str(), "old-token");
  EXPECT_EQ(calls(), 1u);
  // The interval is inclusive and starts at the decision time, so exactly 30 s is enough.
  advance_to(decided + seconds(30));  // 30 s after the first decision: called again
  EXPECT_EQ(resolve(p)->access_token.str(), "old-token");
  EXPECT_EQ(calls(), 2u);
}

TEST_F(SsoTokenProviderTest, AFailedRefreshOfAnExpiredTokenReturnsItOnceThenFails) {
  status = 500;
  // Already expired but refreshable, so the provider tries the service before it gives up.
  write_token(seconds(-5));
  auto p = provider();
  const SystemTime decided = clock.now();
  auto r = resolve(p);
  ASSERT_TRUE(r) << error_of(r);
  // The old token is handed out with its true expiry, 5 s in the past, so the caller can see that
  // it has expired.
  EXPECT_EQ(r->expires_at, decided - seconds(5));
  advance_to(decided + seconds(29));
  // At 29 s the spacing still forbids a new attempt, which makes the token not refreshable, and an
  // expired token that is not refreshable is an error.
  EXPECT_EQ(error_of(resolve(p)), "the SSO token has expired and cannot be refreshed");
  EXPECT_EQ(calls(), 1u);
}

TEST_F(SsoTokenProviderTest, MissingFilesAndHomesAreLoadFailures) {
  auto r = resolve(provider());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), tazu_credential_types::TokenError::Kind::ProviderError);
  EXPECT_EQ(r.error().to_string(), "an error occurred while loading an access token");
  EXPECT_EQ(error_of(r), "failed to load the cached SSO token");
  // The chain has three levels: the general token error, the provider's load failure, and the file
  // error that names the path.
  EXPECT_EQ(r.error().source()->source()->to_string(), "failed to read `" + path() + "`");
}

TEST_F(SsoTokenProviderTest, ARefreshThatCannotBeSavedIsAnErrorAndIsTriedAgain) {
  test_support::TempDir dir;
  home = dir.path().string();
  // A real file system is needed because the test makes the cache folder vanish between the read
  // and the write.
  fs = Fs::real();
  // The folder must exist before write_token, and it must be the one cached_token_path yields
  // under `home`.
  std::filesystem::create_directories(dir / ".tazu/sso/cache");
  write_token(seconds(200));
  // The folder goes while the service is asked.
  on_call = [&] { std::filesystem::rename(dir / ".tazu/sso/cache", dir / "moved"); };
  // Made only after `home` and `fs` have been replaced, since the provider is built from their
  // values at that moment.
  auto p = provider();
  auto r = resolve(p);
  ASSERT_FALSE(r);
  EXPECT_EQ(error_of(r), "failed to load the cached SSO token");
  EXPECT_EQ(r.error().source()->source()->to_string(), "failed to write `" + path() + "`");
  // Put back: the next request refreshes again at once and saves.
  on_call = [] {};
  // The moved folder still holds the old file with its token close to expiry, so a refresh is due
  // again.
  std::filesystem::rename(dir / "moved", dir / ".tazu/sso/cache");
  auto again = resolve(p);
  ASSERT_TRUE(again) << error_of(again);
  EXPECT_EQ(again->access_token.str(), "new-token");
  // Both requests reached the service without the clock being advanced by 30 s: a failed save is
  // not recorded as an attempt.
  EXPECT_EQ(calls(), 2u);
}

TEST_F(SsoTokenProviderTest, TenConcurrentFirstRequestsLoadOnce) {
  // 200 s ahead makes the load include a refresh, so a second load would show up as a second call.
  write_token(seconds(200));
  auto p = provider();
  std::vector<platform_async::JoinHandle<
      base_error::Result<cache::CachedSsoToken, tazu_credential_types::TokenError>>>
      handles;
  // The coroutines run on the provider `p` itself and share its cache, so `p` has to live until
  // each handle has been waited for below.
  for (int i = 0; i < 10; ++i) handles.push_back(rt.spawn(p.resolve_token(clock.time_source())));
  for (auto& h : handles) {
    auto joined = h.wait();
    ASSERT_TRUE(joined && *joined);
    EXPECT_EQ((*joined)->access_token.str(), "new-token");
  }
  EXPECT_EQ(calls(), 1u);
}

TEST_F(SsoTokenProviderTest, ProvideTokenHandsOutABearerToken) {
  write_token(seconds(3600));
  auto p = provider();
  // Goes through the public future, not resolve_token, and so covers the conversion of the cached
  // token into a bearer token with its expiry.
  auto token = run(p.provide_token().await());
  ASSERT_TRUE(token);
  EXPECT_EQ(token->token(), "old-token");
  EXPECT_EQ(token->expiration(), clock.now() + seconds(3600));
}

TEST(SsoTokenBuilder, EveryValueIsRequired) {
  // Both region and sdk_config are missing here; region is checked first, so its message is the
  // one expected. In the second build only sdk_config is missing.
  EXPECT_DEATH((void)token::Builder().session_name("s").start_url("u").build_with(
                   Env::from_pairs({}), Fs::from_map({})),
               "region is required");
  EXPECT_DEATH((void)token::Builder()
                   .region(tazu_types::region::Region("r"))
                   .session_name("s")
                   .start_url("u")
                   .build_with(Env::from_pairs({}), Fs::from_map({})),
               "sdk_config is required");
}

}  // namespace
