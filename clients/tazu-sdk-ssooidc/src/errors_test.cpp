// Error responses: the metadata parser and code cleaning, the dispatch of every operation
// (declared, undeclared and case-differing codes, empty and whitespace bodies, header and
// body disagreeing), and the displays, sources and debug forms of the error values.

#include <gtest/gtest.h>

#include <string>

#include "tazu_client_frame/json_errors.hpp"
#include "tazu_sdk_ssooidc/error_meta.hpp"
#include "tazu_sdk_ssooidc/operation/create_token.hpp"
#include "tazu_sdk_ssooidc/operation/register_client.hpp"
#include "tazu_sdk_ssooidc/operation/start_device_authorization.hpp"

namespace tazu_sdk_ssooidc {
namespace {

using tazu_client_frame::json_errors::parse_http_error_metadata;
using tazu_client_frame::json_errors::trim_error_code;
using tazu_vorlin_runtime_api::http::headers::Headers;
using tazu_vorlin_types::error::metadata::ErrorMetadata;
using namespace types::error;

Headers headers(std::vector<std::pair<std::string, std::string>> pairs = {}) {
  Headers h;
  for (auto& [k, v] : pairs) EXPECT_TRUE(h.append(k, v));
  return h;
}

TEST(OidcErrorMetadataTest, CodeCleaning) {
  const std::pair<const char*, const char*> cases[] = {
      {"ns.svc#SlowDownException:detail", "SlowDownException"},
      {"A:B#C", "A"},
      {"#X", "X"},
      {":X", ""},
      {"Plain", "Plain"},
      {"a#b#c", "b#c"},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(trim_error_code(in), out) << in;
}

TEST(OidcErrorMetadataTest, HeaderAndBody) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::optional<std::string> code;
    std::optional<std::string> message;
    std::string error;  // the read error's display, when the parse fails
  };
  const Case cases[] = {
      {"empty", {}, "", std::nullopt, std::nullopt, ""},
      {"code wins over __type", {}, R"({"__type":"T","code":"C"})", "C", std::nullopt, ""},
      {"__type when code is no string",
       {},
       R"({"code":1,"__type":"a#T:x"})",
       "T",
       std::nullopt,
       ""},
      {"the header wins",
       {{"x-olvex-errortype", "H"}},
       R"({"code":"C","message":"m"})",
       "H",
       "m",
       ""},
      {"an empty header", {{"x-olvex-errortype", ""}}, R"({"code":"C"})", "", std::nullopt, ""},
      {"the last message key",
       {},
       R"({"Message":"first","errorMessage":"second"})",
       std::nullopt,
       "second",
       ""},
      {"escaped keys are other keys", {}, "{\"\\u0063ode\":\"C\"}", std::nullopt, std::nullopt, ""},
      {"nested keys do not count", {}, R"({"x":{"code":"C"}})", std::nullopt, std::nullopt, ""},
      {"an array is passed over", {}, R"([1,2])", std::nullopt, std::nullopt, ""},
      {"cut after a member",
       {},
       R"({"code":"C")",
       std::nullopt,
       std::nullopt,
       "failed to parse JSON: expected object key or end object"},
      {"cut with trailing blanks", {}, "{\"code\":\"C\" ", std::nullopt, std::nullopt, ""},
      {"a second value",
       {{"x-olvex-errortype", "H"}},
       "{}{}",
       std::nullopt,
       std::nullopt,
       "failed to parse JSON: found more JSON tokens after completing parsing"},
      {"not JSON", {{"x-olvex-errortype", "H"}}, "<html>", std::nullopt, std::nullopt, "?"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto b = parse_http_error_metadata(400, headers(c.headers), c.body);
    if (!c.error.empty()) {
      ASSERT_FALSE(b);
      if (c.error != "?") {
        EXPECT_EQ(b.error().to_string(), c.error);
      }
      continue;
    }
    if (std::string(c.what) == "cut with trailing blanks") {
      ASSERT_FALSE(b);
      EXPECT_EQ(b.error().kind(),
                tazu_vorlin_json::deserialize::DeserializeError::Kind::UnexpectedEos);
      continue;
    }
    ASSERT_TRUE(b) << b.error().to_string();
    const ErrorMetadata meta = std::move(*b).build();
    EXPECT_EQ(meta.code(), c.code);
    EXPECT_EQ(meta.message(), c.message);
    EXPECT_FALSE(meta.extras());
  }
}

TEST(OidcErrorDispatchTest, EveryOperation) {
  using operation::create_token::de_create_token_http_error;
  using operation::register_client::de_register_client_http_error;
  using operation::start_device_authorization::de_start_device_authorization_http_error;
  struct Case {
    const char* what;
    char op;  // r, s or c
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::string display;
    std::optional<std::string> code;
  };
  const Case cases[] = {
      {"declared, by header, empty body",
       'c',
       {{"x-olvex-errortype", "InvalidGrantException"}},
       "",
       "InvalidGrantException",
       "InvalidGrantException"},
      {"declared, message fallback",
       'c',
       {},
       R"({"__type":"SlowDownException","message":"wait"})",
       "SlowDownException: wait",
       "SlowDownException"},
      {"declared, Message wins over message",
       's',
       {},
       R"({"code":"InvalidClientException","Message":"M","message":"m"})",
       "InvalidClientException: M",
       "InvalidClientException"},
      {"declared, empty message",
       'r',
       {},
       R"({"code":"InvalidScopeException","Message":""})",
       "InvalidScopeException: ",
       "InvalidScopeException"},
      {"undeclared on this operation",
       'r',
       {},
       R"({"code":"AccessDeniedException"})",
       "unhandled error (AccessDeniedException)",
       "AccessDeniedException"},
      {"never an operation's",
       'c',
       {},
       R"({"code":"InvalidRequestRegionException"})",
       "unhandled error (InvalidRequestRegionException)",
       "InvalidRequestRegionException"},
      {"codes differing in case",
       's',
       {},
       R"({"code":"slowdownexception"})",
       "unhandled error (slowdownexception)",
       "slowdownexception"},
      {"an empty header code",
       's',
       {{"x-olvex-errortype", ""}},
       R"({"code":"SlowDownException"})",
       "unhandled error ()",
       ""},
      {"header and body disagree",
       'c',
       {{"x-olvex-errortype", "AccessDeniedException"}},
       R"({"code":"ExpiredTokenException","error":"denied"})",
       "AccessDeniedException",
       "AccessDeniedException"},
      {"no code at all", 'r', {}, R"({"message":"m"})", "unhandled error", std::nullopt},
      {"whitespace body, declared by header",
       'c',
       {{"x-olvex-errortype", "InvalidGrantException"}},
       "  ",
       "unhandled error",
       std::nullopt},
      {"an array body, declared by header",
       'c',
       {{"x-olvex-errortype", "InvalidGrantException"}},
       "[1]",
       "unhandled error",
       std::nullopt},
      {"a number as error",
       'c',
       {},
       R"({"code":"InvalidGrantException","error":1})",
       "unhandled error",
       std::nullopt},
      {"not JSON",
       'c',
       {{"x-olvex-errortype", "InvalidGrantException"}},
       "<html>",
       "unhandled error",
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Headers h = headers(c.headers);
    const tazu_vorlin_types::error::ErrorObject* error = nullptr;
    std::optional<std::string> code;
    std::optional<operation::register_client::RegisterClientError> r;
    std::optional<operation::start_device_authorization::StartDeviceAuthorizationError> s;
    std::optional<operation::create_token::CreateTokenError> t;
    if (c.op == 'r') {
      r.emplace(de_register_client_http_error(400, h, c.body));
      error = &*r;
      code = r->code();
    } else if (c.op == 's') {
      s.emplace(de_start_device_authorization_http_error(400, h, c.body));
      error = &*s;
      code = s->code();
    } else {
      t.emplace(de_create_token_http_error(400, h, c.body));
      error = &*t;
      code = t->code();
    }
    EXPECT_EQ(error->to_string(), c.display);
    EXPECT_EQ(code, c.code);
  }
  // The exception keeps the body's fields and the metadata with the request id.
  auto denied = de_create_token_http_error(
      400,
      headers({{"x-olvex-errortype", "AccessDeniedException"},
               {"x-zorv-request-id", "z"},
               {"x-olvex-requestid", "o"}}),
      R"({"error":"e","error_description":"d","error":null,"error_description":"d2"})");
  const auto* exception = denied.as<AccessDeniedException>();
  ASSERT_NE(exception, nullptr);
  EXPECT_FALSE(exception->error());
  EXPECT_EQ(exception->error_description(), std::optional<std::string>("d2"));
  ASSERT_NE(exception->meta().extra("tazu_request_id"), nullptr);
  EXPECT_EQ(*exception->meta().extra("tazu_request_id"), "o");
  // No code: the metadata (with the request id) is the source, the error's own is empty.
  auto no_code = operation::register_client::de_register_client_http_error(
      400, headers({{"x-zorv-request-id", "z"}}), "");
  EXPECT_TRUE(no_code.is_unhandled());
  EXPECT_EQ(no_code.meta(), ErrorMetadata());
  EXPECT_EQ(no_code.source()->to_string(), R"(Error { tazu_request_id: "z" })");
}

TEST(OidcErrorValueTest, DisplaysSourcesAndDebugForms) {
  using operation::create_token::CreateTokenError;
  auto meta = ErrorMetadata::builder().code("ThrottlingException").message("slow").build();
  const CreateTokenError generic = CreateTokenError::generic(meta);
  EXPECT_EQ(generic.to_string(), "unhandled error (ThrottlingException)");
  EXPECT_EQ(generic.code(), std::optional<std::string>("ThrottlingException"));
  EXPECT_EQ(generic.source()->to_string(), meta.to_string());
  EXPECT_FALSE(generic.modeled_retry_kind());
  const std::string debug = debug_render::to_debug(generic);
  EXPECT_TRUE(debug.starts_with("Unhandled(Unhandled { source: ErrorMetadata")) << debug;
  EXPECT_NE(debug.find("meta: ErrorMetadata"), std::string::npos) << debug;

  EXPECT_EQ(CreateTokenError::generic(ErrorMetadata::builder().message("m").build()).to_string(),
            "unhandled error");
  const CreateTokenError unhandled =
      CreateTokenError::unhandled(ErrorMetadata::builder().code("X").build());
  EXPECT_EQ(unhandled.to_string(), "unhandled error");
  EXPECT_FALSE(unhandled.code());

  const CreateTokenError slow = SlowDownException::builder().error("slow_down").build();
  EXPECT_EQ(slow.to_string(), "SlowDownException");
  ASSERT_NE(slow.source(), nullptr);
  EXPECT_EQ(slow.source()->to_string(), "SlowDownException");
  EXPECT_EQ(slow.source()->source(), nullptr);
  EXPECT_FALSE(slow.modeled_retry_kind());
  EXPECT_EQ(
      debug_render::to_debug(slow),
      R"(SlowDownException(SlowDownException { error: Some("slow_down"), error_description: None, message: None, meta: ErrorMetadata { code: None, message: None, extras: None } }))");

  // `meta` twice keeps the second; the client-wide error gives exceptions no source.
  auto twice = InternalServerException::builder()
                   .message("boom")
                   .meta(ErrorMetadata::builder().code("first").build())
                   .meta(ErrorMetadata::builder().code("second").build())
                   .build();
  EXPECT_EQ(twice.meta().code(), std::optional<std::string>("second"));
  const error_meta::Error wide = std::move(twice);
  EXPECT_EQ(wide.to_string(), "InternalServerException: boom");
  EXPECT_EQ(wide.source(), nullptr);
  const error_meta::Error wide_unhandled =
      tazu_client_frame::Unhandled{tazu_vorlin_types::error::box_message("cause"),
                                   ErrorMetadata::builder().code("C").message("hidden").build()};
  EXPECT_EQ(wide_unhandled.to_string(), "unhandled error (C)");
  EXPECT_EQ(wide_unhandled.source()->to_string(), "cause");
  InvalidRequestRegionException region;
  region.set_region("r");
  EXPECT_EQ(
      debug_render::to_debug(region),
      R"(InvalidRequestRegionException { error: None, error_description: None, endpoint: None, region: Some("r"), message: None, meta: ErrorMetadata { code: None, message: None, extras: None } })");
}

}  // namespace
}  // namespace tazu_sdk_ssooidc
