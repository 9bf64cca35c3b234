// The bearer identity of the service clients: what each stored state resolves to, the
// identity's token and expiry as the bearer signer writes them, the errors the SDK is handed,
// and the resolver's fixed answers.
#include "jov_auth/bearer_resolver.hpp"

#include <gtest/gtest.h>

#include <base_error/result.hpp>

#include "jov_auth/oidc.hpp"
#include "jov_auth/sign_in.hpp"
#include "tazu_vorlin_runtime/client/auth/http.hpp"
#include "tazu_vorlin_runtime/client/identity/cache.hpp"
#include "tazu_vorlin_runtime/client/orchestrator/endpoints.hpp"
#include "tazu_vorlin_runtime/client/retries/strategy.hpp"
#include "tazu_vorlin_runtime_api/client/identity/http.hpp"
#include "tazu_vorlin_runtime_testing/fixture.hpp"
#include "tazu_vorlin_runtime_testing/testing.hpp"

namespace jov_auth::keystone_id {
namespace {

using namespace std::chrono_literals;
namespace id = tazu_vorlin_runtime_api::client::identity;
namespace api = tazu_vorlin_runtime_api::client;
using secret_store::Secret;
using tazu_vorlin_runtime_testing::LoopbackServer;
using tazu_vorlin_runtime_testing::RecordedRequest;
using tazu_vorlin_runtime_testing::Reply;
using IdentityResult = base_error::Result<id::Identity, tazu_vorlin_types::error::BoxError>;

// A store whose every read fails as an unreadable keychain does.
class BrokenStore final : public secret_store::Backend {
 public:
  boost::asio::awaitable<secret_store::Result<std::optional<Secret>>> get(std::string) override {
    co_return std::unexpected(
        error::Error::security("The user name or passphrase you entered is not correct."));
  }
  boost::asio::awaitable<secret_store::Result<void>> set(std::string, std::string) override {
    co_return secret_store::Result<void>{};
  }
  boost::asio::awaitable<secret_store::Result<void>> remove(std::string) override {
    co_return secret_store::Result<void>{};
  }
};

// Components of a client that the resolver is installed in; `name` tells two apart.
api::runtime_components::RuntimeComponents components(std::string_view name) {
  namespace rt = tazu_vorlin_runtime::client;
  api::runtime_components::RuntimeComponentsBuilder b(name);
  b.set_retry_strategy(
      api::retries::SharedRetryStrategy::make(rt::retries::strategy::NeverRetryStrategy{}));
  b.set_auth_scheme_option_resolver(api::auth::SharedAuthSchemeOptionResolver::make(
      api::auth::static_resolver::StaticAuthSchemeOptionResolver(
          {api::auth::AuthSchemeId("http-bearer-auth")})));
  b.set_endpoint_resolver(api::endpoint::SharedEndpointResolver::make(
      rt::orchestrator::endpoints::StaticUriEndpointResolver("http://127.0.0.1")));
  b.push_auth_scheme(rt::auth::http::BearerAuthScheme{});
  b.set_identity_cache(rt::identity::cache::IdentityCache::no_cache());
  b.set_identity_resolver(api::auth::AuthSchemeId("http-bearer-auth"), BearerResolver{});
  auto built = std::move(b).build();
  if (!built) ADD_FAILURE() << built.error().to_string();
  return std::move(*built);
}

class Bearer : public tazu_vorlin_runtime_testing::RuntimeTest {
 protected:
  Bearer() {
    settings.endpoint_url = server.url();
    settings.http_client = tazu_vorlin_runtime_api::client::http::SharedHttpClient::make(
        tazu_vorlin_runtime_testing::LoopbackHttpClient{});
  }

  IdentityResult resolve(const BearerResolver& resolver,
                         const api::runtime_components::RuntimeComponents& with,
                         const tazu_vorlin_types::config_bag::ConfigBag& bag) {
    auto done = rt.block_on(resolver.resolve_identity(with, bag).await());
    EXPECT_TRUE(done.has_value());
    return done ? std::move(*done)
                : IdentityResult(std::unexpected(tazu_vorlin_types::error::box_message("dropped")));
  }
  // The header the bearer scheme's signer writes for `identity`.
  std::string authorization(const id::Identity& identity) {
    tazu_vorlin_runtime_api::http::request::Request request(
        tazu_vorlin_types::body::SdkBody::empty());
    auto signed_ = tazu_vorlin_runtime::client::auth::http::BearerAuthSigner{}.sign_http_request(
        request, identity, api::auth::AuthSchemeEndpointConfig::empty(), one, bag);
    EXPECT_TRUE(signed_);
    return std::string(request.headers().get("authorization").value_or("<none>"));
  }
  void store_text(std::optional<std::string> text) {
    if (text) {
      ASSERT_TRUE(rt.block_on(store.set(secret_store::TOKEN_KEY, *text)).value());
    } else {
      (void)rt.block_on(store.remove(secret_store::TOKEN_KEY));
    }
  }

  LoopbackServer server{[this](const RecordedRequest&) {
    ++renewals;
    return Reply{
        200,
        {},
        R"({"accessToken":"renewed-at","tokenType":"Bearer","expiresIn":3600,"refreshToken":"r2"})"};
  }};
  std::atomic<int> renewals{0};
  OidcSettings settings;
  secret_store::SecretStore store{secret_store::memory_backend()};
  api::runtime_components::RuntimeComponents one = components("one");
  api::runtime_components::RuntimeComponents two = components("two");
  tazu_vorlin_types::config_bag::ConfigBag bag;
};

KeystoneIdToken token_expiring_at(OffsetDateTime at, std::string access = "stored-at") {
  KeystoneIdToken t;
  t.access_token = Secret{std::move(access)};
  t.expires_at = at;
  t.refresh_token = Secret{"stored-rt"};
  t.region = "us-east-1";
  t.scopes = scope::scopes();
  return t;
}

TEST_F(Bearer, EachStoredStateResolvesToTheTokensIdentityOrTheReadsError) {
  const auto now = std::chrono::system_clock::now();
  // An hour ahead, written at +02:00 with nanoseconds.
  auto ahead = OffsetDateTime::from_system(now + 1h);
  ahead.offset_seconds = 7200;
  ahead.nanos = 123456789;
  DeviceRegistration registration;
  registration.client_id = "cid";
  registration.client_secret = Secret{"cs"};
  registration.client_secret_expires_at = OffsetDateTime::from_system(now + 24h);
  registration.region = "us-east-1";
  registration.scopes = scope::scopes();
  ASSERT_TRUE(rt.block_on(store.set(secret_store::REGISTRATION_KEY, registration.to_json().value()))
                  .value());

  struct Case {
    const char* what;
    std::optional<std::string> stored;
    std::string outcome;  // "Bearer <token>" or the error's display
    std::optional<error::Error::Kind> kind;
    int renewals;
  } cases[] = {
      {"nothing stored", std::nullopt, "No token", error::Error::Kind::NoToken, 0},
      {"null", "null", "No token", error::Error::Kind::NoToken, 0},
      {"not a token record", R"({"accessToken":1})", "", error::Error::Kind::Json, 0},
      {"valid for an hour", token_expiring_at(ahead).to_json().value(), "Bearer stored-at",
       std::nullopt, 0},
      {"expiring, renewed",
       token_expiring_at(OffsetDateTime::from_system(now + 30s)).to_json().value(),
       "Bearer renewed-at", std::nullopt, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    store_text(c.stored);
    renewals = 0;
    BearerResolver resolver(make_sign_in(store, settings));
    auto got = resolve(resolver, one, bag);
    EXPECT_EQ(renewals.load(), c.renewals);
    if (c.kind) {
      ASSERT_FALSE(got);
      const auto* held = dynamic_cast<const SignInErrorObject*>(got.error().get());
      ASSERT_NE(held, nullptr);
      EXPECT_EQ(held->error().kind(), *c.kind);
      if (!c.outcome.empty()) {
        EXPECT_EQ(got.error()->to_string(), c.outcome);
      }
      EXPECT_EQ(got.error()->to_string(), held->error().display());
      continue;
    }
    ASSERT_TRUE(got) << got.error()->to_string();
    EXPECT_EQ(authorization(*got), c.outcome);
    // The token's expiry on the token and on the identity alike: the stored instant, or the
    // renewal's hour.
    const auto* token = got->data<id::http::Token>();
    ASSERT_NE(token, nullptr);
    ASSERT_TRUE(got->expiration());
    EXPECT_EQ(token->expiration(), got->expiration());
    auto stored_now = KeystoneIdToken::from_json(
        rt.block_on(store.get(secret_store::TOKEN_KEY)).value().value()->value);
    EXPECT_EQ(*got->expiration(), stored_now.value().value().expires_at.to_system());
    if (c.renewals == 0) {
      EXPECT_EQ(*got->expiration(), ahead.to_system());
    } else {
      EXPECT_GT(*got->expiration(), now + 3599s);
    }
  }
}

TEST_F(Bearer, AnExpiryBeforeTheEpochIsKeptAsItIs) {
  // The present is 1960 here, so a token of 1969 is still good.
  settings.now = [] {
    return std::chrono::system_clock::time_point(-std::chrono::seconds(315619200));
  };
  const auto before = OffsetDateTime{-86400, 500, -3600};  // 1969-12-31T00:00:00.0000005 at -01:00
  store_text(token_expiring_at(before).to_json().value());
  auto got = resolve(BearerResolver(make_sign_in(store, settings)), one, bag);
  ASSERT_TRUE(got) << got.error()->to_string();
  EXPECT_EQ(got->expiration(), before.to_system());
  EXPECT_EQ(got->data<id::http::Token>()->expiration(), before.to_system());
  EXPECT_LT(got->expiration()->time_since_epoch(), std::chrono::nanoseconds(0));
}

TEST_F(Bearer, FailuresReachTheClientAsTheSignInErrorWithItsCauses) {
  // An unreadable store: the store's error, not "No token".
  {
    auto got = resolve(BearerResolver(make_sign_in(
                           secret_store::SecretStore(std::make_shared<BrokenStore>()), settings)),
                       one, bag);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error()->to_string(),
              "Security error: The user name or passphrase you entered is not correct.");
    EXPECT_EQ(debug_render::to_debug(*got.error()),
              "Security(\"The user name or passphrase you entered is not correct.\")");
  }
  // A renewal the service refuses: the refresh's SDK error with its whole chain.
  LoopbackServer refusing([](const RecordedRequest&) {
    return Reply{
        400, {{"x-olvex-errortype", "InvalidGrantException"}}, R"({"error":"invalid_grant"})"};
  });
  settings.endpoint_url = refusing.url();
  DeviceRegistration registration;
  registration.client_id = "cid";
  registration.client_secret = Secret{"cs"};
  registration.client_secret_expires_at =
      OffsetDateTime::from_system(std::chrono::system_clock::now() + 24h);
  registration.region = "us-east-1";
  registration.scopes = scope::scopes();
  ASSERT_TRUE(rt.block_on(store.set(secret_store::REGISTRATION_KEY, registration.to_json().value()))
                  .value());
  store_text(token_expiring_at(OffsetDateTime::from_system(std::chrono::system_clock::now()))
                 .to_json()
                 .value());
  auto got = resolve(BearerResolver(make_sign_in(store, settings)), one, bag);
  ASSERT_FALSE(got);
  const auto* held = dynamic_cast<const SignInErrorObject*>(got.error().get());
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(held->error().kind(), error::Error::Kind::SdkCreateToken);
  std::vector<std::string> expected{held->error().display()};
  for (const auto* c = held->error().source(); c != nullptr; c = c->source())
    expected.push_back(c->display());
  EXPECT_GE(expected.size(), 2u);
  EXPECT_EQ(tazu_vorlin_runtime_testing::error_chain(*got.error()), expected);
  EXPECT_EQ(debug_render::to_debug(*got.error()), held->error().debug());
}

TEST_F(Bearer, TheResolverIgnoresItsClientAndAnswersTheInterfacesDefaults) {
  store_text(token_expiring_at(OffsetDateTime::from_system(std::chrono::system_clock::now() + 1h))
                 .to_json()
                 .value());
  BearerResolver resolver(make_sign_in(store, settings));
  tazu_vorlin_types::config_bag::ConfigBag other_bag;
  auto a = resolve(resolver, one, bag);
  auto b = resolve(resolver, two, other_bag);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(authorization(*a), authorization(*b));
  EXPECT_EQ(a->expiration(), b->expiration());

  EXPECT_EQ(debug_render::to_debug(static_cast<const id::ResolveIdentity&>(resolver)),
            "BearerResolver");
  EXPECT_FALSE(resolver.fallback_on_interrupt().has_value());
  EXPECT_EQ(resolver.cache_location(), id::IdentityCacheSite::RuntimeComponentsCache);
  EXPECT_FALSE(resolver.cache_partition().has_value());
  // Each client that installs one gets a partition of its own.
  auto first = id::SharedIdentityResolver::make(BearerResolver{});
  auto second = id::SharedIdentityResolver::make(BearerResolver{});
  EXPECT_NE(first.cache_partition(), second.cache_partition());
}

TEST_F(Bearer, TheResolverWithoutASignInReadsThroughTheInstalledOne) {
  store_text(token_expiring_at(OffsetDateTime::from_system(std::chrono::system_clock::now() + 1h),
                               "installed-at")
                 .to_json()
                 .value());
  install_sign_in(make_sign_in(store, settings));
  auto got = resolve(BearerResolver{}, one, bag);
  install_sign_in(nullptr);
  ASSERT_TRUE(got) << got.error()->to_string();
  EXPECT_EQ(authorization(*got), "Bearer installed-at");
}

}  // namespace
}  // namespace jov_auth::keystone_id
