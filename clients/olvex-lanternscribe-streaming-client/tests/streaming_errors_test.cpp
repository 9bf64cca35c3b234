// The error types of both streaming clients side by side: record displays (names with and
// without the service's own in brackets, empty and absent messages), debug forms with their
// reasons and unknown reason texts, operation and stream errors passing displays and sources
// through, and the unhandled error's code forms.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "olvex_lanternscribe_streaming_client/operation/generate_assistant_response.hpp"
#include "olvex_yelmdeveloper_streaming_client/operation/send_message.hpp"

namespace {

namespace ls = olvex_lanternscribe_streaming_client;
namespace yd = olvex_yelmdeveloper_streaming_client;
using tazu_vorlin_types::error::ErrorObject;
using tazu_vorlin_types::error::metadata::ErrorMetadata;

template <class R>
R make(std::optional<std::string> message) {
  return R(typename R::Parts{std::move(message), std::nullopt, std::nullopt, ErrorMetadata()});
}

std::string debug(const ErrorObject& e) { return debug_render::to_debug(e); }

TEST(StreamingErrors, RecordDisplays) {
  struct Case {
    std::string display;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {make<ls::types::error::AccessDeniedError>("M").to_string(), "AccessDeniedError: M"},
      {make<ls::types::error::AccessDeniedError>("").to_string(), "AccessDeniedError: "},
      // A required message left out is the empty text.
      {make<ls::types::error::ThrottlingError>(std::nullopt).to_string(), "ThrottlingError: "},
      {make<ls::types::error::ServiceUnavailableError>("M").to_string(),
       "ServiceUnavailableError [ServiceUnavailableException]: M"},
      {make<ls::types::error::ServiceQuotaExceededError>("M").to_string(),
       "ServiceQuotaExceededError: M"},
      {make<yd::types::error::ConflictError>("M").to_string(),
       "ConflictError [ConflictException]: M"},
      {make<yd::types::error::ResourceNotFoundError>("M").to_string(),
       "ResourceNotFoundError [ResourceNotFoundException]: M"},
      {make<yd::types::error::DryRunOperationError>(std::nullopt).to_string(),
       "DryRunOperationError [DryRunOperationException]"},
      {make<yd::types::error::DryRunOperationError>("").to_string(),
       "DryRunOperationError [DryRunOperationException]: "},
      {make<yd::types::error::InternalServerError>("M").to_string(), "InternalServerError: M"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.display, c.expected);
}

TEST(StreamingErrors, ReasonsShowOnlyInTheDebugForm) {
  ErrorMetadata meta;
  const ls::types::error::ThrottlingError known(
      {"slow", ls::types::ThrottlingExceptionReason::MonthlyRequestCount, std::nullopt, meta});
  EXPECT_EQ(known.to_string(), "ThrottlingError: slow");
  EXPECT_EQ(
      debug(known).rfind(
          "ThrottlingError { message: \"slow\", reason: Some(MonthlyRequestCount), meta: ", 0),
      0u)
      << debug(known);

  const yd::types::error::ValidationError unknown(
      {"bad", yd::types::ValidationExceptionReason::from("SOMETHING_NEW"), std::nullopt, meta});
  EXPECT_EQ(unknown.to_string(), "ValidationError: bad");
  EXPECT_NE(debug(unknown).find("reason: Some(Unknown(UnknownVariantValue(\"SOMETHING_NEW\")))"),
            std::string::npos)
      << debug(unknown);

  const yd::types::error::DryRunOperationError dry({std::nullopt, std::nullopt, -3, meta});
  EXPECT_EQ(
      debug(dry).rfind("DryRunOperationError { message: None, response_code: Some(-3), meta: ", 0),
      0u)
      << debug(dry);
  EXPECT_EQ(
      ls::types::error::ServiceUnavailableError({"M", std::nullopt, std::nullopt, meta}).source(),
      nullptr);
}

TEST(StreamingErrors, OperationAndStreamErrorsPassTheRecordThrough) {
  const ls::operation::generate_assistant_response::GenerateAssistantResponseError validation(
      make<ls::types::error::ValidationError>("M"));
  EXPECT_EQ(validation.to_string(), "ValidationError: M");
  ASSERT_NE(validation.source(), nullptr);
  EXPECT_EQ(validation.source()->to_string(), "ValidationError: M");
  EXPECT_EQ(validation.source()->source(), nullptr);
  EXPECT_EQ(debug(validation).rfind("ValidationError(ValidationError { message: \"M\"", 0), 0u)
      << debug(validation);

  const yd::operation::send_message::SendMessageError conflict(
      make<yd::types::error::ConflictError>("M"));
  EXPECT_EQ(conflict.to_string(), "ConflictError [ConflictException]: M");

  const ls::types::error::ChatResponseStreamError ls_stream(
      make<ls::types::error::InternalServerError>("M"));
  const yd::types::error::ChatResponseStreamError yd_stream(
      make<yd::types::error::InternalServerError>("M"));
  EXPECT_EQ(ls_stream.to_string(), "InternalServerError: M");
  EXPECT_EQ(yd_stream.to_string(), "InternalServerError: M");
}

TEST(StreamingErrors, UnhandledShowsItsCodeAndGivesTheUnderlyingErrorAsSource) {
  struct Case {
    std::optional<std::string> code;
    std::string display;
  };
  const std::vector<Case> cases = {
      {"C", "unhandled error (C)"}, {std::nullopt, "unhandled error"}, {"", "unhandled error ()"}};
  for (const Case& c : cases) {
    auto meta = ErrorMetadata::builder();
    if (c.code) meta.code(*c.code);
    const auto error = yd::operation::send_message::SendMessageError::unhandled(
        tazu_vorlin_types::error::box_message("underlying"), std::move(meta).build());
    EXPECT_EQ(error.to_string(), c.display);
    ASSERT_NE(error.source(), nullptr);
    EXPECT_EQ(error.source()->to_string(), "underlying");
    EXPECT_TRUE(error.is_unhandled());
  }
  const auto stream = ls::types::error::ChatResponseStreamError::unhandled(
      tazu_vorlin_types::error::box_message("cut"), ErrorMetadata());
  EXPECT_EQ(stream.to_string(), "unhandled error");
  EXPECT_EQ(stream.source()->to_string(), "cut");
}

}  // namespace
