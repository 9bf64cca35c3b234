// Error responses of the identity-pool service: which kind each operation answers for a
// code (header, body code and type, cleaning, kinds of the other operation), the exception
// bodies' "message", what becomes unhandled, and the displays, sources and debug forms.

#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <vector>

#include "tazu_sdk_cindralidentity/operation/get_credentials_for_identity.hpp"
#include "tazu_sdk_cindralidentity/operation/get_id.hpp"
#include "tazu_sdk_cindralidentity/protocol_serde.hpp"

namespace tazu_sdk_cindralidentity {
namespace {

using operation::get_credentials_for_identity::de_get_credentials_for_identity_http_error;
using operation::get_credentials_for_identity::GetCredentialsForIdentityError;
using operation::get_id::de_get_id_http_error;
using operation::get_id::GetIdError;
using tazu_vorlin_runtime_api::http::headers::Headers;
using tazu_vorlin_types::error::metadata::ErrorMetadata;
using namespace types::error;

// The error's display text followed by every source's, as the chain printer writes it.
std::string chain(const tazu_vorlin_types::error::ErrorObject& e) {
  std::string out = tazu_vorlin_types::error::DisplayErrorContext(e).to_string();
  return out.substr(0, out.rfind(" ("));
}

Headers headers(std::vector<std::pair<std::string, std::string>> pairs = {}) {
  Headers h;
  for (auto& [k, v] : pairs) EXPECT_TRUE(h.append(k, v));
  return h;
}

// "<variant>|<display>|<own message>|<meta code>|<meta message>" of an error.
template <class E>
std::string summary(const E& e) {
  std::string variant = std::visit(
      [](const auto& v) -> std::string {
        using V = std::remove_cvref_t<decltype(v)>;
        if constexpr (std::is_same_v<V, tazu_client_frame::Unhandled>) {
          return "Unhandled";
        } else {
          return std::string(V::kName) + "(" + v.message().value_or("-") + ")";
        }
      },
      e.kind());
  return variant + "|" + e.to_string() + "|" + e.meta().code().value_or("-") + "|" +
         e.meta().message().value_or("-");
}

TEST(CindralIdentityErrorTest, KindsOfEachOperation) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::string get_id;
    std::string get_credentials;
  };
  const Case cases[] = {
      {"header beats the body's type",
       {{"x-olvex-errortype", "NotAuthorizedException"}},
       R"({"__type":"ResourceNotFoundException","message":"m"})",
       "NotAuthorizedException(m)|NotAuthorizedException: m|NotAuthorizedException|m",
       "NotAuthorizedException(m)|NotAuthorizedException: m|NotAuthorizedException|m"},
      {"an empty header is an empty code",
       {{"x-olvex-errortype", ""}},
       R"({"__type":"ResourceNotFoundException"})",
       "Unhandled|unhandled error ()||-",
       "Unhandled|unhandled error ()||-"},
      {"code beats type, the last code counts",
       {},
       R"({"code":"A","__type":"InternalErrorException","code":"TooManyRequestsException"})",
       "TooManyRequestsException(-)|TooManyRequestsException|TooManyRequestsException|-",
       "TooManyRequestsException(-)|TooManyRequestsException|TooManyRequestsException|-"},
      {"namespace and description are cleaned",
       {},
       R"({"__type":"com.example#NotAuthorizedException:https://docs/x#y"})",
       "NotAuthorizedException(-)|NotAuthorizedException|NotAuthorizedException|-",
       "NotAuthorizedException(-)|NotAuthorizedException|NotAuthorizedException|-"},
      {"a hash after the colon goes with it",
       {},
       R"({"__type":"Err:ns#NotAuthorizedException"})",
       "Unhandled|unhandled error (Err)|Err|-",
       "Unhandled|unhandled error (Err)|Err|-"},
      {"letter case and blanks matter",
       {},
       R"({"__type":"notauthorizedexception","message":"x"})",
       "Unhandled|unhandled error (notauthorizedexception)|notauthorizedexception|x",
       "Unhandled|unhandled error (notauthorizedexception)|notauthorizedexception|x"},
      {"kinds of one operation only",
       {{"x-olvex-errortype", "LimitExceededException"}},
       "{}",
       "LimitExceededException(-)|LimitExceededException|LimitExceededException|-",
       "Unhandled|unhandled error (LimitExceededException)|LimitExceededException|-"},
      {"and the other one",
       {{"x-olvex-errortype", "InvalidIdentityPoolConfigurationException"}},
       "",
       "Unhandled|unhandled error "
       "(InvalidIdentityPoolConfigurationException)|InvalidIdentityPoolConfigurationException|-",
       "InvalidIdentityPoolConfigurationException(-)|InvalidIdentityPoolConfigurationException|"
       "InvalidIdentityPoolConfigurationException|-"},
      {"only Message: the kind takes it",
       {{"x-olvex-errortype", "ExternalServiceException"}},
       R"({"Message":"big M"})",
       "ExternalServiceException(big M)|ExternalServiceException: big "
       "M|ExternalServiceException|big M",
       "ExternalServiceException(big M)|ExternalServiceException: big "
       "M|ExternalServiceException|big M"},
      {"message null, errorMessage text",
       {{"x-olvex-errortype", "InternalErrorException"}},
       R"({"message":null,"errorMessage":"em"})",
       "InternalErrorException(em)|InternalErrorException: em|InternalErrorException|em",
       "InternalErrorException(em)|InternalErrorException: em|InternalErrorException|em"},
      {"message then errorMessage",
       {{"x-olvex-errortype", "ResourceConflictException"}},
       R"({"message":"first","errorMessage":"second"})",
       "ResourceConflictException(first)|ResourceConflictException: "
       "first|ResourceConflictException|second",
       "ResourceConflictException(first)|ResourceConflictException: "
       "first|ResourceConflictException|second"},
      {"an escaped message key is the exception's",
       {{"x-olvex-errortype", "InvalidParameterException"}},
       R"({"mess\u0061ge":"esc"})",
       "InvalidParameterException(esc)|InvalidParameterException: esc|InvalidParameterException|-",
       "InvalidParameterException(esc)|InvalidParameterException: esc|InvalidParameterException|-"},
      {"an empty message",
       {{"x-olvex-errortype", "ResourceNotFoundException"}},
       R"({"message":""})",
       "ResourceNotFoundException()|ResourceNotFoundException: |ResourceNotFoundException|",
       "ResourceNotFoundException()|ResourceNotFoundException: |ResourceNotFoundException|"},
      {"zero bytes with a kind",
       {{"x-olvex-errortype", "ResourceNotFoundException"}},
       "",
       "ResourceNotFoundException(-)|ResourceNotFoundException|ResourceNotFoundException|-",
       "ResourceNotFoundException(-)|ResourceNotFoundException|ResourceNotFoundException|-"},
      {"trailing blanks are fine",
       {},
       "{\"__type\":\"TooManyRequestsException\"}\n ",
       "TooManyRequestsException(-)|TooManyRequestsException|TooManyRequestsException|-",
       "TooManyRequestsException(-)|TooManyRequestsException|TooManyRequestsException|-"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(summary(de_get_id_http_error(400, headers(c.headers), c.body)), c.get_id) << c.what;
    EXPECT_EQ(summary(de_get_credentials_for_identity_http_error(400, headers(c.headers), c.body)),
              c.get_credentials)
        << c.what;
  }
}

TEST(CindralIdentityErrorTest, WhatBecomesUnhandled) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::string source;  // the display of the unhandled error's source
  };
  const Case cases[] = {
      {"HTML", {{"x-olvex-requestid", "r"}}, "<html>busy</html>", ""},
      {"an array with a kind",
       {{"x-olvex-errortype", "NotAuthorizedException"}},
       "[]",
       "Error at offset 0: failed to parse JSON: expected StartObject"},
      {"blanks with a kind",
       {{"x-olvex-errortype", "NotAuthorizedException"}},
       "  ",
       "failed to parse JSON: expected StartObject"},
      {"a number as message",
       {{"x-olvex-errortype", "NotAuthorizedException"}},
       R"({"message":5})",
       "failed to parse JSON: expected ValueString or ValueNull"},
      {"a second value",
       {},
       R"({"__type":"NotAuthorizedException"}{})",
       "failed to parse JSON: found more JSON tokens after completing parsing"},
      {"cut after a member",
       {},
       R"({"__type":"NotAuthorizedException")",
       "failed to parse JSON: expected object key or end object"},
  };
  for (const auto& c : cases) {
    const GetIdError e = de_get_id_http_error(500, headers(c.headers), c.body);
    ASSERT_TRUE(e.is_unhandled()) << c.what;
    EXPECT_EQ(e.to_string(), "unhandled error") << c.what;
    EXPECT_EQ(e.meta(), ErrorMetadata()) << c.what;
    if (!c.source.empty()) {
      EXPECT_EQ(e.source()->to_string(), c.source) << c.what;
    }
  }

  // No code: the source is the metadata read, request id included; the error's own is empty.
  const GetCredentialsForIdentityError no_code = de_get_credentials_for_identity_http_error(
      500, headers({{"x-olvex-requestid", "olvex"}, {"x-zorv-request-id", "zorv"}}),
      R"({"message":"down"})");
  ASSERT_TRUE(no_code.is_unhandled());
  EXPECT_EQ(no_code.to_string(), "unhandled error");
  EXPECT_EQ(no_code.meta(), ErrorMetadata());
  EXPECT_EQ(no_code.source()->to_string(),
            "Error { message: \"down\", tazu_request_id: \"olvex\" }");
}

TEST(CindralIdentityErrorTest, RequestIdsDisplaysAndDebugForms) {
  const GetIdError modelled = de_get_id_http_error(
      400, headers({{"x-olvex-errortype", "NotAuthorizedException"}, {"x-zorv-request-id", "rid"}}),
      R"({"message":"no"})");
  ASSERT_NE(modelled.as<NotAuthorizedException>(), nullptr);
  EXPECT_EQ(modelled.meta().extras()->at("tazu_request_id"), "rid");
  // A chain print shows the record's text twice and stops there.
  EXPECT_EQ(chain(modelled), "NotAuthorizedException: no: NotAuthorizedException: no");
  EXPECT_EQ(debug_render::to_debug(modelled),
            "NotAuthorizedException(NotAuthorizedException { message: Some(\"no\"), meta: "
            "ErrorMetadata { code: "
            "Some(\"NotAuthorizedException\"), message: Some(\"no\"), extras: "
            "Some({\"tazu_request_id\": \"rid\"}) } })");

  const GetCredentialsForIdentityError generic = de_get_credentials_for_identity_http_error(
      400, headers({{"x-olvex-errortype", "LimitExceededException"}, {"x-olvex-requestid", "g"}}),
      R"({"message":"slow"})");
  ASSERT_TRUE(generic.is_unhandled());
  EXPECT_EQ(generic.to_string(), "unhandled error (LimitExceededException)");
  EXPECT_EQ(generic.meta().extras()->at("tazu_request_id"), "g");
  EXPECT_EQ(chain(generic),
            "unhandled error (LimitExceededException): Error { code: \"LimitExceededException\", "
            "message: \"slow\", "
            "tazu_request_id: \"g\" }");
  EXPECT_TRUE(
      debug_render::to_debug(generic).starts_with("Unhandled(Unhandled { source: ErrorMetadata {"));

  const GetIdError wrapped = GetIdError::unhandled(tazu_vorlin_types::error::box_message("boom"));
  EXPECT_EQ(wrapped.to_string(), "unhandled error");
  EXPECT_EQ(wrapped.source()->to_string(), "boom");
  EXPECT_FALSE(wrapped.meta().code());
  EXPECT_FALSE(wrapped.modeled_retry_kind());
  EXPECT_EQ(ResourceNotFoundException::builder().build().to_string(), "ResourceNotFoundException");
  EXPECT_EQ(ResourceNotFoundException::builder().build().source(), nullptr);
}

// Under the service's shape names each dispatcher answers its operation's result type, and
// that result always holds the error the operation's reader gives.
TEST(CindralIdentityErrorTest, ShapeDispatchersAnswerTheOperationsResult) {
  namespace serde = protocol_serde;
  namespace credentials = operation::get_credentials_for_identity;
  const std::vector<std::pair<std::string, std::string>> kind = {
      {"x-olvex-errortype", "ResourceNotFoundException"}};
  const std::string body = R"({"message":"no pool"})";

  auto id = serde::shape_get_id::de_get_id_http_error(400, headers(kind), body);
  static_assert(
      std::is_same_v<decltype(id), base_error::Result<operation::get_id::GetIdOutput, GetIdError>>);
  ASSERT_FALSE(id);
  EXPECT_EQ(summary(id.error()), summary(de_get_id_http_error(400, headers(kind), body)));
  EXPECT_EQ(summary(id.error()),
            "ResourceNotFoundException(no pool)|ResourceNotFoundException: no "
            "pool|ResourceNotFoundException|no pool");

  auto creds =
      serde::shape_get_credentials_for_identity::de_get_credentials_for_identity_http_error(
          500, headers(), "{}");
  static_assert(std::is_same_v<decltype(creds),
                               base_error::Result<credentials::GetCredentialsForIdentityOutput,
                                                  GetCredentialsForIdentityError>>);
  ASSERT_FALSE(creds);
  EXPECT_EQ(summary(creds.error()),
            summary(de_get_credentials_for_identity_http_error(500, headers(), "{}")));
}

}  // namespace
}  // namespace tazu_sdk_cindralidentity
