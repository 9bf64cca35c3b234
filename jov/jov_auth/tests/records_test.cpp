// The sign-in records: the token's and the registration's JSON forms with every rejection,
// the date-time form, the expiry rule at its boundaries and the scope rule.
#include <gtest/gtest.h>

#include "jov_auth/keystone_id.hpp"

namespace jov_auth::keystone_id {
namespace {

using namespace std::chrono_literals;
using secret_store::Secret;

std::chrono::system_clock::time_point at(std::int64_t seconds, std::int64_t nanos = 0) {
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(seconds) + std::chrono::nanoseconds(nanos)));
}

KeystoneIdToken full_token() {
  KeystoneIdToken t;
  t.access_token = Secret{"at-\"quoted\"-é"};
  t.expires_at = OffsetDateTime{1765980000, 500000000, 0};
  t.refresh_token = Secret{"rt"};
  t.region = "us-east-1";
  t.start_url = "https://corp.example/start";
  t.oauth_flow = OAuthFlow::PKCE;
  t.scopes = scope::scopes();
  return t;
}

TEST(DateTime, WritesAndReadsRfc3339WithOffsetsAndNanoseconds) {
  struct Case {
    OffsetDateTime t;
    const char* text;
  } cases[] = {
      {{0, 0, 0}, "1970-01-01T00:00:00Z"},
      {{1765980000, 500000000, 0}, "2025-12-17T14:00:00.5Z"},
      {{1765980000, 123456789, 0}, "2025-12-17T14:00:00.123456789Z"},
      {{1765980000, 0, 7200}, "2025-12-17T16:00:00+02:00"},
      {{1765980000, 1000, -34200}, "2025-12-17T04:30:00.000001-09:30"},
      {{951782400, 0, 0}, "2000-02-29T00:00:00Z"},
      {{-62135596800, 0, 0}, "0001-01-01T00:00:00Z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.t.to_rfc3339().value_or("<error>"), c.text);
    EXPECT_EQ(OffsetDateTime::parse_rfc3339(c.text).value_or(OffsetDateTime{1, 1, 1}), c.t);
  }
  // "+00:00" is read as UTC and written back as "Z".
  EXPECT_EQ(OffsetDateTime::parse_rfc3339("2025-12-17T14:00:00+00:00")->to_rfc3339().value(),
            "2025-12-17T14:00:00Z");
  for (const char* bad :
       {"", "2025-12-17", "2025-13-01T00:00:00Z", "2025-02-29T00:00:00Z", "2025-12-17T24:00:00Z",
        "2025-12-17T14:00:00", "2025-12-17T14:00:00.Z", "2025-12-17T14:00:00Z ",
        "2025-12-17T14:00:00+24:00", "12025-12-17T14:00:00Z"}) {
    EXPECT_FALSE(OffsetDateTime::parse_rfc3339(bad)) << bad;
  }
  // What RFC 3339 cannot express is refused on writing.
  EXPECT_FALSE((OffsetDateTime{253402300800, 0, 0}.to_rfc3339()));  // year 10000
  EXPECT_FALSE((OffsetDateTime{-62167219201, 0, 0}.to_rfc3339()));  // year -1
  EXPECT_FALSE((OffsetDateTime{0, 0, 86400}.to_rfc3339()));
  EXPECT_FALSE((OffsetDateTime{0, 0, 30}.to_rfc3339()));
}

TEST(DateTime, RefusalsSayWhichRuleTheyBreak) {
  using Kind = DateTimeError::Kind;
  struct Case {
    OffsetDateTime t;
    Kind kind;
    const char* text;
  } cases[] = {
      {{253402300800, 0, 0}, Kind::YearOutOfRange, "the year 10000 lies outside 0 to 9999"},
      {{0, 0, -86400}, Kind::OffsetOutOfRange, "the offset is 24 hours or more"},
      {{0, 0, 30}, Kind::OffsetHasSeconds, "the offset has a seconds part"},
  };
  for (const auto& c : cases) {
    auto written = c.t.to_rfc3339();
    ASSERT_FALSE(written) << c.text;
    EXPECT_EQ(written.error().kind(), c.kind) << c.text;
    EXPECT_EQ(written.error().display(), c.text);
  }
  auto read = OffsetDateTime::parse_rfc3339("2025-12-17T14:00:00");
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().kind(), Kind::NotRfc3339);
  EXPECT_EQ(read.error().display(),
            "invalid RFC 3339 date-time \"2025-12-17T14:00:00\": expected the offset");
}

TEST(Expiry, SixtySecondsBeforeTheInstantCounts) {
  const auto now = at(1765980000, 250);
  struct Case {
    const char* what;
    std::int64_t seconds;
    std::int64_t nanos;
    bool expired;
  } cases[] = {
      {"an hour ahead", 3600, 250, false},
      {"61 s ahead", 61, 250, false},
      {"exactly 60 s ahead", 60, 250, false},
      {"60 s and 1 ns ahead", 60, 251, false},
      {"59.999999999 s ahead", 60, 249, true},
      {"59 s ahead", 59, 250, true},
      {"now", 0, 250, true},
      {"in the past", -3600, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    OffsetDateTime t = OffsetDateTime::from_system(at(1765980000 + c.seconds, c.nanos));
    EXPECT_EQ(is_expired(t, now), c.expired);
    // The offset it is written with does not move the instant.
    t.offset_seconds = 7200;
    KeystoneIdToken token;
    token.expires_at = t;
    EXPECT_EQ(token.is_expired(now), c.expired);
  }
}

TEST(Scopes, ExactlyTheThreeInAnyOrder) {
  struct Case {
    std::vector<std::string> scopes;
    bool ok;
  } cases[] = {
      {{"lanternscribe:completions", "lanternscribe:analysis", "lanternscribe:conversations"},
       true},
      {{"lanternscribe:conversations", "lanternscribe:completions", "lanternscribe:analysis"},
       true},
      {{"lanternscribe:completions", "lanternscribe:analysis"}, false},
      {{"lanternscribe:completions", "lanternscribe:analysis", "lanternscribe:conversations", "x"},
       false},
      {{"lanternscribe:completions", "lanternscribe:completions", "lanternscribe:analysis"}, false},
      {{"Lanternscribe:completions", "lanternscribe:analysis", "lanternscribe:conversations"},
       false},
      {{}, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(scope::is_scopes(c.scopes), c.ok) << ::testing::PrintToString(c.scopes);
}

TEST(TokenRecord, JsonFormRoundTripsAndShowsNoSecret) {
  const auto token = full_token();
  const std::string json =
      R"({"access_token":"at-\"quoted\"-é","expires_at":"2025-12-17T14:00:00.5Z","refresh_token":"rt",)"
      R"("region":"us-east-1","start_url":"https://corp.example/start","oauth_flow":"PKCE",)"
      R"("scopes":["lanternscribe:completions","lanternscribe:analysis","lanternscribe:conversations"]})";
  EXPECT_EQ(token.to_json().value(), json);
  auto read = KeystoneIdToken::from_json(json);
  ASSERT_TRUE(read && *read);
  EXPECT_EQ(**read, token);

  KeystoneIdToken bare;
  bare.access_token = Secret{""};
  bare.expires_at = OffsetDateTime{1765980000, 0, 7200};
  const std::string bare_json =
      R"({"access_token":"","expires_at":"2025-12-17T16:00:00+02:00","refresh_token":null,"region":null,)"
      R"("start_url":null,"oauth_flow":"DeviceCode","scopes":null})";
  EXPECT_EQ(bare.to_json().value(), bare_json);
  EXPECT_EQ(KeystoneIdToken::from_json(bare_json).value(), std::optional<KeystoneIdToken>(bare));

  EXPECT_EQ(
      token.debug(),
      "KeystoneIdToken { access_token: Secret, expires_at: 2025-12-17 14:00:00.5 +00:00:00, "
      "refresh_token: "
      "Some(Secret), region: Some(\"us-east-1\"), start_url: Some(\"https://corp.example/start\"), "
      "oauth_flow: PKCE, scopes: Some([\"lanternscribe:completions\", \"lanternscribe:analysis\", "
      "\"lanternscribe:conversations\"]) }");
  EXPECT_EQ(bare.debug().find("Some(Secret)"), std::string::npos);
}

TEST(TokenRecord, ReadsWhatItMayAndRejectsTheRest) {
  const std::string head = R"("access_token":"a","expires_at":"2025-12-17T14:00:00Z")";
  struct Case {
    const char* what;
    std::string text;
    std::string error;  // empty: reads; "null": reads as no record
  } cases[] = {
      {"the JSON null", " null ", "null"},
      {"extra keys are skipped",
       "{" + head + R"(,"oauth_flow":"Pkce","extra":[1,2,3],"more":{"x":1}})", ""},
      {"scopes missing", "{" + head + R"(,"oauth_flow":"DeviceCode"})", ""},
      {"array form", R"(["a","2025-12-17T14:00:00Z",null,null,null,"PKCE",null])", ""},
      {"empty text", "", "parse error"},
      {"blank text", "  ", "parse error"},
      {"text after the value", "{" + head + R"(,"oauth_flow":"PKCE"} x)", "parse error"},
      {"oauth_flow missing", "{" + head + "}", "missing field `oauth_flow`"},
      {"access_token and expires_at missing", R"({"oauth_flow":"PKCE"})",
       "missing field `access_token`"},
      {"duplicate key", "{" + head + R"(,"oauth_flow":"PKCE","region":"a","region":"b"})",
       "duplicate field `region`"},
      {"unknown flow", "{" + head + R"(,"oauth_flow":"pkce"})",
       "unknown variant `pkce`, expected one of `DeviceCode`, `PKCE`, `Pkce`"},
      {"flow not a string", "{" + head + R"(,"oauth_flow":1})", "expected variant identifier"},
      {"access token not a string",
       R"({"access_token":5,"expires_at":"2025-12-17T14:00:00Z","oauth_flow":"PKCE"})",
       "invalid type: integer `5`, expected a string"},
      {"expiry not RFC 3339",
       R"({"access_token":"a","expires_at":"yesterday","oauth_flow":"PKCE"})",
       "invalid RFC 3339 date-time"},
      {"scopes not strings", "{" + head + R"(,"oauth_flow":"PKCE","scopes":[1]})",
       "expected a string"},
      {"short array", R"(["a","2025-12-17T14:00:00Z"])",
       "invalid length 2, expected struct KeystoneIdToken with 7 elements"},
      {"long array", R"(["a","2025-12-17T14:00:00Z",null,null,null,"PKCE",null,1])",
       "invalid length 8"},
      {"a number", "42", "invalid type: integer `42`, expected struct KeystoneIdToken"},
      {"a string", R"("token")", "expected struct KeystoneIdToken"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto read = KeystoneIdToken::from_json(c.text);
    if (c.error.empty()) {
      ASSERT_TRUE(read) << read.error().display();
      EXPECT_TRUE(read->has_value());
    } else if (c.error == "null") {
      ASSERT_TRUE(read) << read.error().display();
      EXPECT_FALSE(read->has_value());
    } else {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error().kind(), error::Error::Kind::Json);
      EXPECT_NE(read.error().display().find(c.error), std::string::npos) << read.error().display();
    }
  }
}

TEST(DeviceRegistration, JsonFormAndRejections) {
  DeviceRegistration r;
  r.client_id = "cid";
  r.client_secret = Secret{"secret"};
  r.client_secret_expires_at = OffsetDateTime{0, 0, 0};
  r.region = "eu-west-1";
  r.oauth_flow = OAuthFlow::DeviceCode;
  r.scopes = scope::scopes();
  const std::string json =
      R"({"client_id":"cid","client_secret":"secret","client_secret_expires_at":"1970-01-01T00:00:00Z",)"
      R"("region":"eu-west-1","oauth_flow":"DeviceCode","scopes":["lanternscribe:completions",)"
      R"("lanternscribe:analysis","lanternscribe:conversations"]})";
  EXPECT_EQ(r.to_json().value(), json);
  EXPECT_EQ(DeviceRegistration::from_json(json).value(), r);
  EXPECT_EQ(r.debug().find("\"secret\""), std::string::npos) << r.debug();
  EXPECT_NE(r.debug().find("client_secret: Secret"), std::string::npos);

  // "Pkce" reads as PKCE and is written back as "PKCE"; null expiry and scopes give none.
  auto pkce = DeviceRegistration::from_json(
      R"({"oauth_flow":"Pkce","region":"r","client_secret_expires_at":null,"client_secret":"s","client_id":"c","x":1})");
  ASSERT_TRUE(pkce) << pkce.error().display();
  EXPECT_EQ(pkce->oauth_flow, OAuthFlow::PKCE);
  EXPECT_EQ(pkce->client_secret_expires_at, std::nullopt);
  EXPECT_EQ(pkce->scopes, std::nullopt);
  EXPECT_NE(pkce->to_json().value().find(R"("oauth_flow":"PKCE")"), std::string::npos);

  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {R"({"client_id":"c","client_secret":"s","region":"r","oauth_flow":"PKCE"})",
       "missing field `client_secret_expires_at`"},
      {R"({"region":"r"})", "missing field `client_id`"},
      {R"({"client_id":"c","client_id":"d","client_secret":"s","client_secret_expires_at":null,"region":"r","oauth_flow":"PKCE"})",
       "duplicate field `client_id`"},
      {R"({"client_id":"c","client_secret":"s","client_secret_expires_at":"soon","region":"r","oauth_flow":"PKCE"})",
       "invalid RFC 3339"},
      {"null", "invalid type: null, expected struct DeviceRegistration"},
  };
  for (const auto& c : cases) {
    auto read = DeviceRegistration::from_json(c.text);
    ASSERT_FALSE(read) << c.text;
    EXPECT_NE(read.error().display().find(c.error), std::string::npos) << read.error().display();
  }
}

}  // namespace
}  // namespace jov_auth::keystone_id
