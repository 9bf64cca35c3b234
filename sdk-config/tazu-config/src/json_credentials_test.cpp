// The credentials document of credential endpoints: what it answers for credentials,
// service errors and every kind of malformed text.
#include "tazu_config/json_credentials.hpp"

#include <gtest/gtest.h>

namespace {

using namespace tazu_config::json_credentials;
using JsonKind = InvalidJsonCredentials::Kind;

const std::string kCreds =
    R"("AccessKeyId":"AKID","SecretAccessKey":"secret","Token":"tok","Expiration":"2021-09-21T04:16:53Z")";

TEST(JsonCredentials, IssuedCredentialsWithOrWithoutCodeAndAccount) {
  for (const std::string& doc :
       {"{\"Code\":\"Success\"," + kCreds + "}", "{" + kCreds + "}",
        std::string("{\"code\":\"Success\",\"accesskeyid\":\"AKID\",\"SECRETACCESSKEY\":\"secret\","
                    "\"T\\u006fken\":\"old\",\"Token\":\"tok\",\"Expiration\":\"2021-09-21T04:16:"
                    "53Z\"}\n ")}) {
    auto parsed = parse_json_credentials(doc);
    ASSERT_TRUE(parsed) << doc << ": " << parsed.error().to_string();
    const auto* issued = std::get_if<IssuedCredentials>(&*parsed);
    ASSERT_NE(issued, nullptr) << doc;
    EXPECT_EQ(issued->access_key_id.view(), "AKID");
    EXPECT_EQ(issued->secret_access_key.view(), "secret");
    EXPECT_EQ(issued->session_token.view(), "tok");
    EXPECT_FALSE(issued->account_id);
    EXPECT_EQ(issued->expiration, SystemTime{} + std::chrono::seconds(1632197813));
  }
  // The answer's texts are views into the document: it must outlive them.
  const std::string doc =
      R"({"AccountId":"123456789012","Ignored":{"a":[[{"b":1}]]},"Code":null,)" +
      kCreds.substr(0, kCreds.size() - 2) + R"(.25Z"})";
  auto with_account = parse_json_credentials(doc);
  ASSERT_TRUE(with_account) << with_account.error().to_string();
  const auto& issued = std::get<IssuedCredentials>(*with_account);
  EXPECT_EQ(issued.account_id->view(), "123456789012");
  EXPECT_EQ(issued.expiration,
            SystemTime{} + std::chrono::seconds(1632197813) + std::chrono::milliseconds(250));
}

TEST(JsonCredentials, AnyOtherCodeIsAServiceError) {
  struct Case {
    std::string doc, code, message;
  };
  const Case cases[] = {
      {R"({"Code":"AssumeRoleUnauthorizedAccess","Message":"Cannot call AssumeRole"})",
       "AssumeRoleUnauthorizedAccess", "Cannot call AssumeRole"},
      {R"({"Code":"Failure"})", "Failure", "no message"},
      {"{\"Code\":\"success\"," + kCreds + "}", "success", "no message"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_json_credentials(c.doc);
    ASSERT_TRUE(parsed) << c.doc;
    const auto* error = std::get_if<ServiceError>(&*parsed);
    ASSERT_NE(error, nullptr) << c.doc;
    EXPECT_EQ(error->code.view(), c.code);
    EXPECT_EQ(error->message.view(), c.message);
  }
}

TEST(JsonCredentials, FailuresInTheOrderTheyAreChecked) {
  struct Case {
    std::string doc;
    JsonKind kind;
    std::string display;  // a prefix of the display text
  };
  const std::string bad_expiry =
      R"({"AccessKeyId":"a","SecretAccessKey":"s","Token":"t","Expiration":)";
  const Case cases[] = {
      {"", JsonKind::JsonError,
       "invalid JSON in response: expected a JSON document starting with `{`"},
      {"  ", JsonKind::JsonError,
       "invalid JSON in response: expected a JSON document starting with `{`"},
      {"[]", JsonKind::JsonError,
       "invalid JSON in response: expected a JSON document starting with `{`"},
      {R"({"Code":tru})", JsonKind::JsonError, "invalid JSON in response: "},
      {R"({"A\x":"b"})", JsonKind::JsonError, "invalid JSON in response: "},
      {R"({"Token":"\q"})", JsonKind::JsonError, "invalid JSON in response: "},
      {"{", JsonKind::Other, "expected object key, found: None"},
      {R"({"Code":"x")", JsonKind::Other, "expected object key, found: None"},
      {"{" + kCreds + "}{}", JsonKind::Other, "found more JSON tokens after completing parsing"},
      {"{" + kCreds + "} x", JsonKind::Other, "found more JSON tokens after completing parsing"},
      {R"({"Token":"t","Expiration":"x"})", JsonKind::MissingField,
       "Expected field `AccessKeyId` in response but it was missing"},
      {R"({"AccessKeyId":"a","Token":"t"})", JsonKind::MissingField,
       "Expected field `SecretAccessKey` in response but it was missing"},
      {R"({"AccessKeyId":"a","SecretAccessKey":"s","Token":null,"Expiration":"x"})",
       JsonKind::MissingField, "Expected field `Token` in response but it was missing"},
      {R"({"AccessKeyId":"a","SecretAccessKey":"s","Token":"t"})", JsonKind::MissingField,
       "Expected field `Expiration` in response but it was missing"},
      {bad_expiry + R"("2021-09-21T04:16:53+00:00"})", JsonKind::InvalidField,
       "Invalid field in response: `Expiration`. invalid date-time: "},
      {bad_expiry + R"("2021-09-21T04:16:53z"})", JsonKind::InvalidField,
       "Invalid field in response: `Expiration`. invalid date-time: "},
      {bad_expiry + R"(""})", JsonKind::InvalidField, "Invalid field in response: `Expiration`. "},
  };
  for (const auto& c : cases) {
    auto parsed = parse_json_credentials(c.doc);
    ASSERT_FALSE(parsed) << c.doc;
    EXPECT_EQ(parsed.error().kind(), c.kind) << c.doc << ": " << parsed.error().to_string();
    EXPECT_TRUE(parsed.error().to_string().starts_with(c.display))
        << c.doc << ": " << parsed.error().to_string();
  }
}

TEST(JsonCredentials, TheWalkHandsEveryEntryToItsHandler) {
  std::vector<std::string> keys;
  auto walked = json_parse_loop(R"({"a":1,"b\u0063":{"x":[1,2]},"d":"e"})",
                                [&](std::string_view key, const auto&) {
                                  keys.emplace_back(key);
                                  return std::optional<InvalidJsonCredentials>();
                                });
  ASSERT_TRUE(walked);
  EXPECT_EQ(keys, (std::vector<std::string>{"a", "bc", "d"}));
  auto stopped = json_parse_loop(R"({"a":1,"b":2})", [&](std::string_view key, const auto&) {
    return key == "a" ? std::optional(InvalidJsonCredentials::other("stop at a")) : std::nullopt;
  });
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().to_string(), "stop at a");
}

}  // namespace
