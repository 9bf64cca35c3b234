/*
 * Checks the credentials record and the provider errors, mostly through exact texts and object
 * identity. Comparing a full debug text means that a leaked secret or a changed field order fails
 * the test. Wiping is checked by reading the memory a destroyed string leaves behind, and the
 * builder's required fields by letting a process die. Credentials and token errors run side by
 * side, as they share their kinds and differ in wording.
 */
#include <gtest/gtest.h>

#include "tazu_credential_types/credentials_impl.hpp"
#include "tazu_credential_types/provider/error.hpp"

namespace {

using tazu_credential_types::Credentials;
using tazu_credential_types::CredentialsBuilder;
using tazu_credential_types::CredentialsError;
using tazu_credential_types::TokenError;

std::string debug(const auto& v) { return debug_render::to_debug(v); }

TEST(Credentials, DebugFormNeverShowsSecrets) {
  // The session token is set here yet has no place in the expected text, so its very presence must
  // not show either.
  const Credentials plain("AKID", "secret-key", std::string("session-token"), std::nullopt, "test");
  EXPECT_EQ(debug(plain),
            "Credentials { provider_name: \"test\", access_key_id: \"AKID\", secret_access_key: "
            "\"** redacted **\", "
            "expires_after: \"never\" }");

  // The 750 ms are there to be dropped: the expected text ends at the whole second, 22:13:20.
  const auto expiry =
      std::chrono::system_clock::time_point(std::chrono::milliseconds(1'700'000'000'750));
  const Credentials full = CredentialsBuilder()
                               .access_key_id("AKID")
                               .secret_access_key("secret-key")
                               .session_token("session-token")
                               .account_id("123456789012")
                               .expiry(expiry)
                               .provider_name("builder")
                               .build();
  EXPECT_EQ(debug(full),
            "Credentials { provider_name: \"builder\", access_key_id: \"AKID\", secret_access_key: "
            "\"** redacted **\", "
            "expires_after: \"2023-11-14T22:13:20Z\", account_id: \"123456789012\" }");
  EXPECT_EQ(full.session_token(), "session-token");
  EXPECT_EQ(full.account_id()->as_str(), "123456789012");

  // An expiry before the epoch takes the other rendering. Five whole seconds before it leave no
  // fraction, hence tv_nsec 0.
  const Credentials before_epoch("AKID", "s", std::nullopt,
                                 std::chrono::system_clock::time_point(std::chrono::seconds(-5)),
                                 "old");
  EXPECT_NE(debug(before_epoch).find("expires_after: SystemTime { tv_sec: -5, tv_nsec: 0 }"),
            std::string::npos);
}

TEST(Credentials, CopiesShareOneRecord) {
  const Credentials a("AKID", "secret", std::nullopt, std::nullopt, "test");
  const Credentials b = a;  // NOLINT: a copy is the point
  EXPECT_TRUE(a.same_record(b));
  // Equal addresses show that the accessor refers into the shared record and that copying the
  // handle did not duplicate the secret.
  EXPECT_EQ(&a.secret_access_key(), &b.secret_access_key());
  // Equal values in a separately built record do not count as the same record.
  const Credentials other("AKID", "secret", std::nullopt, std::nullopt, "test");
  EXPECT_FALSE(a.same_record(other));
}

TEST(Credentials, SecretsAreWipedOnRelease) {
  // A short secret lives inside the string object itself, in storage this test owns, so its
  // bytes can be read after the destructor ran.
  using tazu_credential_types::credentials_impl::SecretString;
  alignas(SecretString) unsigned char storage[sizeof(SecretString)];
  // Placement new lets the destructor run by hand while the storage stays valid until the end of
  // the test.
  auto* s = new (storage) SecretString(std::string("short"));
  const char* inline_data = s->str().data();
  // Both bounds must hold before the read below. Were the text on the heap, the destructor would
  // have freed it and the read would touch released memory, so a failure stops the test here.
  ASSERT_GE(inline_data, reinterpret_cast<const char*>(storage));
  ASSERT_LT(inline_data, reinterpret_cast<const char*>(storage) + sizeof storage);
  s->~SecretString();
  // The length is given explicitly because a view made from a plain literal would end at its first
  // zero byte.
  EXPECT_EQ(std::string_view(inline_data, 5), std::string_view("\0\0\0\0\0", 5));
}

TEST(Credentials, BuilderWithoutRequiredFieldStops) {
  // Each statement leaves out one required field and sets the other two, so the message must name
  // the one left out.
  EXPECT_DEATH((void)CredentialsBuilder().secret_access_key("s").provider_name("p").build(),
               "required field `access_key_id` missing");
  EXPECT_DEATH((void)CredentialsBuilder().access_key_id("a").provider_name("p").build(),
               "required field `secret_access_key` missing");
  EXPECT_DEATH((void)CredentialsBuilder().access_key_id("a").secret_access_key("s").build(),
               "required field `provider_name` missing");
}

TEST(ProviderErrors, TextsAndSources) {
  // Whole seconds are cut, not rounded: 2900 ms reads as 2 seconds.
  EXPECT_EQ(CredentialsError::provider_timed_out(std::chrono::milliseconds(2900)).to_string(),
            "credentials provider timed out after 2 seconds");
  EXPECT_EQ(CredentialsError::provider_timed_out(std::chrono::seconds(3)).source(), nullptr);
  EXPECT_EQ(TokenError::provider_timed_out(std::chrono::seconds(5)).to_string(),
            "access token provider timed out after 5 seconds");
  // One error kind in both families, with the text expected from each.
  struct Case {
    CredentialsError c;
    TokenError t;
    const char* c_text;
    const char* t_text;
  };
  Case cases[] = {
      {CredentialsError::not_loaded("why"), TokenError::not_loaded("why"),
       "the credential provider was not enabled", "the access token provider was not enabled"},
      {CredentialsError::invalid_configuration("why"), TokenError::invalid_configuration("why"),
       "the credentials provider was not properly configured",
       "the access token provider was not properly configured"},
      {CredentialsError::provider_error("why"), TokenError::provider_error("why"),
       "an error occurred while loading credentials",
       "an error occurred while loading an access token"},
      {CredentialsError::unhandled("why"), TokenError::unhandled("why"),
       "unexpected credentials error", "unexpected access token provider"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.c.to_string(), c.c_text);
    EXPECT_EQ(c.t.to_string(), c.t_text);
    ASSERT_NE(c.c.source(), nullptr);
    // The cause is reached through source() only; the display texts above do not contain it.
    EXPECT_EQ(c.c.source()->to_string(), "why");
  }
  // Going through the base class checks the form that callers holding only a general error get to
  // see.
  EXPECT_EQ(debug(static_cast<const tazu_vorlin_types::error::ErrorObject&>(
                CredentialsError::not_loaded("why"))),
            "CredentialsNotLoaded(CredentialsNotLoaded { source: \"why\" })");
  EXPECT_EQ(debug(static_cast<const tazu_vorlin_types::error::ErrorObject&>(
                TokenError::provider_timed_out(std::chrono::seconds(2)))),
            "ProviderTimedOut(ProviderTimedOut { timeout_duration: 2s })");
}

}  // namespace
