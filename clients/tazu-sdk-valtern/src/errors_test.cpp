// Wrapped XML errors of the security-token service: which "Code" and "Message" count, the
// exceptions' own "message", each operation's kinds, the generic and unhandled results,
// the displays (with the service's bracketed names) and the one retryable kind.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tazu_sdk_valtern/operation/assume_role.hpp"
#include "tazu_sdk_valtern/operation/assume_role_with_web_identity.hpp"
#include "tazu_sdk_valtern/protocol_serde.hpp"

namespace tazu_sdk_valtern {
namespace {

using operation::assume_role::de_assume_role_http_error;
using operation::assume_role_with_web_identity::de_assume_role_with_web_identity_http_error;
using tazu_vorlin_runtime_api::http::headers::Headers;
using tazu_vorlin_types::error::metadata::ErrorMetadata;
using namespace types::error;

// A name or value that Headers refuses fails the test at this point instead of silently going
// missing from the response.
Headers headers(std::vector<std::pair<std::string, std::string>> pairs = {}) {
  Headers h;
  for (auto& [k, v] : pairs) EXPECT_TRUE(h.append(k, v));
  return h;
}

// The inner text is pasted in without escaping, so a case can pass broken markup through it. The
// fixed RequestId "b" differs from the header values used below, which lets the request-id checks
// tell that the id came from a header.
std::string error_doc(const std::string& inner) {
  return "<ErrorResponse><Error>" + inner + "</Error><RequestId>b</RequestId></ErrorResponse>";
}

// "<display>|<meta code>|<meta message>" of an error.
template <class E>
std::string summary(const E& e) {
  // "-" stands for an absent value, while an empty one leaves nothing between the bars. "unhandled
  // error ()||-" thus means a code that is present but empty, and no message.
  return e.to_string() + "|" + e.meta().code().value_or("-") + "|" +
         e.meta().message().value_or("-");
}

// Calls the readers directly, without the step that picks one by its code. They therefore also
// accept documents whose code is absent, as the later checks show.
TEST(ValternErrorTest, EachExceptionsReaderTakesTheExceptionsOwnMessage) {
  namespace serde = protocol_serde;
  // Both spellings are present with different texts, "M" and "m", so the result shows which one
  // the reader took.
  auto region = serde::shape_region_disabled_exception::de_region_disabled_exception_xml_err(
      error_doc("<Code>RegionDisabledException</Code><Message>M</Message><message>m</message>"),
      RegionDisabledExceptionBuilder{});
  // The optional must hold a builder before it is moved from, hence ASSERT and not EXPECT.
  ASSERT_TRUE(region.has_value());
  EXPECT_EQ(std::move(*region).build().message(), std::optional<std::string>("m"));

  // The generic message is not the exception's own.
  auto idp =
      serde::shape_idp_communication_error_exception::de_idp_communication_error_exception_xml_err(
          error_doc("<Code>IDPCommunicationError</Code><Message>M</Message>"),
          IdpCommunicationErrorExceptionBuilder{});
  ASSERT_TRUE(idp.has_value());
  EXPECT_FALSE(std::move(*idp).build().message().has_value());

  // An empty body leaves the message unset.
  auto empty = serde::shape_expired_token_exception::de_expired_token_exception_xml_err(
      "", ExpiredTokenExceptionBuilder{}.message("kept"));
  // The builder arrives with the message "kept" and leaves without one: the reader overwrites the
  // field even if the body has nothing to offer. An empty body is no failure for this reader,
  // although the whole error path treats it as unreadable.
  ASSERT_TRUE(empty.has_value());
  EXPECT_FALSE(std::move(*empty).build().message().has_value());
  // This and the three checks after it only ask whether the reader accepts the document. The first
  // has a message but no Code, the others an empty Error element.
  EXPECT_TRUE(
      serde::shape_packed_policy_too_large_exception::de_packed_policy_too_large_exception_xml_err(
          error_doc("<message>big</message>"), PackedPolicyTooLargeExceptionBuilder{})
          .has_value());
  EXPECT_TRUE(serde::shape_malformed_policy_document_exception::
                  de_malformed_policy_document_exception_xml_err(
                      error_doc(""), MalformedPolicyDocumentExceptionBuilder{})
                      .has_value());
  EXPECT_TRUE(serde::shape_idp_rejected_claim_exception::de_idp_rejected_claim_exception_xml_err(
                  error_doc(""), IdpRejectedClaimExceptionBuilder{})
                  .has_value());
  EXPECT_TRUE(
      serde::shape_invalid_identity_token_exception::de_invalid_identity_token_exception_xml_err(
          error_doc(""), InvalidIdentityTokenExceptionBuilder{})
          .has_value());
}

// Sends each body through the error readers of both operations, because the same code can be a
// modelled exception for one and unhandled for the other. IDPRejectedClaim, for example, is known
// only to the web-identity call; the assume-role call still keeps the code and message in the
// metadata.
TEST(ValternErrorTest, KindsOfEachOperation) {
  struct Case {
    const char* what;
    std::string body;
    std::string assume_role;
    std::string web_identity;
  };
  // Codes are compared exactly: another letter case or surrounding blanks make the error
  // unhandled, with the code kept as written. The lower-case message affects only the exception,
  // never the metadata, so in the row with two Error elements the display says "first" while the
  // metadata message stays "-". Under another root, a modelled code loses its metadata altogether,
  // whereas an unmodelled one such as Throttling keeps its code.
  const Case cases[] = {
      {"the generic message becomes the record's",
       error_doc(
           "<Type>Sender</Type><Code>ExpiredTokenException</Code><Message>Token expired</Message>"),
       "ExpiredTokenException: Token expired|ExpiredTokenException|Token expired",
       "ExpiredTokenException: Token expired|ExpiredTokenException|Token expired"},
      {"a lower-case message is the record's own",
       error_doc("<Code>RegionDisabledException</Code><Message>M</Message><message>m</message>"),
       "RegionDisabledException: m|RegionDisabledException|M",
       "RegionDisabledException: m|RegionDisabledException|M"},
      {"codes of the web-identity call only",
       error_doc("<Code>IDPRejectedClaim</Code><Message>no</Message>"),
       "unhandled error (IDPRejectedClaim)|IDPRejectedClaim|no",
       "IdpRejectedClaimException [IDPRejectedClaimException]: no|IDPRejectedClaim|no"},
      {"the bracketed names", error_doc("<Code>IDPCommunicationError</Code>"),
       "unhandled error (IDPCommunicationError)|IDPCommunicationError|-",
       "IdpCommunicationErrorException [IDPCommunicationErrorException]|IDPCommunicationError|-"},
      {"codes without the ending", error_doc("<Code>MalformedPolicyDocument</Code>"),
       "MalformedPolicyDocumentException|MalformedPolicyDocument|-",
       "MalformedPolicyDocumentException|MalformedPolicyDocument|-"},
      {"letter case", error_doc("<Code>expiredtokenexception</Code>"),
       "unhandled error (expiredtokenexception)|expiredtokenexception|-",
       "unhandled error (expiredtokenexception)|expiredtokenexception|-"},
      {"blanks inside Code", error_doc("<Code> PackedPolicyTooLarge </Code>"),
       "unhandled error ( PackedPolicyTooLarge )| PackedPolicyTooLarge |-",
       "unhandled error ( PackedPolicyTooLarge )| PackedPolicyTooLarge |-"},
      {"an empty Code", error_doc("<Code></Code>"), "unhandled error ()||-",
       "unhandled error ()||-"},
      {"an empty message is kept",
       error_doc("<Code>PackedPolicyTooLarge</Code><Message>M</Message><message></message>"),
       "PackedPolicyTooLargeException: |PackedPolicyTooLarge|M",
       "PackedPolicyTooLargeException: |PackedPolicyTooLarge|M"},
      {"prefixes and a byte-order mark",
       "\xEF\xBB\xBF<p:ErrorResponse "
       "xmlns:p=\"u\"><p:Error><p:Code>InvalidIdentityToken</p:Code></p:Error></p:ErrorResponse>",
       "unhandled error (InvalidIdentityToken)|InvalidIdentityToken|-",
       "InvalidIdentityTokenException|InvalidIdentityToken|-"},
      {"two Error elements: the last code, the first message element",
       "<ErrorResponse><Error><Code>X</Code><message>first</message></"
       "Error><Error><Code>ExpiredTokenException</Code><message>second</message></Error></"
       "ErrorResponse>",
       "ExpiredTokenException: first|ExpiredTokenException|-",
       "ExpiredTokenException: first|ExpiredTokenException|-"},
      {"a deeper Error is no error element",
       "<ErrorResponse><Wrap><Error><Code>ExpiredTokenException</Code></Error></Wrap></"
       "ErrorResponse>",
       "unhandled error|-|-", "unhandled error|-|-"},
      {"another root with a modelled code",
       "<Response><Error><Code>ExpiredTokenException</Code></Error></Response>",
       "unhandled error|-|-", "unhandled error|-|-"},
      {"another root with another code",
       "<Response><Error><Code>Throttling</Code></Error></Response>",
       "unhandled error (Throttling)|Throttling|-", "unhandled error (Throttling)|Throttling|-"},
  };
  // The status is 400 throughout and no headers are sent, so differences between rows come from
  // the body alone.
  for (const auto& c : cases) {
    EXPECT_EQ(summary(de_assume_role_http_error(400, headers(), c.body)), c.assume_role) << c.what;
    EXPECT_EQ(summary(de_assume_role_with_web_identity_http_error(400, headers(), c.body)),
              c.web_identity)
        << c.what;
  }
}

// Covers bodies that cannot be read, then where the request id comes from, and last the debug,
// source and retry forms of the resulting errors.
TEST(ValternErrorTest, UnreadableBodiesRequestIdsAndForms) {
  struct Case {
    const char* what;
    std::string body;
    // An empty text means that the source is not compared for this row; the other checks still
    // apply.
    std::string source;
  };
  // The last three rows have a proper ErrorResponse around them and fail on a single field. Even a
  // readable modelled code does not help: with a bad escape in its message, ExpiredTokenException
  // ends up unhandled.
  const Case cases[] = {
      {"empty", "", "error parsing XML: no root element"},
      {"not XML", "Service Unavailable", "error parsing XML: no root element"},
      {"not UTF-8", "<ErrorResponse>\xC3</ErrorResponse>", "error parsing XML"},
      {"an element in Code", error_doc("<Code><b>x</b></Code>"), ""},
      {"a bad escape in Message", error_doc("<Code>A</Code><Message>&bogus;</Message>"), ""},
      {"a bad escape in the exception's message",
       error_doc("<Code>ExpiredTokenException</Code><message>&bogus;</message>"), ""},
  };
  for (const auto& c : cases) {
    auto e = de_assume_role_http_error(500, headers({{"x-olvex-requestid", "rid"}}), c.body);
    ASSERT_TRUE(e.is_unhandled()) << c.what;
    EXPECT_EQ(e.to_string(), "unhandled error") << c.what;
    // The response does carry the request id "rid", yet the metadata equals an empty one: when the
    // body cannot be read, the id from the header is not kept in it.
    EXPECT_EQ(e.meta(), ErrorMetadata()) << c.what;
    if (!c.source.empty()) {
      EXPECT_EQ(e.source()->to_string(), c.source) << c.what;
    }
  }
  // No code: the metadata read, request id included, is the source.
  auto no_code = de_assume_role_http_error(403, headers({{"x-zorv-request-id", "z"}}),
                                           error_doc("<Message>denied</Message>"));
  // In contrast to the unreadable bodies above, this one parses; only the code is absent, so
  // nothing can be matched to an exception.
  ASSERT_TRUE(no_code.is_unhandled());
  // The id comes from x-zorv-request-id, which serves when x-olvex-requestid is absent.
  EXPECT_EQ(no_code.source()->to_string(), "Error { message: \"denied\", tazu_request_id: \"z\" }");

  auto expired = de_assume_role_http_error(
      400, headers({{"x-olvex-requestid", "o"}, {"x-zorv-request-id", "z"}}),
      error_doc("<Code>ExpiredTokenException</Code><Message>gone</Message>"));
  // The pointer from as() is needed below, so a null one has to end the test here.
  ASSERT_NE(expired.as<ExpiredTokenException>(), nullptr);
  // Both id headers are present with different values, and x-olvex-requestid wins: "o", not "z".
  EXPECT_EQ(expired.meta().extras()->at("tazu_request_id"), "o");
  // Compares addresses, not contents: the source is the very exception object held by the error.
  // The cast gives both sides the same base pointer type.
  EXPECT_EQ(expired.source(), static_cast<const tazu_vorlin_types::error::ErrorObject*>(
                                  expired.as<ExpiredTokenException>()));
  // "gone" shows up twice because the generic Message fills the exception's message when the body
  // has no lower-case one, and also stays in the metadata.
  EXPECT_EQ(debug_render::to_debug(expired),
            "ExpiredTokenException(ExpiredTokenException { message: Some(\"gone\"), meta: "
            "ErrorMetadata { code: "
            "Some(\"ExpiredTokenException\"), message: Some(\"gone\"), extras: "
            "Some({\"tazu_request_id\": \"o\"}) } })");
  auto generic = de_assume_role_http_error(400, headers({{"x-olvex-requestid", "g"}}),
                                           error_doc("<Code>Throttling</Code>"));
  // An unmodelled code still keeps the request id, next to the code, since the body itself was
  // readable.
  EXPECT_EQ(generic.meta().extras()->at("tazu_request_id"), "g");
  // Members that are not set are left out of this form, so no message appears.
  EXPECT_EQ(generic.source()->to_string(),
            "Error { code: \"Throttling\", tazu_request_id: \"g\" }");

  // The one kind the service marks as retryable.
  auto idp = de_assume_role_with_web_identity_http_error(
      400, headers(), error_doc("<Code>IDPCommunicationError</Code>"));
  // The status is 400, yet the kind is ServerError: it belongs to the exception and is not derived
  // from the status.
  EXPECT_EQ(idp.modeled_retry_kind(),
            std::optional(tazu_vorlin_types::retry::ErrorKind::ServerError));
  auto rejected = de_assume_role_with_web_identity_http_error(
      400, headers(), error_doc("<Code>IDPRejectedClaim</Code>"));
  // Another modelled exception of the same operation gives no kind, so being modelled is not
  // enough to be marked for a retry.
  EXPECT_FALSE(rejected.modeled_retry_kind());
}

}  // namespace
}  // namespace tazu_sdk_valtern
