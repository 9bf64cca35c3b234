// GetRoleCredentials: the unsigned GET with its query encoding, the bearer header and the
// refusals (the token never shown), the reply reader's edge values and the error replies.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tazu_sdk_sso/operation/get_role_credentials.hpp"
#include "tazu_sdk_sso/protocol_serde.hpp"

namespace tazu_sdk_sso::operation::get_role_credentials {
namespace {

using tazu_vorlin_runtime_api::client::interceptors::context::Input;
using tazu_vorlin_runtime_api::http::headers::Headers;

// Appends the pairs in the order given and fails the test if one is refused, so a bad fixture
// header cannot pass unnoticed as a missing one.
Headers headers(std::vector<std::pair<std::string, std::string>> pairs = {}) {
  Headers h;
  for (auto& [k, v] : pairs) EXPECT_TRUE(h.append(k, v));
  return h;
}

// "GET <target>\n<headers>" or "error: <display>".
std::string request_text(GetRoleCredentialsInput input) {
  // The bag stays empty, so the request text can depend on the input alone and not on any
  // configuration.
  tazu_vorlin_types::config_bag::ConfigBag bag;
  const tazu_client_frame::RequestSerializer<GetRoleCredentials> serializer;
  auto request = serializer.serialize_input(Input::make(std::move(input)), bag);
  if (!request) return "error: " + request.error()->to_string();
  std::string out = std::string(request->method().as_str()) + " " + request->uri().as_string();
  // The text takes in each header the request has, so a header that was not expected breaks the
  // comparison just as a missing one does.
  for (const auto& [name, value] : request->headers().pairs())
    out += "\n" + std::string(name) + ": " + std::string(value);
  // The body has to be present in memory and empty: bytes() gives an empty string, which is
  // different from giving no value.
  EXPECT_EQ(request->body().bytes(), std::optional<std::string_view>(""));
  return out;
}

TEST(SsoRequestTest, TheHeaderBinderAddsTheBearerTokenOrRefusesIt) {
  namespace shape = protocol_serde::shape_get_role_credentials;
  using tazu_vorlin_runtime_api::http::request::Request;
  using tazu_vorlin_types::body::SdkBody;
  GetRoleCredentialsInput in;
  in.access_token = "tok";
  auto bound = shape::ser_get_role_credentials_headers(in, Request(SdkBody::empty()));
  ASSERT_TRUE(bound.has_value());
  EXPECT_EQ(bound->headers().get("x-zorv-sso_bearer_token"),
            std::optional<std::string_view>("tok"));

  in.access_token = std::nullopt;  // no token: nothing added
  auto none = shape::ser_get_role_credentials_headers(in, Request(SdkBody::empty()));
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->headers().get("x-zorv-sso_bearer_token").has_value());

  // A line break in a header value could start a header of its own, so the binder must return an
  // error. The error has to name the field without quoting the value, which is why both the
  // presence of "access_token" and the absence of "secret" are checked.
  in.access_token = "bad\r\nsecret";
  auto refused = shape::ser_get_role_credentials_headers(in, Request(SdkBody::empty()));
  ASSERT_FALSE(refused.has_value());
  const std::string shown = refused.error()->to_string();
  EXPECT_NE(shown.find("access_token"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("secret"), std::string::npos) << shown;
}

TEST(SsoRequestTest, PathQueryHeaderAndRefusals) {
  // Takes role, account and token in that order. nullopt leaves a member unset, while "" sets it
  // to an empty string; the table needs both, because the token treats them differently and the
  // two query members do not.
  auto input = [](std::optional<std::string> role, std::optional<std::string> account,
                  std::optional<std::string> token) {
    GetRoleCredentialsInput in;
    in.role_name = std::move(role);
    in.account_id = std::move(account);
    in.access_token = std::move(token);
    return in;
  };
  struct Case {
    GetRoleCredentialsInput input;
    std::string expected;
  };
  const std::string secret = "tok\nsecret-value";
  // Query values are percent-encoded byte by byte, with "-._~" left as they are: the space becomes
  // %20, the slash %2F and the two bytes of the accented letter %C3%A9. An empty token still sends
  // its header, while an unset one sends none. A tab and valid UTF-8 pass in the token; a line
  // feed, 0x7F and the lone byte 0xFF are refused. With role and account both unset, the role is
  // the one reported.
  const Case cases[] = {
      {input("Admin", "123", "tok"),
       "GET /federation/credentials?role_name=Admin&account_id=123\nx-zorv-sso_bearer_token: tok"},
      {input("a b/c\xC3\xA9-._~", "1", std::nullopt),
       "GET /federation/credentials?role_name=a%20b%2Fc%C3%A9-._~&account_id=1"},
      {input("r", "1", ""),
       "GET /federation/credentials?role_name=r&account_id=1\nx-zorv-sso_bearer_token: "},
      {input("r", "1", "t\tb\xC3\xA9"),
       "GET /federation/credentials?role_name=r&account_id=1\nx-zorv-sso_bearer_token: "
       "t\tb\xC3\xA9"},
      {input("", "1", "t"), "error: role_name was missing: cannot be empty or unset"},
      {input(std::nullopt, std::nullopt, "t"),
       "error: role_name was missing: cannot be empty or unset"},
      {input("r", "", "t"), "error: account_id was missing: cannot be empty or unset"},
      {input("r", "1", secret),
       "error: invalid field in input: access_token (details: `*** Sensitive Data Redacted ***` "
       "cannot be used as a header "
       "value: failed to parse header value)"},
      {input("r", "1", "a\x7F"),
       "error: invalid field in input: access_token (details: `*** Sensitive Data Redacted ***` "
       "cannot be used as a header "
       "value: failed to parse header value)"},
      {input("r", "1", "a\xFF"),
       "error: invalid field in input: access_token (details: `*** Sensitive Data Redacted ***` "
       "cannot be used as a header "
       "value: failed to parse header value)"},
  };
  // request_text takes its input by value and moves it into the serializer, so the const table row
  // is copied here and stays whole.
  for (const auto& c : cases) EXPECT_EQ(request_text(c.input), c.expected);

  // The debug form must hide the token as well, since it can reach logs without passing through
  // the header binder.
  const std::string shown = debug_render::to_debug(input("r", "1", secret));
  EXPECT_EQ(
      shown,
      R"(GetRoleCredentialsInput { role_name: Some("r"), account_id: Some("1"), access_token: "*** Sensitive Data Redacted ***" })");
}

TEST(SsoResponseTest, RoleCredentialsReader) {
  // Status and headers are fixed, so the results below differ by the body alone.
  auto read = [](std::string body) {
    return de_get_role_credentials_http_response(200, headers(), body);
  };
  // The unknown members "x", with an array and an object inside it, and "y" must be skipped whole;
  // stopping halfway would leave the reader out of step with the tokens that follow.
  auto full = read(
      R"({"roleCredentials":{"accessKeyId":"AK","secretAccessKey":"SK","sessionToken":"ST","expiration":1700000000000,"x":[{}]},"y":{}})");
  ASSERT_TRUE(full);
  EXPECT_EQ(full->role_credentials->access_key_id, std::optional<std::string>("AK"));
  EXPECT_EQ(full->role_credentials->secret_access_key, std::optional<std::string>("SK"));
  EXPECT_EQ(full->role_credentials->session_token, std::optional<std::string>("ST"));
  EXPECT_EQ(full->role_credentials->expiration, 1700000000000);
  // The credentials are redacted as one block, so not even the key id shows in the output's debug
  // form.
  EXPECT_EQ(
      debug_render::to_debug(*full),
      R"(GetRoleCredentialsOutput { role_credentials: "*** Sensitive Data Redacted ***", _request_id: None })");
  // An empty body, an empty object and an explicit null all succeed without credentials, so a
  // caller has to test role_credentials before using it.
  for (const char* none : {"", "{}", R"({"roleCredentials":null})"}) {
    auto r = read(none);
    ASSERT_TRUE(r) << none;
    EXPECT_FALSE(r->role_credentials) << none;
  }
  struct Expiry {
    const char* json;
    std::int64_t value;
  };
  // The expiration is a 64-bit integer. A number in exponent form is accepted when its value is
  // whole, so 1.0e12 reads as 1000000000000, and negative values pass through unchanged. INT64_MAX
  // is the largest value taken; the failure table below tries the one after it.
  for (const Expiry e : {Expiry{"null", 0}, Expiry{"1.0e12", 1000000000000}, Expiry{"-5", -5},
                         Expiry{"9223372036854775807", INT64_MAX}}) {
    auto r = read(std::string(R"({"roleCredentials":{"expiration":)") + e.json + "}}");
    ASSERT_TRUE(r) << e.json;
    EXPECT_EQ(r->role_credentials->expiration, e.value) << e.json;
  }
  // An absent expiration reads as 0, the same as null, so the two cannot be told apart afterwards.
  auto missing = read(R"({"roleCredentials":{"accessKeyId":"a"}})");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->role_credentials->expiration, 0);
  struct Failure {
    const char* body;
    const char* error;
  };
  // 1.5 has a fraction and 9223372036854775808 is one more than INT64_MAX, so neither fits the
  // integer. A member of the wrong type is refused although null in its place is allowed. Text
  // after the closing brace fails too, even when the object before it was complete.
  const Failure failures[] = {
      {R"({"roleCredentials":{"expiration":1.5}})", "invalid number"},
      {R"({"roleCredentials":{"expiration":9223372036854775808}})", "invalid number"},
      {R"({"roleCredentials":[]})", "failed to parse JSON: expected start object or null"},
      {R"({"roleCredentials":{"accessKeyId":1}})",
       "failed to parse JSON: expected ValueString or ValueNull"},
      {"{}[]", "failed to parse JSON: found more JSON tokens after completing parsing"},
      {"[]", "Error at offset 0: failed to parse JSON: expected StartObject"},
  };
  for (const auto& f : failures) {
    auto r = read(f.body);
    ASSERT_FALSE(r) << f.body;
    // A reply that cannot be read is not one of the service's own exceptions, so it must come back
    // as unhandled, with the parser's reason kept as its source.
    EXPECT_TRUE(r.error().is_unhandled()) << f.body;
    EXPECT_NE(r.error().source()->to_string().find(f.error), std::string::npos)
        << f.body << ": " << r.error().source()->to_string();
  }
  // Both id headers are present and the expected id is the one from x-olvex-requestid, although it
  // was added second: the name decides, not the position. The 204 status and empty body still give
  // a successful output.
  auto ids = de_get_role_credentials_http_response(
      204, headers({{"x-zorv-request-id", "z"}, {"x-olvex-requestid", "o"}}), "");
  ASSERT_TRUE(ids);
  EXPECT_EQ(ids->request_id(), std::optional<std::string>("o"));
}

TEST(SsoErrorTest, ErrorReplies) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::string display;
    std::string code;
  };
  const Case cases[] = {
      {"header beats body",
       {{"x-olvex-errortype", "UnauthorizedException"}},
       R"({"code":"InvalidRequestException","message":"m"})",
       "UnauthorizedException: m",
       "UnauthorizedException"},
      {"code beats type",
       {},
       R"({"__type":"ResourceNotFoundException","code":"InvalidRequestException"})",
       "InvalidRequestException",
       "InvalidRequestException"},
      {"namespace and message",
       {},
       R"({"__type":"com.example#TooManyRequestsException","message":"slow"})",
       "TooManyRequestsException: slow",
       "TooManyRequestsException"},
      {"colon before hash",
       {},
       R"({"__type":"Err:ns#UnauthorizedException"})",
       "unhandled error (Err)",
       "Err"},
      {"letter case",
       {},
       R"({"code":"unauthorizedexception"})",
       "unhandled error (unauthorizedexception)",
       "unauthorizedexception"},
      {"a number as code", {}, R"({"code":5})", "unhandled error", "-"},
      {"nested members do not count",
       {},
       R"({"x":{"code":"UnauthorizedException"}})",
       "unhandled error",
       "-"},
      {"Message only through the fallback",
       {{"x-olvex-errortype", "UnauthorizedException"}},
       R"({"Message":"M"})",
       "UnauthorizedException: M",
       "UnauthorizedException"},
      {"an escaped message key",
       {{"x-olvex-errortype", "UnauthorizedException"}},
       R"({"mess\u0061ge":"esc"})",
       "UnauthorizedException: esc",
       "UnauthorizedException"},
      {"empty body",
       {{"x-olvex-errortype", "UnauthorizedException"}},
       "",
       "UnauthorizedException",
       "UnauthorizedException"},
      {"array body",
       {{"x-olvex-errortype", "UnauthorizedException"}},
       "[]",
       "unhandled error",
       "-"},
      {"HTML", {{"x-olvex-errortype", "UnauthorizedException"}}, "<html/>", "unhandled error", "-"},
  };
  for (const auto& c : cases) {
    // The status stays 401 for rows that name other exceptions too, so the variant has to follow
    // from the code and not from the status.
    const GetRoleCredentialsError e =
        de_get_role_credentials_http_error(401, headers(c.headers), c.body);
    EXPECT_EQ(e.to_string(), c.display) << c.what;
    // "-" stands for no code at all, which keeps that case apart from a code that is present but
    // unknown, such as "Err".
    EXPECT_EQ(e.meta().code().value_or("-"), c.code) << c.what;
  }
  const GetRoleCredentialsError with_id = de_get_role_credentials_http_error(
      403, headers({{"x-olvex-errortype", "UnauthorizedException"}, {"x-olvex-requestid", "rid"}}),
      "{}");
  // On an error the request id sits among the metadata's extra entries under this key; at() throws
  // if it was not stored.
  EXPECT_EQ(with_id.meta().extras()->at("tazu_request_id"), "rid");
  // This exception gives no retry hint of its own.
  EXPECT_FALSE(with_id.modeled_retry_kind());
}

}  // namespace
}  // namespace tazu_sdk_sso::operation::get_role_credentials
