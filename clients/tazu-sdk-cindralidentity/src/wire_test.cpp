// The identity-pool wire shapes: both requests byte for byte with their three headers in
// order, the success readers (credentials, epoch-second expirations, lenient content and
// strict structure), and the debug forms with their redactions.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tazu_sdk_cindralidentity/operation/get_credentials_for_identity.hpp"
#include "tazu_sdk_cindralidentity/operation/get_id.hpp"

namespace tazu_sdk_cindralidentity::operation {
namespace {

using tazu_vorlin_runtime_api::client::interceptors::context::Input;
using tazu_vorlin_runtime_api::http::headers::Headers;
using tazu_vorlin_types::date_time::DateTime;

Headers headers(std::vector<std::pair<std::string, std::string>> pairs = {}) {
  Headers h;
  for (auto& [k, v] : pairs) EXPECT_TRUE(h.append(k, v));
  return h;
}

// The serialized request as one text: method, path, headers in order, a blank line, body.
template <class Op>
std::string request_text(typename Op::Input input) {
  tazu_vorlin_types::config_bag::ConfigBag bag;
  const tazu_client_frame::RequestSerializer<Op> serializer;
  auto request = serializer.serialize_input(Input::make(std::move(input)), bag);
  EXPECT_TRUE(request);
  if (!request) return "";
  std::string out =
      std::string(request->method().as_str()) + " " + request->uri().as_string() + "\n";
  for (const auto& [name, value] : request->headers().pairs())
    out += std::string(name) + ": " + std::string(value) + "\n";
  return out + "\n" + std::string(request->body().bytes().value_or("<streaming>"));
}

TEST(CindralIdentityRequestTest, GetIdBodiesAndHeaders) {
  using namespace get_id;
  EXPECT_EQ(request_text<GetId>(GetIdInput::builder().identity_pool_id("us-east-1:pool").build()),
            "POST /\ncontent-type: application/x-zorv-json-1.1\nx-zorv-target: "
            "TAZUCindralIdentityService.GetId\n"
            "content-length: 35\n\n{\"IdentityPoolId\":\"us-east-1:pool\"}");
  EXPECT_EQ(request_text<GetId>(GetIdInput{}),
            "POST /\ncontent-type: application/x-zorv-json-1.1\nx-zorv-target: "
            "TAZUCindralIdentityService.GetId\n"
            "content-length: 2\n\n{}");
  // Every member, in the model's order whatever the setters' order; escapes in values and keys.
  auto all = GetIdInput::builder()
                 .logins("prov\"a", "t\n1")
                 .identity_pool_id("p\\\"")
                 .account_id("123")
                 .build();
  EXPECT_EQ(ser_get_id_input(all).bytes(),
            std::optional<std::string_view>(
                R"({"AccountId":"123","IdentityPoolId":"p\\\"","Logins":{"prov\"a":"t\n1"}})"));
  GetIdInput empty_logins;
  empty_logins.logins.emplace();
  EXPECT_EQ(ser_get_id_input(empty_logins).bytes(),
            std::optional<std::string_view>(R"({"Logins":{}})"));
}

TEST(CindralIdentityRequestTest, GetCredentialsForIdentityBodiesAndHeaders) {
  using namespace get_credentials_for_identity;
  EXPECT_EQ(request_text<GetCredentialsForIdentity>(
                GetCredentialsForIdentityInput::builder().identity_id("id-1").build()),
            "POST /\ncontent-type: application/x-zorv-json-1.1\n"
            "x-zorv-target: TAZUCindralIdentityService.GetCredentialsForIdentity\ncontent-length: "
            "21\n\n{\"IdentityId\":\"id-1\"}");
  auto all = GetCredentialsForIdentityInput::builder()
                 .custom_role_ressik("role")
                 .logins("b", "2")
                 .logins("a", "1")
                 .identity_id("id")
                 .build();
  EXPECT_EQ(ser_get_credentials_for_identity_input(all).bytes(),
            std::optional<std::string_view>(
                R"({"IdentityId":"id","Logins":{"a":"1","b":"2"},"CustomRoleRessik":"role"})"));
}

TEST(CindralIdentityRequestTest, DebugFormsRedactLogins) {
  auto get_id =
      get_id::GetIdInput::builder().identity_pool_id("p").logins("prov", "secret-token").build();
  EXPECT_EQ(
      debug_render::to_debug(get_id),
      R"(GetIdInput { account_id: None, identity_pool_id: Some("p"), logins: "*** Sensitive Data Redacted ***" })");
  EXPECT_EQ(
      debug_render::to_debug(get_id::GetIdInput{}),
      R"(GetIdInput { account_id: None, identity_pool_id: None, logins: "*** Sensitive Data Redacted ***" })");
  auto creds = get_credentials_for_identity::GetCredentialsForIdentityInput::builder()
                   .logins("prov", "secret-token")
                   .build();
  EXPECT_EQ(
      debug_render::to_debug(creds),
      R"(GetCredentialsForIdentityInput { identity_id: None, logins: "*** Sensitive Data Redacted ***", custom_role_ressik: None })");
}

TEST(CindralIdentityResponseTest, GetIdBodies) {
  using namespace get_id;
  struct Case {
    const char* what;
    std::string body;
    std::string error;
  };
  const Case failures[] = {
      {"blanks", " \n", "failed to parse JSON: expected StartObject"},
      {"an array", "[]", "Error at offset 0: failed to parse JSON: expected StartObject"},
      {"a number as id", R"({"IdentityId":5})",
       "failed to parse JSON: expected ValueString or ValueNull"},
      {"two objects", "{}{}",
       "failed to parse JSON: found more JSON tokens after completing parsing"},
      {"cut after a member", R"({"IdentityId":"a")",
       "failed to parse JSON: expected object key or end object, found: None"},
  };
  for (const auto& c : failures) {
    auto r = de_get_id_http_response(200, headers({{"x-olvex-requestid", "r"}}), c.body);
    ASSERT_FALSE(r) << c.what;
    EXPECT_TRUE(r.error().is_unhandled()) << c.what;
    EXPECT_EQ(r.error().to_string(), "unhandled error") << c.what;
    EXPECT_FALSE(r.error().meta().code()) << c.what;
    EXPECT_FALSE(r.error().meta().extras()) << c.what;
    EXPECT_EQ(r.error().source()->to_string(), c.error) << c.what;
  }
  auto empty = de_get_id_http_response(200, headers(), "");
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty->identity_id);
  auto lenient = de_get_id_http_response(
      200, headers({{"x-zorv-request-id", "z"}, {"x-olvex-requestid", "o"}}),
      R"({"identityid":"lower","IdentityId":"a\u00e9\n","Other":{"IdentityId":[1,{"x":null}]}} )");
  ASSERT_TRUE(lenient);
  EXPECT_EQ(lenient->identity_id, std::optional<std::string>("a\xC3\xA9\n"));
  EXPECT_EQ(lenient->request_id(), std::optional<std::string>("o"));
  auto cleared = de_get_id_http_response(200, headers(), R"({"IdentityId":"a","IdentityId":null})");
  ASSERT_TRUE(cleared);
  EXPECT_FALSE(cleared->identity_id);
}

TEST(CindralIdentityResponseTest, CredentialsAndTheirExpirations) {
  using namespace get_credentials_for_identity;
  auto read = [](const std::string& body) {
    return de_get_credentials_for_identity_http_response(200, headers(), body);
  };
  auto full = read(
      R"({"IdentityId":"id","Credentials":{"AccessKeyId":"AK","SecretKey":"SK","SessionToken":"ST","Expiration":1700000000,"Extra":[{}]}})");
  ASSERT_TRUE(full);
  ASSERT_TRUE(full->credentials);
  EXPECT_EQ(full->identity_id, std::optional<std::string>("id"));
  EXPECT_EQ(full->credentials->access_key_id, std::optional<std::string>("AK"));
  EXPECT_EQ(full->credentials->secret_key, std::optional<std::string>("SK"));
  EXPECT_EQ(full->credentials->session_token, std::optional<std::string>("ST"));
  EXPECT_EQ(full->credentials->expiration, DateTime::from_secs(1700000000));

  struct Expiry {
    const char* json;
    std::int64_t secs;
    std::uint32_t nanos;
  };
  for (const Expiry e :
       {Expiry{"1700000000.5", 1700000000, 500000000}, Expiry{"-1.5", -2, 500000000},
        Expiry{"1.7e9", 1700000000, 0}, Expiry{"0", 0, 0}}) {
    auto r = read(std::string(R"({"Credentials":{"Expiration":)") + e.json + "}}");
    ASSERT_TRUE(r) << e.json;
    EXPECT_EQ(r->credentials->expiration, DateTime::from_secs_and_nanos(e.secs, e.nanos)) << e.json;
  }
  auto null_expiry = read(R"({"Credentials":{"Expiration":null,"SecretKey":null}})");
  ASSERT_TRUE(null_expiry);
  EXPECT_FALSE(null_expiry->credentials->expiration);
  EXPECT_FALSE(null_expiry->credentials->secret_key);
  auto no_credentials = read(R"({"Credentials":null})");
  ASSERT_TRUE(no_credentials);
  EXPECT_FALSE(no_credentials->credentials);

  struct Failure {
    const char* body;
    const char* error;
  };
  const Failure failures[] = {
      {R"({"Credentials":[]})", "failed to parse JSON: expected start object or null"},
      {R"({"Credentials":"x"})", "failed to parse JSON: expected start object or null"},
      {R"({"Credentials":{"Expiration":"NaN"}})", "failed to parse JSON: NaN is not a valid epoch"},
      {R"({"Credentials":{"Expiration":"-Infinity"}})",
       "failed to parse JSON: infinity is not a valid epoch"},
      {R"({"Credentials":{"Expiration":"2023-11-14T22:13:20Z"}})",
       "Error at offset 29: failed to parse JSON: only `Infinity`, `-Infinity`, `NaN` can "
       "represent a float as a string but found `2023-11-14T22:13:20Z`"},
      {R"({"Credentials":{"Expiration":true}})",
       "failed to parse JSON: expected ValueString, ValueNumber, or ValueNull"},
      {R"({"Credentials":{"AccessKeyId":1}})",
       "failed to parse JSON: expected ValueString or ValueNull"},
      {R"({"Credentials":{"AccessKeyId":"a")",
       "failed to parse JSON: expected object key or end object, found: None"},
  };
  for (const auto& f : failures) {
    auto r = read(f.body);
    ASSERT_FALSE(r) << f.body;
    EXPECT_TRUE(r.error().is_unhandled()) << f.body;
    EXPECT_EQ(r.error().source()->to_string(), f.error) << f.body;
  }
}

TEST(CindralIdentityResponseTest, CredentialsDebugFormsRedactTheSecrets) {
  using namespace get_credentials_for_identity;
  auto r = de_get_credentials_for_identity_http_response(
      200, headers({{"x-olvex-requestid", "req"}}),
      R"({"IdentityId":"id","Credentials":{"AccessKeyId":"AK","SecretKey":"very-secret","SessionToken":"token-secret","Expiration":1700000000}})");
  ASSERT_TRUE(r);
  const std::string shown = debug_render::to_debug(*r);
  EXPECT_EQ(
      shown,
      R"(GetCredentialsForIdentityOutput { identity_id: Some("id"), credentials: Some(Credentials { access_key_id: Some("AK"), )"
      R"(secret_key: "*** Sensitive Data Redacted ***", session_token: "*** Sensitive Data Redacted ***", )"
      R"(expiration: Some(2023-11-14T22:13:20Z) }), _request_id: Some("req") })");
  EXPECT_EQ(debug_render::to_debug(types::Credentials{}),
            R"(Credentials { access_key_id: None, secret_key: "*** Sensitive Data Redacted ***", )"
            R"(session_token: "*** Sensitive Data Redacted ***", expiration: None })");
  const std::string alternate = debug_render::to_debug_alternate(*r);
  EXPECT_EQ(alternate.find("very-secret"), std::string::npos);
  EXPECT_EQ(alternate.find("token-secret"), std::string::npos);
}

}  // namespace
}  // namespace tazu_sdk_cindralidentity::operation
