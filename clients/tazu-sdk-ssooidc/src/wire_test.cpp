// The operations' wire shapes: request bodies byte for byte, the response readers on
// lenient content and strict structure, integer limits, and the debug forms with their
// redactions.

#include <gtest/gtest.h>

#include <string>

#include "tazu_sdk_ssooidc/operation/create_token.hpp"
#include "tazu_sdk_ssooidc/operation/register_client.hpp"
#include "tazu_sdk_ssooidc/operation/start_device_authorization.hpp"

namespace tazu_sdk_ssooidc::operation {
namespace {

using tazu_vorlin_runtime_api::http::headers::Headers;

std::string body_of(const tazu_vorlin_types::body::SdkBody& body) {
  return std::string(body.bytes().value_or("<none>"));
}

Headers headers(std::vector<std::pair<std::string, std::string>> pairs = {}) {
  Headers h;
  for (auto& [k, v] : pairs) EXPECT_TRUE(h.append(k, v));
  return h;
}

TEST(OidcRequestBodyTest, MembersInKeyOrderOnlyWhenPresent) {
  using namespace register_client;
  using namespace start_device_authorization;
  using namespace create_token;
  EXPECT_EQ(body_of(ser_register_client_input(RegisterClientInput{})), "{}");
  EXPECT_EQ(
      body_of(ser_register_client_input(RegisterClientInput::builder().client_name("").build())),
      R"({"clientName":""})");
  RegisterClientInput empty_list;
  empty_list.scopes.emplace();
  EXPECT_EQ(body_of(ser_register_client_input(empty_list)), R"({"scopes":[]})");
  EXPECT_EQ(body_of(ser_register_client_input(
                RegisterClientInput::builder().scopes("a").scopes("b").client_name("x").build())),
            R"({"clientName":"x","scopes":["a","b"]})");
  auto all = RegisterClientInput::builder()
                 .client_name("n\"q")
                 .client_type("public")
                 .scopes("s")
                 .redirect_uris("http://127.0.0.1/cb")
                 .grant_types("authorization_code")
                 .grant_types("refresh_token")
                 .issuer_url("https://issuer.example")
                 .entitled_application_ressik("arn")
                 .build();
  EXPECT_EQ(
      body_of(ser_register_client_input(all)),
      R"({"clientName":"n\"q","clientType":"public","entitledApplicationRessik":"arn","grantTypes":["authorization_code","refresh_token"],"issuerUrl":"https://issuer.example","redirectUris":["http://127.0.0.1/cb"],"scopes":["s"]})");

  EXPECT_EQ(body_of(ser_start_device_authorization_input(StartDeviceAuthorizationInput::builder()
                                                             .start_url("u")
                                                             .client_secret("")
                                                             .client_id("c")
                                                             .build())),
            R"({"clientId":"c","clientSecret":"","startUrl":"u"})");

  EXPECT_EQ(
      body_of(ser_create_token_input(CreateTokenInput::builder()
                                         .refresh_token("r")
                                         .grant_type("refresh_token")
                                         .client_secret("s")
                                         .client_id("c")
                                         .build())),
      R"({"clientId":"c","clientSecret":"s","grantType":"refresh_token","refreshToken":"r"})");
  CreateTokenInput code =
      CreateTokenInput::builder().device_code("d").code_verifier("v").code("k").build();
  code.scope.emplace();
  EXPECT_EQ(body_of(ser_create_token_input(code)),
            R"({"code":"k","codeVerifier":"v","deviceCode":"d","scope":[]})");
}

TEST(OidcResponseReaderTest, RegisterClientBodies) {
  using namespace register_client;
  struct Case {
    const char* what;
    std::string body;
    std::string error;  // empty: success
  };
  const Case failures[] = {
      {"null", "null", "Error at offset 0: failed to parse JSON: expected StartObject"},
      {"blanks", "   ", "failed to parse JSON: expected StartObject"},
      {"cut after a value", R"({"clientId":"a")",
       "failed to parse JSON: expected object key or end object, found: None"},
      {"a second object", "{}{}",
       "failed to parse JSON: found more JSON tokens after completing parsing"},
      {"a number as text", R"({"clientId":1})",
       "failed to parse JSON: expected ValueString or ValueNull"},
      {"a fraction", R"({"clientIdIssuedAt":7.5})", "invalid number"},
      {"2^63", R"({"clientIdIssuedAt":9223372036854775808})", "invalid number"},
      {"2^63 as float", R"({"clientIdIssuedAt":9223372036854775808.0})", "invalid number"},
      {"a string number", R"({"clientIdIssuedAt":"7"})", ""},
  };
  for (const auto& c : failures) {
    auto r = de_register_client_http_response(200, headers(), c.body);
    ASSERT_FALSE(r) << c.what;
    EXPECT_TRUE(r.error().is_unhandled()) << c.what;
    EXPECT_EQ(r.error().to_string(), "unhandled error") << c.what;
    EXPECT_FALSE(r.error().meta().code()) << c.what;
    if (!c.error.empty()) {
      EXPECT_EQ(r.error().source()->to_string(), c.error) << c.what;
    }
  }

  auto empty = de_register_client_http_response(200, headers({{"x-zorv-request-id", "z-1"}}), "");
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty->client_id);
  EXPECT_EQ(empty->client_id_issued_at, 0);
  EXPECT_EQ(empty->client_secret_expires_at, 0);
  EXPECT_EQ(empty->request_id(), std::optional<std::string>("z-1"));

  auto lenient = de_register_client_http_response(
      200, headers(),
      "{\"clientId\":\"a\",\"client\\u0049d\":\"b\",\"ClientId\":\"x\",\"tokenEndpoint\":\"t\","
      "\"tokenEndpoint\":null,"
      "\"other\":{\"deep\":[1,{\"clientId\":\"no\"}]},\"clientIdIssuedAt\":7.0,"
      "\"clientSecretExpiresAt\":-9223372036854775808} \t\r\n");
  ASSERT_TRUE(lenient) << lenient.error().source()->to_string();
  EXPECT_EQ(lenient->client_id, std::optional<std::string>("b"));
  EXPECT_FALSE(lenient->token_endpoint);
  EXPECT_EQ(lenient->client_id_issued_at, 7);
  EXPECT_EQ(lenient->client_secret_expires_at, INT64_MIN);
  EXPECT_FALSE(lenient->request_id());
  auto min_float = de_register_client_http_response(
      200, headers(), R"({"clientIdIssuedAt":-9223372036854775808.0})");
  ASSERT_TRUE(min_float);
  EXPECT_EQ(min_float->client_id_issued_at, INT64_MIN);
}

TEST(OidcResponseReaderTest, ThirtyTwoBitFieldsAndKeyTables) {
  using namespace start_device_authorization;
  using namespace create_token;
  struct Case {
    std::string body;
    std::optional<std::int32_t> interval;  // none: the read fails
  };
  const Case cases[] = {
      {R"({})", 0},
      {R"({"interval":null})", 0},
      {R"({"interval":5.0})", 5},
      {R"({"interval":-2147483648})", INT32_MIN},
      {R"({"interval":2147483647})", INT32_MAX},
      {R"({"interval":2147483648})", std::nullopt},
      {R"({"interval":2147483648.0})", std::nullopt},
      {R"({"interval":-2147483649})", std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = de_start_device_authorization_http_response(200, headers(), c.body);
    EXPECT_EQ(r.has_value(), c.interval.has_value()) << c.body;
    if (r && c.interval) {
      EXPECT_EQ(r->interval, *c.interval) << c.body;
    }
    if (!r && !c.interval) {
      EXPECT_EQ(r.error().source()->to_string(), "invalid number") << c.body;
    }
  }
  auto uris = de_start_device_authorization_http_response(
      200, headers(),
      R"({"verificationUriComplete":"c","verificationUri":"u","verificationUriCompleteX":"no"})");
  ASSERT_TRUE(uris);
  EXPECT_EQ(uris->verification_uri, std::optional<std::string>("u"));
  EXPECT_EQ(uris->verification_uri_complete, std::optional<std::string>("c"));

  auto token = de_create_token_http_response(
      200, headers(),
      R"({"access_token":"snake","refreshToken":"r","refreshToken":null,"expiresIn":28800.0})");
  ASSERT_TRUE(token);
  EXPECT_FALSE(token->access_token);
  EXPECT_FALSE(token->refresh_token);
  EXPECT_EQ(token->expires_in, 28800);
  EXPECT_FALSE(de_create_token_http_response(200, headers(), R"({"expiresIn":1.5})"));
  EXPECT_FALSE(de_create_token_http_response(200, headers(), R"({"expiresIn":"1"})"));
}

TEST(OidcDebugFormTest, SecretsAreRedactedWhetherSetOrNot) {
  using namespace register_client;
  using namespace start_device_authorization;
  using namespace create_token;
  RegisterClientOutput out;
  out.client_id = "c";
  out.client_id_issued_at = 12;
  EXPECT_EQ(
      debug_render::to_debug(out),
      R"(RegisterClientOutput { client_id: Some("c"), client_secret: "*** Sensitive Data Redacted ***", client_id_issued_at: 12, client_secret_expires_at: 0, authorization_endpoint: None, token_endpoint: None, _request_id: None })");
  EXPECT_EQ(
      debug_render::to_debug(RegisterClientInput::builder().scopes("a").build()),
      R"(RegisterClientInput { client_name: None, client_type: None, scopes: Some(["a"]), redirect_uris: None, grant_types: None, issuer_url: None, entitled_application_ressik: None })");
  EXPECT_EQ(
      debug_render::to_debug(StartDeviceAuthorizationInput::builder()
                                 .client_secret("s3cret")
                                 .start_url("https://s/x")
                                 .build()),
      R"(StartDeviceAuthorizationInput { client_id: None, client_secret: "*** Sensitive Data Redacted ***", start_url: Some("https://s/x") })");
  StartDeviceAuthorizationOutput device;
  device.interval = 5;
  EXPECT_EQ(
      debug_render::to_debug(device),
      R"(StartDeviceAuthorizationOutput { device_code: None, user_code: None, verification_uri: None, verification_uri_complete: None, expires_in: 0, interval: 5, _request_id: None })");
  const std::string input = debug_render::to_debug(CreateTokenInput::builder()
                                                       .client_secret("s")
                                                       .refresh_token("r")
                                                       .code_verifier("v")
                                                       .device_code("d")
                                                       .code("k")
                                                       .build());
  EXPECT_EQ(
      input,
      R"(CreateTokenInput { client_id: None, client_secret: "*** Sensitive Data Redacted ***", grant_type: None, device_code: Some("d"), code: Some("k"), refresh_token: "*** Sensitive Data Redacted ***", scope: None, redirect_uri: None, code_verifier: "*** Sensitive Data Redacted ***" })");
  CreateTokenOutput token;
  token.access_token = "a";
  token.token_type = "Bearer";
  EXPECT_EQ(
      debug_render::to_debug(token),
      R"(CreateTokenOutput { access_token: "*** Sensitive Data Redacted ***", token_type: Some("Bearer"), expires_in: 0, refresh_token: "*** Sensitive Data Redacted ***", id_token: "*** Sensitive Data Redacted ***", _request_id: None })");
}

TEST(OidcFluentBuilderTest, SettersReplaceOrAppend) {
  auto b = register_client::builders::RegisterClientFluentBuilder(nullptr)
               .client_name("first")
               .client_name("second")
               .grant_types("authorization_code")
               .grant_types("refresh_token");
  EXPECT_EQ(b.as_input().get_client_name(), std::optional<std::string>("second"));
  EXPECT_EQ(b.as_input().get_grant_types(),
            (std::optional<std::vector<std::string>>({"authorization_code", "refresh_token"})));
}

}  // namespace
}  // namespace tazu_sdk_ssooidc::operation
