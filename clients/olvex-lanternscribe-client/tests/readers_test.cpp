// Readers of the completion service's answers: profiles (unions, nulls, unknown values,
// defaults for missing members, wrong token kinds), customizations and the list outputs
// (statuses, tokens, trailing values), and failed answers read into the operation errors
// (code precedence and cleaning, messages, bodies that are not JSON), with their displays,
// variant order, sources and retry classes.

#include <gtest/gtest.h>

#include <base_error/result.hpp>
#include <string>
#include <vector>

#include "olvex_lanternscribe_client/client.hpp"
#include "tazu_vorlin_runtime_testing/fixture.hpp"

namespace olvex_lanternscribe_client {
namespace {

using namespace types;  // NOLINT
namespace lap = operation::list_available_profiles;
namespace lac = operation::list_available_customizations;
namespace ste = operation::send_telemetry_event;
using tazu_vorlin_runtime_api::http::headers::Headers;
using tazu_vorlin_types::retry::ErrorKind;

base_error::Result<std::vector<Profile>, std::string> profiles(const std::string& array) {
  auto read = lap::de_list_available_profiles_http_response(200, Headers(),
                                                            R"({"profiles":)" + array + "}");
  if (!read) return std::unexpected(tazu_vorlin_runtime_testing::error_chain(read.error()).back());
  return read->profiles;
}

Profile one_profile(const std::string& object) {
  auto read = profiles("[" + object + "]");
  EXPECT_TRUE(read) << object << ": " << (read ? "" : read.error());
  EXPECT_EQ(read ? read->size() : 0u, 1u) << object;
  return read && !read->empty() ? read->front() : Profile{};
}

TEST(ProfileReader, MissingRequiredMembersGetDefaultsAndNestedRecordsToo) {
  const Profile empty = one_profile("{}");
  EXPECT_EQ(debug_render::to_debug(empty),
            "Profile { ressik: \"\", identity_details: None, profile_name: \"\", description: "
            "None, reference_tracker_configuration: "
            "None, kms_key_ressik: None, active_functionalities: None, status: None, "
            "error_details: None, resource_policy: None, "
            "profile_type: None, opt_in_features: None, permission_update_required: None, "
            "application_properties: None }");
  const Profile nested = one_profile(
      R"({"optInFeatures":{"promptLogging":{}},"applicationProperties":[{"applicationType":"ANALYSIS"}],"resourcePolicy":{}})");
  ASSERT_TRUE(nested.opt_in_features && nested.opt_in_features->prompt_logging);
  EXPECT_EQ(nested.opt_in_features->prompt_logging->brinnock_uri, "");
  EXPECT_EQ(nested.opt_in_features->prompt_logging->toggle.as_str(), "no value was set");
  ASSERT_TRUE(nested.application_properties);
  ASSERT_EQ(nested.application_properties->size(), 1u);
  const ApplicationProperties& app = nested.application_properties->front();
  EXPECT_EQ(app.tenant_id + app.application_ressik + app.tenant_url, "");
  EXPECT_EQ(app.application_type, FunctionalityName(FunctionalityName::Analysis));
  EXPECT_TRUE(nested.resource_policy->effect.is_unknown());
}

TEST(ProfileReader, LenientContentStrictTokens) {
  const Profile p = one_profile(
      R"({"ressik":"a","prof\u0069leName":"n","status":"ACTIVE","status":"active",)"
      R"("unknown":{"deep":[1,[2,{"x":null}],"s"]},"description":"d","description":null,)"
      R"("activeFunctionalities":["COMPLETIONS",null,"NEW_ONE"],"permissionUpdateRequired":true,)"
      R"("kmsKeyRessik":"k","profileType":"YELM_DEVELOPER"})");
  EXPECT_EQ(p.ressik, "a");
  EXPECT_EQ(p.profile_name, "n");  // the key was written with an escape
  ASSERT_TRUE(p.status);
  EXPECT_EQ(debug_render::to_debug(*p.status),
            R"(Unknown(UnknownVariantValue("active")))");  // the later key wins
  EXPECT_FALSE(p.description);                             // a later null clears
  ASSERT_TRUE(p.active_functionalities);
  EXPECT_EQ(debug_render::to_debug(*p.active_functionalities),
            R"([Completions, Unknown(UnknownVariantValue("NEW_ONE"))])");
  EXPECT_EQ(p.permission_update_required, std::optional<bool>(true));
  EXPECT_EQ(p.profile_type, ProfileType(ProfileType::YelmDeveloper));

  // Each row: a profiles array and the error it gives.
  const std::vector<std::pair<std::string, std::string>> failures = {
      {R"([{"status":5}])", "failed to parse JSON: expected ValueString or ValueNull"},
      {R"([{"permissionUpdateRequired":"true"}])",
       "failed to parse JSON: expected ValueBool or ValueNull"},
      {R"([[]])", "failed to parse JSON: expected start object or null"},
      {R"([7])", "failed to parse JSON: expected start object or null"},
      {R"({})", "failed to parse JSON: expected start array or null"},
      {R"([{"activeFunctionalities":[1]}])",
       "failed to parse JSON: expected ValueString or ValueNull"},
      {R"([{"identityDetails":{}}])",
       "failed to parse JSON: Union did not contain a valid variant."},
      {R"([{"identityDetails":{"ssoIdentityDetails":{},"externalIdentityDetails":{}}}])",
       "failed to parse JSON: encountered mixed variants in union"},
      {R"([{"identityDetails":{"other":1,"ssoIdentityDetails":{}}}])",
       "failed to parse JSON: encountered mixed variants in union"},
      {R"([{"ressik":"\q"}])", "invalid JSON escape"},
  };
  for (const auto& [array, message] : failures) {
    auto read = profiles(array);
    ASSERT_FALSE(read) << array;
    EXPECT_NE(read.error().find(message), std::string::npos) << array << " gave " << read.error();
  }
}

TEST(ProfileReader, NullsAreAbsentAndUnionsPickTheirMember) {
  auto read = profiles("[null,{},null]");
  ASSERT_TRUE(read);
  EXPECT_EQ(read->size(), 1u);
  auto none = lap::de_list_available_profiles_http_response(
      200, Headers(), R"({"profiles":null,"nextToken":null})");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->profiles.empty());
  EXPECT_FALSE(none->next_token);

  const Profile external = one_profile(
      R"({"identityDetails":{"ssoIdentityDetails":null,"externalIdentityDetails":{"issuerUrl":"u"}}})");
  ASSERT_TRUE(external.identity_details);
  const auto* details = external.identity_details->as<ExternalIdentityDetails>();
  ASSERT_NE(details, nullptr);
  EXPECT_EQ(details->issuer_url, std::optional<std::string>("u"));
  const Profile sso =
      one_profile(R"({"identityDetails":{"__type":"x","ssoIdentityDetails":{"ssoRegion":"r"}}})");
  EXPECT_EQ(
      debug_render::to_debug(*sso.identity_details),
      R"(SsoIdentityDetails(SsoIdentityDetails { instance_ressik: "", oidc_client_id: "", sso_region: Some("r") }))");
  const Profile unknown = one_profile(R"({"identityDetails":{"__type":"x","brandNew":{"a":1}}})");
  EXPECT_TRUE(unknown.identity_details->is_unknown());
  EXPECT_EQ(debug_render::to_debug(*unknown.identity_details), "Unknown");
}

TEST(ListOutputs, DocumentsTokensAndTrailingValues) {
  auto empty = lap::de_list_available_profiles_http_response(204, Headers(), "");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->profiles.empty());
  Headers headers;
  ASSERT_TRUE(headers.insert("x-zorv-request-id", "req-9"));
  auto customizations = lac::de_list_available_customizations_http_response(
      200, headers,
      R"({"skip":{"a":[{}]},"customizations":[null,{"ressik":"c1","name":"N","modelId":"m"},{}],"nextToken":"t2"})");
  ASSERT_TRUE(customizations);
  ASSERT_EQ(customizations->customizations.size(), 2u);
  EXPECT_EQ(
      debug_render::to_debug(customizations->customizations[0]),
      R"(Customization { ressik: "c1", name: Some("N"), description: None, model_id: Some("m") })");
  EXPECT_EQ(customizations->customizations[1].ressik, "");
  EXPECT_EQ(customizations->next_token, std::optional<std::string>("t2"));
  EXPECT_EQ(customizations->request_id(), std::optional<std::string>("req-9"));

  const std::vector<std::pair<std::string, std::string>> failures = {
      {R"({"nextToken":5})", "expected ValueString or ValueNull"},
      {R"({}{})", "found more JSON tokens after completing parsing"},
      {R"([])", "expected StartObject"},
      {R"({"customizations":[{"modelId":1}]})", "expected ValueString or ValueNull"},
      {R"({"customizations":[{"ressik":"a"})", "failed to parse JSON"},
  };
  for (const auto& [body, message] : failures) {
    auto read = lac::de_list_available_customizations_http_response(200, Headers(), body);
    ASSERT_FALSE(read) << body;
    EXPECT_TRUE(read.error().is_unhandled()) << body;
    EXPECT_EQ(read.error().to_string(), "unhandled error") << body;
    ASSERT_NE(read.error().source(), nullptr);
    EXPECT_NE(read.error().source()->to_string().find(message), std::string::npos)
        << body << " gave " << read.error().source()->to_string();
  }
}

Headers error_headers(std::vector<std::pair<std::string, std::string>> pairs) {
  Headers headers;
  for (auto& [name, value] : pairs) EXPECT_TRUE(headers.insert(name, value));
  return headers;
}

struct ErrorCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  const char* display;
  std::optional<std::string> code;
  std::optional<ErrorKind> retry;
};

TEST(ErrorReader, CodesMessagesAndVariants) {
  const std::vector<ErrorCase> cases = {
      {"type with namespace",
       {},
       R"({"__type":"ns#ValidationException","message":"bad"})",
       "ValidationError [ValidationException]: bad",
       "ValidationException",
       std::nullopt},
      {"code beats type whatever the order",
       {},
       R"({"code":"ThrottlingException","__type":"ValidationException","message":"m"})",
       "ThrottlingError [ThrottlingException]: m",
       "ThrottlingException",
       ErrorKind::ThrottlingError},
      {"header beats body, cut at colon",
       {{"x-olvex-errortype", "AccessDeniedException:extra"}},
       R"({"code":"ThrottlingException"})",
       "AccessDeniedError [AccessDeniedException]: ",
       "AccessDeniedException",
       std::nullopt},
      {"no message is the empty message",
       {},
       R"({"code":"InternalServerException","Message":"meta only"})",
       "InternalServerError [InternalServerException]: ",
       "InternalServerException",
       ErrorKind::ServerError},
      {"colon before hash", {}, R"({"code":"a:b#c"})", "unhandled error (a)", "a", std::nullopt},
      {"unknown code",
       {},
       R"({"code":"SomethingElse","message":"x"})",
       "unhandled error (SomethingElse)",
       "SomethingElse",
       std::nullopt},
      {"empty header code",
       {{"x-olvex-errortype", ""}},
       "{}",
       "unhandled error ()",
       "",
       std::nullopt},
      {"empty body", {}, "", "unhandled error", std::nullopt, std::nullopt},
      {"html page", {}, "<html>oops</html>", "unhandled error", std::nullopt, std::nullopt},
      {"header with a broken body",
       {{"x-olvex-errortype", "ThrottlingException"}},
       "{not json",
       "unhandled error",
       std::nullopt,
       std::nullopt},
      {"escaped code key is another key",
       {},
       R"({"c\u006fde":"ThrottlingException"})",
       "unhandled error",
       std::nullopt,
       std::nullopt},
      {"top-level array",
       {},
       R"([{"code":"ThrottlingException"}])",
       "unhandled error",
       std::nullopt,
       std::nullopt},
      {"record body with a number message",
       {{"x-olvex-errortype", "ValidationException"}},
       R"({"message":5})",
       "unhandled error",
       std::nullopt,
       std::nullopt},
  };
  for (const ErrorCase& c : cases) {
    const lac::ListAvailableCustomizationsError e =
        lac::de_list_available_customizations_http_error(400, error_headers(c.headers), c.body);
    EXPECT_EQ(e.to_string(), c.display) << c.name;
    EXPECT_EQ(e.error_code(), c.code) << c.name;
    EXPECT_EQ(e.modeled_retry_kind(), c.retry) << c.name;
    EXPECT_EQ(e.modelled_retry_kind(), c.retry) << c.name;
  }
  // Each record's own class: server errors and throttling retry, the others have none.
  using tazu_vorlin_types::retry::ErrorKind;
  EXPECT_EQ(types::error::InternalServerError::modelled_retry_kind(), ErrorKind::ServerError);
  EXPECT_EQ(types::error::ThrottlingError::modelled_retry_kind(), ErrorKind::ThrottlingError);
  EXPECT_EQ(types::error::AccessDeniedError::modelled_retry_kind(), std::nullopt);
  EXPECT_EQ(types::error::ValidationError::modelled_retry_kind(), std::nullopt);
}

TEST(ErrorReader, RecordsKeepReasonMetadataAndSource) {
  auto headers = error_headers({{"x-olvex-requestid", "rid"}});
  const ste::SendTelemetryEventError e = ste::de_send_telemetry_event_http_error(
      429, headers,
      R"({"__type":"ThrottlingException","message":"slow","Message":"meta","reason":"MONTHLY_REQUEST_COUNT","x":[{}]})");
  const auto* record = e.as<types::error::ThrottlingError>();
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->message(), "slow");
  EXPECT_EQ(record->reason(), std::optional<ThrottlingExceptionReason>(
                                  ThrottlingExceptionReason::MonthlyRequestCount));
  EXPECT_EQ(record->meta().code(), std::optional<std::string>("ThrottlingException"));
  EXPECT_EQ(record->meta().message(),
            std::optional<std::string>("meta"));  // "Message" comes after "message"
  EXPECT_EQ(e.source(), record);
  EXPECT_EQ(record->source(), nullptr);
  EXPECT_EQ(debug_render::to_debug(e),
            "ThrottlingError(ThrottlingError { message: \"slow\", reason: "
            "Some(MonthlyRequestCount), meta: ErrorMetadata { code: "
            "Some(\"ThrottlingException\"), message: Some(\"meta\"), extras: "
            "Some({\"tazu_request_id\": \"rid\"}) } })");

  const auto unknown_reason = ste::de_send_telemetry_event_http_error(
      400, Headers(),
      R"({"code":"ValidationException","message":"m","reason":"invalid_kms_grant"})");
  EXPECT_EQ(debug_render::to_debug(unknown_reason.as<types::error::ValidationError>()->reason()),
            R"(Some(Unknown(UnknownVariantValue("invalid_kms_grant"))))");
  // A null message after a text clears it, and the reader fills the empty text.
  const auto cleared = ste::de_send_telemetry_event_http_error(
      400, Headers(), R"({"code":"AccessDeniedException","message":"m","message":null})");
  EXPECT_EQ(cleared.to_string(), "AccessDeniedError [AccessDeniedException]: ");

  // Unhandled: the source is the underlying error itself.
  const auto broken = ste::de_send_telemetry_event_http_error(500, Headers(), "{\"a\":");
  ASSERT_NE(broken.source(), nullptr);
  EXPECT_NE(broken.source()->to_string().find("unexpected end of stream"), std::string::npos)
      << broken.source()->to_string();
  const auto generic = ste::SendTelemetryEventError::generic(
      tazu_vorlin_types::error::metadata::ErrorMetadata::builder().code("C").build());
  EXPECT_EQ(generic.to_string(), "unhandled error (C)");
}

TEST(ErrorReader, ErrorBodyReaderEdgeCases) {
  using types::error::ThrottlingErrorBuilder;
  auto read = [](std::string_view body) {
    return protocol::de_throttling_exception_json_err(body, ThrottlingErrorBuilder());
  };
  auto empty = read("");
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty->get_message());
  auto unbuilt = std::move(*empty).build();
  ASSERT_FALSE(unbuilt);
  EXPECT_EQ(unbuilt.error().to_string(),
            "message was missing: message was not specified but it is required when building "
            "ThrottlingError");
  auto capital = read(R"({"Message":"M","reason":"","other":{"n":[1,{}]}})");
  ASSERT_TRUE(capital);
  EXPECT_FALSE(capital->get_message());
  EXPECT_EQ(debug_render::to_debug(capital->get_reason()),
            R"(Some(Unknown(UnknownVariantValue(""))))");
  for (const char* body : {"{}{}", "[]", R"({"message":1})", R"({"message":"a")"}) {
    EXPECT_FALSE(read(body)) << body;
  }
  EXPECT_EQ(read("{}[]").error().to_string(),
            "failed to parse JSON: found more JSON tokens after completing parsing");
  auto built = ThrottlingErrorBuilder().set_message("x").build();
  ASSERT_TRUE(built);
  EXPECT_EQ(built->meta(), tazu_vorlin_types::error::metadata::ErrorMetadata());
}

TEST(OperationErrors, VariantOrderIsTheModelsAndTelemetrySuccessIgnoresTheBody) {
  using Variant = lap::ListAvailableProfilesError::Variant;
  EXPECT_TRUE(
      (std::is_same_v<std::variant_alternative_t<0, Variant>, types::error::ValidationError>));
  EXPECT_TRUE(
      (std::is_same_v<std::variant_alternative_t<1, Variant>, types::error::AccessDeniedError>));
  EXPECT_TRUE(
      (std::is_same_v<std::variant_alternative_t<2, Variant>, types::error::InternalServerError>));
  EXPECT_TRUE(
      (std::is_same_v<std::variant_alternative_t<3, Variant>, types::error::ThrottlingError>));
  EXPECT_TRUE(
      (std::is_same_v<std::variant_alternative_t<4, Variant>, tazu_client_frame::Unhandled>));
  auto headers = error_headers({{"x-olvex-requestid", "r1"}});
  auto sent = ste::de_send_telemetry_event_http_response(200, headers, "not json at all");
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->request_id(), std::optional<std::string>("r1"));
}

}  // namespace
}  // namespace olvex_lanternscribe_client
