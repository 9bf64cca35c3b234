// Providers as identity resolvers: partitions of the shared handles and the identities
// they resolve.
#include <gtest/gtest.h>

#include <base_error/result.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "tazu_credential_types/provider/credentials.hpp"
#include "tazu_credential_types/provider/token.hpp"

namespace {

namespace id = tazu_vorlin_runtime_api::client::identity;
using tazu_credential_types::Credentials;
using tazu_credential_types::CredentialsBuilder;
using tazu_credential_types::CredentialsError;
using tazu_credential_types::attributes::AccountId;
using tazu_credential_types::provider::credentials::ProvideCredentials;
using tazu_credential_types::provider::credentials::SharedCredentialsProvider;
using tazu_credential_types::provider::credentials::StaticProvider;

// Runs the identity future of a resolver to its end.
template <class Handle>
base_error::Result<id::Identity, tazu_vorlin_types::error::BoxError> resolve(const Handle& handle) {
  // Serves this one call, so nothing outlives the function but the result that is moved out.
  boost::asio::io_context io;
  // Stays empty until the coroutine stores the outcome, which may be an identity or an error.
  std::optional<base_error::Result<id::Identity, tazu_vorlin_types::error::BoxError>> out;
  auto future = handle.resolve_identity();
  // The lambda captures nothing and takes the future and the slot as parameters. Parameters live
  // in the coroutine frame, while captures would sit in a temporary closure that is destroyed
  // before the coroutine runs.
  boost::asio::co_spawn(
      io,
      [](decltype(future) f, decltype(out)* slot) -> boost::asio::awaitable<void> {
        slot->emplace(co_await std::move(f).await());
      }(std::move(future), &out),
      boost::asio::detached);
  // Blocks on this thread until no work is left, so the slot is read only after the coroutine has
  // ended.
  io.run();
  return std::move(*out);
}

// A provider that answers at once with an error whose source is "no profile", for following a
// failure through to the resolver's caller.
struct Failing final : ProvideCredentials {
  tazu_credential_types::provider::future::ProvideCredentials provide_credentials() const override {
    return tazu_credential_types::provider::future::ProvideCredentials::ready(
        std::unexpected(CredentialsError::not_loaded("no profile")));
  }
  bool fmt_debug(debug_render::Formatter& f) const override { return f.write("Failing"); }
};

TEST(SharedCredentialsProvider, PartitionsAndDebugForm) {
  const Credentials c("AKID", "secret", std::nullopt, std::nullopt, "test");
  // Both handles wrap the same credentials, so a difference between their partitions can come only
  // from building two handles.
  const auto a = SharedCredentialsProvider::make(StaticProvider(c));
  const auto b = SharedCredentialsProvider::make(StaticProvider(c));
  const auto copy = a;  // NOLINT: copies share the partition
  EXPECT_NE(a.cache_partition(), b.cache_partition());
  EXPECT_EQ(copy.cache_partition(), a.cache_partition());
  // A resolver in another partition would not find identities cached for its own handle.
  EXPECT_EQ(a.identity_resolver().cache_partition(), a.cache_partition());
  // The partition's number is assigned at run time, so the expected text takes it from the handle.
  EXPECT_EQ(
      debug_render::to_debug(a),
      "SharedCredentialsProvider(Credentials { provider_name: \"test\", access_key_id: \"AKID\", "
      "secret_access_key: \"** redacted **\", expires_after: \"never\" }, IdentityCachePartition(" +
          std::to_string(a.cache_partition()->id) + "))");
  // The handle implements two interfaces that both have this method; the casts choose which one is
  // asked. Neither has anything to fall back on.
  EXPECT_EQ(static_cast<const ProvideCredentials&>(a).fallback_on_interrupt(), std::nullopt);
  EXPECT_EQ(static_cast<const id::ResolveIdentity&>(a).fallback_on_interrupt(), std::nullopt);
}

// The interfaces as callers see them: a set of credentials is a provider of itself, and
// the shared handles are providers and identity resolvers in their own partitions.
TEST(ProviderInterfaces, CredentialsAndTheSharedHandlesServeThroughTheirInterfaces) {
  using tazu_credential_types::provider::token::ProvideToken;
  using tazu_credential_types::provider::token::SharedTokenProvider;
  const Credentials c("AKID", "secret", std::nullopt, std::nullopt, "test");
  // Everything below goes through the interface reference, so the calls are dispatched as they
  // would be for a caller who knows only the interface.
  const ProvideCredentials& as_provider = c;
  auto answered = as_provider.provide_credentials();
  // The answer is taken without an event loop, which works only for a future that is already
  // complete.
  ASSERT_TRUE(answered.is_ready());
  EXPECT_TRUE(answered.take_ready()->same_record(c));
  EXPECT_EQ(as_provider.fallback_on_interrupt(), std::nullopt);
  EXPECT_EQ(debug_render::to_debug(as_provider), debug_render::to_debug(c));

  // A handle made straight from the credentials.
  const auto handle = SharedCredentialsProvider::make(c);
  const ProvideCredentials& handle_as_provider = handle;
  // As a provider, the handle passes on the answer of the wrapped one, down to the same record.
  auto forwarded = handle_as_provider.provide_credentials();
  ASSERT_TRUE(forwarded.is_ready());
  EXPECT_TRUE(forwarded.take_ready()->same_record(c));

  const id::ResolveIdentity& resolver = handle;
  EXPECT_EQ(resolver.cache_partition(), handle.cache_partition());
  EXPECT_EQ(resolver.cache_location(), id::IdentityCacheSite::RuntimeComponentsCache);
  // Wrapping the handle for general use must keep its partition, like identity_resolver() does.
  const auto shared = id::SharedIdentityResolver::make(handle);
  EXPECT_EQ(shared.cache_partition(), handle.cache_partition());
  auto identity = resolve(handle);
  ASSERT_TRUE(identity.has_value());
  // The secret is not duplicated on the way: the identity's data is a handle to the record that
  // went in.
  EXPECT_TRUE(identity->data<Credentials>()->same_record(c));

  // Answers at once with a fixed token that has no expiry.
  struct Fixed final : ProvideToken {
    tazu_credential_types::provider::future::ProvideToken provide_token() const override {
      return tazu_credential_types::provider::future::ProvideToken::ready(
          id::http::Token("tok", std::nullopt));
    }
    bool fmt_debug(debug_render::Formatter& f) const override { return f.write("Fixed"); }
  };
  const auto tokens = SharedTokenProvider::make(Fixed{});
  const ProvideToken& token_provider = tokens;
  auto token = token_provider.provide_token();
  ASSERT_TRUE(token.is_ready());
  EXPECT_EQ(token.take_ready()->token(), "tok");
  const id::ResolveIdentity& token_resolver = tokens;
  EXPECT_EQ(token_resolver.cache_partition(), tokens.cache_partition());
  EXPECT_EQ(token_resolver.fallback_on_interrupt(), std::nullopt);
  // Token and credentials handles draw distinct partitions too, so their identities are not mixed
  // in a cache.
  EXPECT_NE(tokens.cache_partition(), handle.cache_partition());
}

TEST(SharedCredentialsProvider, ResolvesTheSameRecordIntoAnIdentity) {
  // A fixed time point, so the identity's expiration can be compared exactly.
  const auto expiry = std::chrono::system_clock::time_point(std::chrono::seconds(2'000'000'000));
  const Credentials with_account = CredentialsBuilder()
                                       .access_key_id("AKID")
                                       .secret_access_key("s")
                                       .account_id("123")
                                       .expiry(expiry)
                                       .provider_name("t")
                                       .build();
  // Asks the static provider directly first, so a failure further down points to the resolver and
  // not to the provider.
  auto provided = StaticProvider(with_account).provide_credentials();
  ASSERT_TRUE(provided.is_ready());
  EXPECT_TRUE(provided.take_ready()->same_record(with_account));

  auto identity = resolve(SharedCredentialsProvider::make(StaticProvider(with_account)));
  ASSERT_TRUE(identity.has_value());
  // Data and properties are looked up by type and come back as pointers, null when absent, so each
  // is checked before it is dereferenced.
  ASSERT_NE(identity->data<Credentials>(), nullptr);
  EXPECT_TRUE(identity->data<Credentials>()->same_record(with_account));
  EXPECT_EQ(identity->expiration(), expiry);
  ASSERT_NE(identity->property<AccountId>(), nullptr);
  EXPECT_EQ(identity->property<AccountId>()->as_str(), "123");

  // Credentials without an account id take the other branch of into_identity, and the lookup must
  // then give null and not an empty id.
  auto plain = resolve(SharedCredentialsProvider::make(
      StaticProvider(Credentials("A", "s", std::nullopt, std::nullopt, "t"))));
  EXPECT_EQ(plain->property<AccountId>(), nullptr);

  // The provider's error arrives boxed. Its own text and its source must both survive that.
  auto failed = resolve(SharedCredentialsProvider::make(Failing{}));
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error()->to_string(), "the credential provider was not enabled");
  EXPECT_EQ(failed.error()->source()->to_string(), "no profile");
}

TEST(SharedTokenProvider, ResolvesTheTokenWithItsExpiration) {
  // The token expires five seconds after the epoch, long past. It still resolves, as resolving
  // passes the expiry on and does not compare it with the clock.
  struct Fixed final : tazu_credential_types::provider::token::ProvideToken {
    tazu_credential_types::provider::future::ProvideToken provide_token() const override {
      return tazu_credential_types::provider::future::ProvideToken::ready(
          id::http::Token("tok", std::chrono::system_clock::time_point(std::chrono::seconds(5))));
    }
    bool fmt_debug(debug_render::Formatter& f) const override { return f.write("Fixed"); }
  };
  const auto handle = tazu_credential_types::provider::token::SharedTokenProvider::make(Fixed{});
  auto identity = resolve(handle);
  ASSERT_TRUE(identity.has_value());
  // The identity's data is the token itself, so it is looked up under the token type.
  ASSERT_NE(identity->data<id::http::Token>(), nullptr);
  EXPECT_EQ(identity->data<id::http::Token>()->token(), "tok");
  // Shows that the expiry was taken over from the token before the token was moved into the
  // identity.
  EXPECT_EQ(identity->expiration(), std::chrono::system_clock::time_point(std::chrono::seconds(5)));
}

}  // namespace
