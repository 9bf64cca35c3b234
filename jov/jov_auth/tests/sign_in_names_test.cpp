// The sign-in's entry points by the names their callers use: the browser sign-in's start as
// the product makes it (start URL and region), and the stored token's own load and save.
#include <gtest/gtest.h>

#include <base_error/result.hpp>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "jov_auth/keystone_id.hpp"
#include "jov_auth/oidc.hpp"
#include "jov_auth/secret_store.hpp"
#include "platform_async/runtime.hpp"
#include "tazu_vorlin_runtime_testing/testing.hpp"

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using jov_auth::error::Error;
using jov_auth::keystone_id::KeystoneIdToken;
using jov_auth::keystone_id::OAuthFlow;
using jov_auth::keystone_id::OffsetDateTime;
using jov_auth::secret_store::Secret;
using jov_auth::secret_store::SecretStore;
using tazu_vorlin_runtime_testing::LoopbackServer;
using tazu_vorlin_runtime_testing::RecordedRequest;
using tazu_vorlin_runtime_testing::Reply;

// These checks run at compile time: decltype only names the type of each call, so no sign-in
// starts and no store is touched. A changed parameter list or return type stops the build here
// instead of failing a test.
static_assert(
    std::is_same_v<
        decltype(jov_auth::pkce::start_pkce_authorization(std::optional<std::string>{},
                                                          std::optional<std::string>{})),
        asio::awaitable<base_error::Result<
            std::pair<jov_auth::pkce::OidcPkceClient, jov_auth::pkce::PkceRegistration>, Error>>>);
// The start's client is the region's OIDC client, and the finish's.
static_assert(std::is_convertible_v<const jov_auth::pkce::OidcPkceClient&,
                                    const jov_auth::keystone_id::OidcClient&>);
static_assert(std::is_convertible_v<const jov_auth::pkce::OidcPkceClient&,
                                    const jov_auth::pkce::PkceClient&>);
// The call with one argument has to compile next to the one with a flag below, so the second
// parameter must keep its default.
static_assert(
    std::is_same_v<decltype(KeystoneIdToken::load(std::declval<const SecretStore&>())),
                   asio::awaitable<base_error::Result<std::optional<KeystoneIdToken>, Error>>>);
static_assert(
    std::is_same_v<decltype(KeystoneIdToken::load(std::declval<const SecretStore&>(), true)),
                   asio::awaitable<base_error::Result<std::optional<KeystoneIdToken>, Error>>>);
// The token is const here, so save has to stay callable on a token the caller may not change.
static_assert(std::is_same_v<decltype(std::declval<const KeystoneIdToken&>().save(
                                 std::declval<const SecretStore&>())),
                             asio::awaitable<base_error::Result<void, Error>>>);

// The OIDC service of the product's settings moved to `url` while it lives.
class EndpointAt {
 public:
  // Takes effect at construction, so it must be built before the code under test looks up the
  // endpoint.
  explicit EndpointAt(const std::string& url) {
    // The old value is copied into a string before setenv runs, because the pointer from getenv
    // may no longer be valid once the variable changes.
    if (const char* was = std::getenv("YELM_OIDC_ENDPOINT_URL")) before_ = was;
    ::setenv("YELM_OIDC_ENDPOINT_URL", url.c_str(), 1);
  }
  // Puts back exactly what was there: a variable that was set to the empty string becomes empty
  // again, and one that was not set is removed.
  ~EndpointAt() {
    if (before_)
      ::setenv("YELM_OIDC_ENDPOINT_URL", before_->c_str(), 1);
    else
      ::unsetenv("YELM_OIDC_ENDPOINT_URL");
  }

 private:
  // Empty means that the variable was not set, which differs from holding an empty string.
  std::optional<std::string> before_;
};

// A complete PKCE token whose expiry is counted from the time of the call, so 3600s gives one that
// is valid for the next hour.
KeystoneIdToken token_expiring_in(std::chrono::seconds left) {
  KeystoneIdToken t;
  t.access_token = Secret{"stored-at"};
  t.expires_at = OffsetDateTime::from_system(std::chrono::system_clock::now() + left);
  t.refresh_token = Secret{"stored-rt"};
  t.region = "us-east-1";
  t.start_url = "https://corp.example/start";
  t.oauth_flow = OAuthFlow::PKCE;
  t.scopes = jov_auth::scope::scopes();
  return t;
}

class SignInNames : public ::testing::Test {
 protected:
  // Runs a task to its end on the fixture's runtime. The check here covers only the run itself; an
  // error inside T is left to the test.
  template <class T>
  T block(asio::awaitable<T> task) {
    auto done = runtime.block_on(std::move(task));
    EXPECT_TRUE(done.has_value());
    return std::move(*done);
  }

  // Registration gets a client, and every other target gets the token answer, which is how a
  // refresh comes back with "renewed-at".
  LoopbackServer server{[](const RecordedRequest& r) {
    if (r.target == "/client/register")
      return Reply{200, {}, R"({"clientId":"named","clientSecret":"s","clientSecretExpiresAt":1})"};
    return Reply{200, {}, R"({"accessToken":"renewed-at","expiresIn":3600,"refreshToken":"r"})"};
  }};
  // Must stay declared after the server, whose URL it reads on construction.
  EndpointAt endpoint{server.url()};
  SecretStore store{jov_auth::secret_store::memory_backend()};
  // Declared last and so destroyed first, while the store, the endpoint setting and the server
  // still exist.
  platform_async::Runtime runtime{platform_async::RuntimeOptions{2}};
};

TEST_F(SignInNames, TheBrowserSignInStartsWithTheStartUrlAndTheRegion) {
  // With neither value given, the default start URL and "us-east-1" are expected; given values
  // must come through unchanged.
  struct Case {
    std::optional<std::string> start_url;
    std::optional<std::string> region;
    std::string issuer;
    std::string in_region;
  } cases[] = {
      {std::nullopt, std::nullopt, std::string(jov_auth::keystone_id::DEFAULT_START_URL),
       "us-east-1"},
      {"https://corp.example/start", "eu-west-1", "https://corp.example/start", "eu-west-1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in_region);
    auto started = block(jov_auth::pkce::start_pkce_authorization(c.start_url, c.region));
    ASSERT_TRUE(started) << started.error().display();
    // The names refer into `started`, which keeps the client and registration alive for the rest
    // of the pass.
    auto& [client, registration] = *started;
    const jov_auth::keystone_id::OidcClient& oidc = client;
    (void)oidc;
    EXPECT_EQ(registration.region, c.in_region);
    EXPECT_EQ(registration.issuer_url, c.issuer);
    // The address is the loopback server's, which shows that the environment setting reached the
    // start.
    EXPECT_TRUE(registration.url.starts_with(server.url() + "/authorize?response_type=code"))
        << registration.url;
    // The newest request belongs to this pass. The issuers of the two cases differ, so a request
    // left from the first pass would not match in the second.
    EXPECT_NE(server.requests().back().body.find("\"issuerUrl\":\"" + c.issuer + "\""),
              std::string::npos)
        << server.requests().back().body;
  }
}

TEST_F(SignInNames, TheStoredTokensSaveAndLoad) {
  // Nothing stored: no token.
  auto none = block(KeystoneIdToken::load(store));
  // An empty store is a success holding no token, not an error.
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, std::nullopt);
  // Saved, then loaded: the same record; the stored text is its JSON form.
  const auto token = token_expiring_in(3600s);
  ASSERT_TRUE(block(token.save(store)));
  auto stored = block(store.get(jov_auth::secret_store::TOKEN_KEY));
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ((*stored)->value, token.to_json().value());
  auto loaded = block(KeystoneIdToken::load(store, false));
  ASSERT_TRUE(loaded);
  EXPECT_EQ(*loaded, std::optional<KeystoneIdToken>(token));
  // With an hour left, the plain load contacts no server. This also makes the count of one further
  // down belong to the forced load alone.
  EXPECT_TRUE(server.requests().empty());
  // Forced, the valid token goes to the refresh (as the stored client), which stores the
  // renewed one.
  jov_auth::keystone_id::DeviceRegistration client;
  client.client_id = "named";
  client.client_secret = Secret{"s"};
  // Expires a day ahead, so the stored client is still current when the refresh looks for it.
  client.client_secret_expires_at =
      OffsetDateTime::from_system(std::chrono::system_clock::now() + 24h);
  client.region = "us-east-1";
  client.oauth_flow = OAuthFlow::PKCE;
  client.scopes = jov_auth::scope::scopes();
  // The registration has to be in the store before the forced load, which receives only the store
  // and the flag.
  ASSERT_TRUE(block(store.set(jov_auth::secret_store::REGISTRATION_KEY, client.to_json().value())));
  auto forced = block(KeystoneIdToken::load(store, true));
  ASSERT_TRUE(forced && *forced) << (forced ? "no token" : forced.error().display());
  EXPECT_EQ((*forced)->access_token.value, "renewed-at");
  // Exactly one request means that the stored client was used and no new one was registered first.
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_NE(server.requests()[0].body.find("\"grantType\":\"refresh_token\""), std::string::npos);
  // A plain load now returns the renewed token, so the forced load wrote it over the old one as
  // well as returning it.
  EXPECT_EQ(block(KeystoneIdToken::load(store)).value(), *forced);
}

}  // namespace
