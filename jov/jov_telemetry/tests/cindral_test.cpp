// The metrics client's credentials against a scripted identity pool on loopback: the stored
// entry's table (what is used as it stands, what leads to a fetch, what is refused), each
// error of the fetch, and the fixed endpoint.
#include "jov_telemetry/cindral.hpp"

#include <gtest/gtest.h>

#include <base_error/result.hpp>

#include "fixture.hpp"

namespace jov_telemetry {
namespace {

using testing::RecordedRequest;
using testing::Reply;
using testing::TelemetryTest;
using SystemTime = std::chrono::system_clock::time_point;

// Value of the target header on the first of the two pool calls; the scripted answers use it to
// tell GetId from GetCredentialsForIdentity.
constexpr const char* kGetId = "TAZUCindralIdentityService.GetId";

class CindralTest : public TelemetryTest {
 protected:
  base_error::Result<cindral::Credentials, cindral::CredentialsError> credentials() {
    return run(cindral::get_cindral_credentials(production_stage(), pool_settings()));
  }
  // A fatal assertion in a helper leaves only the helper, so after a failed write the calling test
  // still runs on, with the failure recorded.
  void store(const nlohmann::json& value) {
    ASSERT_TRUE(state_->set_value("telemetry-cindral-credentials", value));
  }
};

// Each row: the stored entry (none: absent) and what comes of it.
TEST_F(CindralTest, TheStoredEntryTable) {
  // The same instant as "2001-02-03T04:00:00Z" in the expired row, built from calendar parts so
  // that the parsing is checked against an independent value.
  const SystemTime past =
      std::chrono::sys_days{std::chrono::year{2001} / 2 / 3} + std::chrono::hours(4);
  // Seconds since the epoch, 2100-01-01T00:00:00Z; expected in every row that fetches.
  const SystemTime pool_expiry = std::chrono::sys_seconds{std::chrono::seconds{4102444800}};
  // Most entries are JSON strings whose content is itself JSON text: nlohmann::json("{}") makes a
  // string of two characters and parses nothing. The last row stores a real object with both keys,
  // and that counts as no entry and leads to a fetch. An expiry with an offset is dropped while
  // the keys beside it are still used.
  struct Case {
    const char* what;
    std::optional<nlohmann::json> stored;
    // True when the pool must be asked, which costs two requests; false when the stored entry has
    // to suffice.
    bool fetched;
    std::string access_key;
    std::optional<std::string> session_token;
    std::optional<SystemTime> expiry;
  } cases[] = {
      {"absent", std::nullopt, true, testing::kAccessKey, testing::kSessionToken, pool_expiry},
      {"a record past its expiry is used as it stands",
       nlohmann::json(
           R"({"access_key_id":"AK","secret_key":"SK","session_token":"ST","expiration":"2001-02-03T04:00:00Z"})"),
       false, "AK", "ST", past},
      {"an empty object", nlohmann::json("{}"), true, testing::kAccessKey, testing::kSessionToken,
       pool_expiry},
      {"no secret key", nlohmann::json(R"({"access_key_id":"AK","other":1})"), true,
       testing::kAccessKey, testing::kSessionToken, pool_expiry},
      {"an array of four", nlohmann::json(R"(["AK","SK",null,null])"), false, "AK", std::nullopt,
       std::nullopt},
      {"an expiry with an offset",
       nlohmann::json(
           R"({"access_key_id":"AK","secret_key":"SK","expiration":"2030-01-01T00:00:00+01:00"})"),
       false, "AK", std::nullopt, std::nullopt},
      {"not a string but an object", nlohmann::json{{"access_key_id", "AK"}, {"secret_key", "SK"}},
       true, testing::kAccessKey, testing::kSessionToken, pool_expiry},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears the entry of the row before, so that the "absent" row and a row whose write fails do
    // not see old data.
    ASSERT_TRUE(state_->remove_value("telemetry-cindral-credentials"));
    if (c.stored) store(*c.stored);
    // The server keeps its requests across rows, so each row is judged by the difference.
    const auto before = pool_.server.requests().size();
    auto got = credentials();
    ASSERT_TRUE(got) << got.error().to_string();
    EXPECT_EQ(pool_.server.requests().size() - before, c.fetched ? 2u : 0u);
    EXPECT_EQ(got->access_key_id(), c.access_key);
    // The expected string is turned into an optional view to match the getter's type; it points
    // into the row, which outlives the comparison.
    EXPECT_EQ(got->session_token(),
              c.session_token ? std::optional<std::string_view>(*c.session_token) : std::nullopt);
    EXPECT_EQ(got->expiry(), c.expiry);
    EXPECT_EQ(got->provider_name(), "");
  }
  // Nothing is ever written back.
  EXPECT_EQ(*state_->get_value("telemetry-cindral-credentials"),
            nlohmann::json({{"access_key_id", "AK"}, {"secret_key", "SK"}}));
}

TEST_F(CindralTest, AStoredTextThatIsNoRecordIsRefusedWithoutAFetch) {
  // In order: text that does not parse, an array of two where the table accepts four, a repeated
  // key, and a number where a string belongs. A record that merely lacks its secret key is
  // different: the table above shows that it leads to a fetch.
  for (const char* text : {"not JSON", R"(["AK","SK"])",
                           R"({"access_key_id":"A","access_key_id":"B","secret_key":"S"})",
                           R"({"access_key_id":1,"secret_key":"S"})"}) {
    SCOPED_TRACE(text);
    store(nlohmann::json(text));
    auto got = credentials();
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind(), cindral::CredentialsError::Kind::ProviderError);
    // Fatal, because the next line dereferences the source.
    ASSERT_NE(got.error().source(), nullptr);
    EXPECT_FALSE(got.error().source()->to_string().empty());
  }
  // Checked after all four texts: a refusal must not fall back to the pool.
  EXPECT_TRUE(pool_.server.requests().empty());
}

TEST_F(CindralTest, TwoFetchesInARowAskThePoolTwiceWithTheStagePool) {
  ASSERT_TRUE(credentials());
  ASSERT_TRUE(credentials());
  const auto requests = pool_.server.requests();
  // Two calls at two requests each; a result kept from the first call would leave only 2.
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0].header("x-zorv-target"), kGetId);
  EXPECT_EQ(requests[0].body, std::string(R"({"IdentityPoolId":")") +
                                  std::string(production_stage().cindral_pool_id) + "\"}");
  // The second step names an identity, where the first named the pool.
  EXPECT_EQ(requests[1].body, R"({"IdentityId":"us-east-1:id-1"})");
  // These calls obtain the credentials, so they are sent with no authorization of their own.
  EXPECT_EQ(requests[1].header("authorization"), "");
}

// Each row: the pool's answers and the error text the provider gives (its source's text).
TEST_F(CindralTest, EachErrorOfTheFetch) {
  // Where GetId already fails or yields no id, the second reply stays a default one, since the
  // expected error arises before it matters.
  struct Case {
    const char* what;
    Reply get_id;
    Reply get_credentials;
    std::string error;
  } cases[] = {
      {"GetId fails",
       Reply{400, {{"x-olvex-errortype", "NotAuthorizedException"}}, R"({"message":"no"})"},
       Reply{}, "NotAuthorizedException: no"},
      {"no identity id", Reply{200, {}, "{}"}, Reply{}, "no identity_id from get_id"},
      {"GetCredentialsForIdentity fails", Reply{200, {}, R"({"IdentityId":"i"})"},
       Reply{400, {{"x-olvex-errortype", "ResourceNotFoundException"}}, R"({"message":"gone"})"},
       "ResourceNotFoundException: gone"},
      {"no credentials", Reply{200, {}, R"({"IdentityId":"i"})"},
       Reply{200, {}, R"({"IdentityId":"i"})"}, "no credentials from get_credentials_for_identity"},
      {"no access key id", Reply{200, {}, R"({"IdentityId":"i"})"},
       Reply{200, {}, R"({"Credentials":{"SecretKey":"s"}})"}, "access key id not found"},
      {"no secret key", Reply{200, {}, R"({"IdentityId":"i"})"},
       Reply{200, {}, R"({"Credentials":{"AccessKeyId":"a"}})"}, "secret access key not found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The closure holds the row by reference and is stored in the fixture, so it must be replaced
    // before a request comes in after the row is gone; each pass and the code after the loop do
    // that before asking again.
    pool_.answer = [&c](const RecordedRequest& r) {
      return r.header("x-zorv-target") == kGetId ? c.get_id : c.get_credentials;
    };
    auto got = credentials();
    ASSERT_FALSE(got);
    // The kind is the same for every row, so only the text of the error chain below tells the
    // failures apart.
    EXPECT_EQ(got.error().kind(), cindral::CredentialsError::Kind::ProviderError);
    ASSERT_NE(got.error().source(), nullptr);
    EXPECT_NE(tazu_vorlin_types::error::DisplayErrorContext(got.error()).to_string().find(c.error),
              std::string::npos)
        << tazu_vorlin_types::error::DisplayErrorContext(got.error()).to_string();
  }
  // A reply without an expiry gives credentials without one.
  pool_.answer = [](const RecordedRequest& r) {
    // GetId still has to succeed here, or the second reply would not be reached.
    return r.header("x-zorv-target") == kGetId
               ? Reply{200, {}, R"({"IdentityId":"i"})"}
               : Reply{200, {}, R"({"Credentials":{"AccessKeyId":"a","SecretKey":"s"}})"};
  };
  auto got = credentials();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->expiry(), std::nullopt);
  EXPECT_EQ(got->session_token(), std::nullopt);
}

TEST(StaticEndpoint, TheStageUrlWhateverTheParameters) {
  jov_log::testing::Capture capture;
  const endpoint::StaticEndpoint resolver(std::string(production_stage().endpoint));
  // Resolving twice shows that the URL stays the same and that each call logs its own line, hence
  // the count of 2 below.
  for (int i = 0; i < 2; ++i) {
    auto future = resolver.resolve_endpoint({});
    // The future has to be complete at once, because the test takes its value without running an
    // event loop.
    ASSERT_TRUE(future.is_ready());
    auto resolved = future.take_ready();
    ASSERT_TRUE(resolved);
    EXPECT_EQ(resolved->url(), "https://toolkit-telemetry.us-east-1.tazu.example");
  }
  EXPECT_EQ(debug_render::to_debug(resolver),
            "StaticEndpoint(\"https://toolkit-telemetry.us-east-1.tazu.example\")");
  EXPECT_EQ(production_stage().cindral_pool_id.substr(0, 10), "us-east-1:");
  const auto resolving = capture.find("Resolving endpoint", jov_log::Level::Info);
  ASSERT_EQ(resolving.size(), 2u);
  EXPECT_EQ(resolving[0].target, "jov_telemetry::endpoint");
  // Fatal, so that the dereference on the next line has a value.
  ASSERT_TRUE(resolving[0].field("endpoint"));
  EXPECT_NE(resolving[0].field("endpoint")->find("toolkit-telemetry"), std::string::npos);
}

}  // namespace
}  // namespace jov_telemetry
